// Buffered writing of the image source with every failure remembered until the close.
#include "output_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace romcast {

OutputFile::OutputFile(FileDescriptor fd) : fd_(std::move(fd)), buffer_(new char[buffer_size]) {}

FileDescriptor OutputFile::open_for_output(const char* path) {
  return FileDescriptor(::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
}

bool OutputFile::append(std::string_view text) {
  while (!text.empty()) {
    std::size_t chunk = text.size() < buffer_size ? text.size() : buffer_size;
    char* at = room(chunk);
    if (at == nullptr) return false;
    std::memcpy(at, text.data(), chunk);
    commit(chunk);
    text.remove_prefix(chunk);
  }
  return true;
}

bool OutputFile::flush() {
  const char* next = buffer_.get();
  std::size_t left = used_;
  while (left > 0 && !failed_) {
    ssize_t written = ::write(fd_.get(), next, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      failed_ = true;
      break;
    }
    next += written;
    left -= static_cast<std::size_t>(written);
  }
  used_ = 0;
  return !failed_;
}

bool OutputFile::finish() {
  flush();
  bool closed = fd_.close();
  return closed && !failed_;
}

}  // namespace romcast
