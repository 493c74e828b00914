// The image source being written: one fixed buffer in front of the output descriptor, and a
// record of whether any write or the close failed, since a full disk must not pass as success.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "file_descriptor.hpp"

namespace romcast {

class OutputFile {
 public:
  static constexpr std::size_t buffer_size = 256 * 1024;

  explicit OutputFile(FileDescriptor fd);

  // Opens `path` for writing as "w" would: created with mode 0666 less the umask, or truncated.
  static FileDescriptor open_for_output(const char* path);

  // Room for `size` bytes (at most buffer_size) at the end of the buffer, flushing first
  // when it is short; nullptr once a write has failed, so the caller can stop early.
  char* room(std::size_t size) {
    if (buffer_size - used_ < size && !flush()) return nullptr;
    return failed_ ? nullptr : buffer_.get() + used_;
  }
  void commit(std::size_t size) { used_ += size; }

  bool append(std::string_view text);

  // Writes out what is buffered and closes; true only when every write and the close worked.
  bool finish();

  bool failed() const { return failed_; }

 private:
  bool flush();

  FileDescriptor fd_;
  std::unique_ptr<char[]> buffer_;
  std::size_t used_ = 0;
  bool failed_ = false;
};

}  // namespace romcast
