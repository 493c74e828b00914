// The tools run with argument vectors, no shell, in a private directory of their own.
#include "arm_assembler.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

// Turns ARM assembly source or a built ELF into 32-bit words and a symbol map by running external
// tools. Each job makes its own scratch directory, passes tool output through files there, and
// reads the result back before the directory is removed. Failures surface as exceptions, so a
// caller never sees partial results from a failed tool.
extern char** environ;

namespace timing_test {
namespace {

namespace fs = std::filesystem;

class ScratchDirectory {
 public:
  ScratchDirectory() {
    std::string pattern = (fs::temp_directory_path() / "timing_test.XXXXXX").string();
    // mkdtemp overwrites the X's in place, so pattern holds the real directory name afterwards.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a scratch directory from " + pattern);
    path_ = pattern;
  }
  ~ScratchDirectory() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  // A copy would remove the same directory a second time, perhaps while the other is still using
  // it.
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;
  fs::path operator/(const char* name) const { return path_ / name; }

 private:
  fs::path path_;
};

// Runs the tool; its standard output goes to out when given. Throws with the command on failure.
void run(std::vector<std::string> arguments, const fs::path& out = {}) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!out.empty())
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // These pointers borrow the strings in arguments, which must stay unchanged until the spawn
  // returns.
  std::vector<char*> argv;
  for (std::string& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawn does not search PATH, so the first argument must be a path to the tool. It returns
  // the error number instead of setting errno.
  int err = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  std::string command;
  for (const std::string& a : arguments) command += (command.empty() ? "" : " ") + a;
  if (err != 0) throw std::runtime_error("cannot start: " + command);
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error("failed: " + command);
}

std::string file_contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Bytes 01 00 A0 E3 become 0xE3A00001; one to three bytes left at the end are dropped.
std::vector<uint32_t> little_endian_words(const std::string& bytes) {
  std::vector<uint32_t> words;
  for (size_t k = 0; k + 4 <= bytes.size(); k += 4) {
    uint32_t w = 0;
    // Without the unsigned cast, a byte such as 0xE3 could sign-extend and set all the higher
    // bits.
    for (int b = 3; b >= 0; --b) w = w << 8 | static_cast<unsigned char>(bytes[k + b]);
    words.push_back(w);
  }
  return words;
}

}  // namespace

std::string required_environment(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) throw std::runtime_error(std::string("environment variable ") + name + " is not set");
  return value;
}

std::vector<uint32_t> assemble(const std::string& source) {
  ScratchDirectory scratch;
  // The temporary stream closes at the end of this statement, so the source is on disk before the
  // compiler starts.
  std::ofstream(scratch / "fixture.S") << "        .syntax unified\n        .arm\n        .text\n" << source << "\n";
  run({required_environment("ARM_GCC"), "-mcpu=arm7tdmi", "-marm", "-c", "-o", (scratch / "fixture.o").string(),
       (scratch / "fixture.S").string()});
  run({required_environment("ARM_OBJCOPY"), "-O", "binary", "-j", ".text", (scratch / "fixture.o").string(),
       (scratch / "fixture.bin").string()});
  return little_endian_words(file_contents(scratch / "fixture.bin"));
}

uint32_t LoadedCode::word_at(uint32_t at) const {
  // The lower bound is tested first because the unsigned subtraction would wrap. An unaligned
  // address yields the word containing it: base 0x1000 and 0x1006 give index 1.
  if (at < address || (at - address) / 4 >= words.size())
    throw std::out_of_range("no loaded word at " + std::to_string(at));
  return words[(at - address) / 4];
}

LoadedCode loaded_code(const std::string& elf) {
  ScratchDirectory scratch;
  run({required_environment("ARM_OBJCOPY"), "-O", "binary", elf, (scratch / "image.bin").string()});
  std::map<std::string, uint32_t> names = symbols(elf);
  if (!names.count("_start")) throw std::runtime_error("no _start in " + elf);
  // The first word is placed at _start, so addresses are right only if _start is the lowest
  // address in the image.
  return {names["_start"], little_endian_words(file_contents(scratch / "image.bin"))};
}

std::map<std::string, uint32_t> symbols(const std::string& elf) {
  ScratchDirectory scratch;
  run({required_environment("ARM_NM"), elf}, scratch / "symbols.txt");
  std::istringstream lines(file_contents(scratch / "symbols.txt"));
  std::map<std::string, uint32_t> names;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string address, type, name;
    // A line with fewer than three fields, such as an undefined symbol without an address, is
    // skipped; for a repeated name the last address wins.
    if (fields >> address >> type >> name) names[name] = static_cast<uint32_t>(std::stoul(address, nullptr, 16));
  }
  return names;
}

}  // namespace timing_test
