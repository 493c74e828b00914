// A private directory for one test, removed with everything in it when the test ends.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

// Creates a fresh directory on construction, hands out paths inside it and deletes the whole tree
// on destruction. Copying is disabled because two owners would delete the same tree.
class ScratchDirectory {
 public:
  ScratchDirectory() {
    // mkdtemp replaces the six X characters in place, so it needs this writable string.
    std::string pattern = (std::filesystem::temp_directory_path() / "romcast-unit-XXXXXX");
    path_ = ::mkdtemp(pattern.data());
  }
  ~ScratchDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  std::string file(const std::string& name) const { return (path_ / name).string(); }

  std::string write(const std::string& name, const std::string& bytes) const {
    // The temporary stream closes at the semicolon, so the bytes are written out before the path
    // is returned.
    std::ofstream(file(name), std::ios::binary) << bytes;
    return file(name);
  }

  static std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  std::filesystem::path path_;
};
