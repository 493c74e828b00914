// Owns one file descriptor of the host's C runtime, so every path out of a function closes what
// it opened.
#pragma once

#include <utility>

#include "host_io.hpp"

namespace romcast {

class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
      close_quietly();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~FileDescriptor() { close_quietly(); }

  int get() const { return fd_; }
  bool is_open() const { return fd_ >= 0; }

  // Closes now and tells whether the system reported a failure (a deferred write error).
  bool close() {
    if (fd_ < 0) return true;
    return host_io::close(std::exchange(fd_, -1));
  }

 private:
  void close_quietly() {
    if (fd_ >= 0) host_io::close(std::exchange(fd_, -1));
  }

  int fd_ = -1;
};

}  // namespace romcast
