// The raw image being read: opened, checked to be something with bytes to read, and given a
// true 64-bit length, spooling a stream whose length cannot be told into a temporary file.
#pragma once

#include <cstdint>

#include "file_descriptor.hpp"
#include "host_io.hpp"

namespace romcast {

// The longest input the board takes: its word count must fit a signed 32-bit long, so the
// length may reach 2 * (2^31 - 1) + 1 bytes (the odd last byte is not part of the image).
constexpr std::uint64_t max_input_length = 4294967295u;

enum class OpenStatus { opened, cannot_open, is_directory };

struct OpenedInput {
  OpenStatus status;
  FileDescriptor fd;
  // Of a file that holds its bytes; a stream or a character device has none, so /dev/null (NUL)
  // read and written is no conflict.
  host_io::FileIdentity identity;
};

OpenedInput open_input(const char* path);

enum class MeasureStatus { measured, too_long, no_spool, read_failed };

struct MeasuredInput {
  MeasureStatus status;
  FileDescriptor fd;     // positioned at the first byte; the spool if there is one
  std::uint64_t length;  // for read_failed: the bytes the stream gave before failing
};

// Tells the length of a regular file or block device by seeking to its end; anything else (a
// pipe, a FIFO, a character device) is a stream, copied into a spool file under
// `spool_directory` first (host_io::spool_directory()). Streams are read no further than one
// byte past `limit`, so an endless one cannot fill the disk.
MeasuredInput measure_input(FileDescriptor input, const char* spool_directory, std::uint64_t limit = max_input_length);

}  // namespace romcast
