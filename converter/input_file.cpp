// Opening and measuring the input, with the spool for streams.
#include "input_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>

namespace romcast {

namespace {

constexpr std::size_t spool_block_size = 128 * 1024;

FileDescriptor make_anonymous_file(const char* directory) {
  int fd = ::open(directory, O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) return FileDescriptor(fd);
  // File systems without O_TMPFILE: a named file, unlinked at once.
  std::string pattern = std::string(directory) + "/romcast-spool-XXXXXX";
  fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return FileDescriptor();
  ::unlink(pattern.c_str());
  return FileDescriptor(fd);
}

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t written = ::write(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

MeasuredInput spool(FileDescriptor input, const char* directory, std::uint64_t limit) {
  FileDescriptor spool_file = make_anonymous_file(directory);
  if (!spool_file.is_open()) return {MeasureStatus::no_spool, FileDescriptor(), 0};
  std::unique_ptr<char[]> block(new char[spool_block_size]);
  std::uint64_t length = 0;
  for (;;) {
    ssize_t got = ::read(input.get(), block.get(), spool_block_size);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return {MeasureStatus::read_failed, FileDescriptor(), length};
    if (got == 0) break;
    length += static_cast<std::uint64_t>(got);
    if (length > limit) return {MeasureStatus::too_long, FileDescriptor(), length};
    if (!write_all(spool_file.get(), block.get(), static_cast<std::size_t>(got)))
      return {MeasureStatus::no_spool, FileDescriptor(), length};
  }
  if (::lseek(spool_file.get(), 0, SEEK_SET) != 0) return {MeasureStatus::no_spool, FileDescriptor(), length};
  return {MeasureStatus::measured, std::move(spool_file), length};
}

// Only a regular file or a block device holds its bytes: its end tells its length, and writing
// over it loses them. A character device may seek anywhere (/dev/zero and /dev/null both to 0)
// whatever it gives, and a pipe or a FIFO keeps nothing.
bool holds_its_bytes(mode_t mode) { return S_ISREG(mode) || S_ISBLK(mode); }

bool has_told_length(int fd) {
  struct stat info;
  return ::fstat(fd, &info) == 0 && holds_its_bytes(info.st_mode);
}

}  // namespace

OpenedInput open_input(const char* path) {
  OpenedInput opened{OpenStatus::cannot_open, FileDescriptor(::open(path, O_RDONLY | O_CLOEXEC)), {}};
  if (!opened.fd.is_open() || ::fstat(opened.fd.get(), &opened.info) != 0) return opened;
  // A directory opens, but its told length is no image at all.
  opened.status = S_ISDIR(opened.info.st_mode) ? OpenStatus::is_directory : OpenStatus::opened;
  return opened;
}

bool names_same_file(const struct stat& input, const char* path) {
  if (!holds_its_bytes(input.st_mode)) return false;
  struct stat other;
  if (::stat(path, &other) != 0 || (other.st_mode & S_IFMT) != (input.st_mode & S_IFMT)) return false;
  // Every node of a block device is an inode of its own; the device number is the device.
  if (S_ISBLK(input.st_mode)) return other.st_rdev == input.st_rdev;
  return other.st_dev == input.st_dev && other.st_ino == input.st_ino;
}

MeasuredInput measure_input(FileDescriptor input, const char* spool_directory, std::uint64_t limit) {
  if (!has_told_length(input.get())) return spool(std::move(input), spool_directory, limit);
  off_t end = ::lseek(input.get(), 0, SEEK_END);
  if (end < 0) return spool(std::move(input), spool_directory, limit);
  std::uint64_t length = static_cast<std::uint64_t>(end);
  if (length > limit) return {MeasureStatus::too_long, FileDescriptor(), length};
  if (::lseek(input.get(), 0, SEEK_SET) != 0) return {MeasureStatus::read_failed, FileDescriptor(), 0};
  return {MeasureStatus::measured, std::move(input), length};
}

const char* spool_directory_from_environment() {
  const char* directory = std::getenv("TMPDIR");
  return directory != nullptr && *directory != '\0' ? directory : "/tmp";
}

}  // namespace romcast
