// Identity by device and inode for what exists, by the path with links and ".." resolved for
// what an output will create.
#include "cli/file_identity.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

namespace boardsim {
namespace {

// Looks up an Identity for each named file and compares them in pairs until one clashes. An
// Identity has two halves, device and inode for what exists and a path for what does not, and the
// exists flag says which half same may compare. Standard output goes through the same comparison,
// so a redirect onto an input is found like a second path to it.
struct Identity {
  bool exists = false;
  bool regular = false;
  dev_t device = 0;
  ino_t inode = 0;
  std::string normalised;  // for a file not made yet
};

Identity identity_of(const NamedFile& file) {
  Identity id;
  struct stat status;
  bool found = file.path.empty() ? ::fstat(STDOUT_FILENO, &status) == 0 : ::stat(file.path.c_str(), &status) == 0;
  if (found) {
    id.exists = true;
    id.regular = S_ISREG(status.st_mode);
    id.device = status.st_dev;
    id.inode = status.st_ino;
    return id;
  }
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(file.path, error);
  std::filesystem::path normal = std::filesystem::weakly_canonical(absolute, error);
  // If resolving fails, ".." is removed by text alone, so "/a/../x.json" becomes "/x.json".
  id.normalised = (error ? absolute.lexically_normal() : normal).string();
  return id;
}

bool same(const Identity& a, const Identity& b) {
  if (a.exists != b.exists) return false;
  if (a.exists) return a.regular && b.regular && a.device == b.device && a.inode == b.inode;
  return !a.normalised.empty() && a.normalised == b.normalised;
}

}  // namespace

std::string first_clash(const std::vector<NamedFile>& files) {
  std::vector<Identity> ids;
  for (const NamedFile& file : files) ids.push_back(identity_of(file));
  // Two inputs may be the same file, so a pair counts only when one side is an output.
  for (size_t later = 0; later < files.size(); ++later)
    for (size_t earlier = 0; earlier < later; ++earlier)
      if ((files[later].output || files[earlier].output) && same(ids[later], ids[earlier]))
        return files[later].label + ": the same file as " + files[earlier].label +
               "; no output may overwrite an input or another output";
  return "";
}

}  // namespace boardsim
