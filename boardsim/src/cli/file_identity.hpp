// The files a run names, checked before any is opened: no output may overwrite an input or
// another output, whatever paths, links or hard links name them.
#pragma once
#include <string>
#include <vector>

namespace boardsim {

struct NamedFile {
  std::string label;  // as a message names it: "the ELF f.elf", "--json out.json", "standard output"
  std::string path;   // empty for standard output, which is looked at by its descriptor
  bool output = false;
};

// The first clash in the order given, as one line naming both; empty when there is none. Files
// that exist are the same when their device and inode are, and only regular files clash, so
// /dev/null may take every output. Files not made yet are the same when their normalised paths are.
std::string first_clash(const std::vector<NamedFile>& files);

}  // namespace boardsim
