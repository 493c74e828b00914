// Opening and measuring the input, with the spool for streams.
#include "input_file.hpp"

#include <memory>
#include <utility>

namespace romcast {

namespace {

constexpr std::size_t spool_block_size = 128 * 1024;

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    long long written = host_io::write(fd, data, size);
    if (written <= 0) return false;
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

MeasuredInput spool(FileDescriptor input, const char* directory, std::uint64_t limit) {
  FileDescriptor spool_file(host_io::make_spool_file(directory));
  if (!spool_file.is_open()) return {MeasureStatus::no_spool, FileDescriptor(), 0};
  std::unique_ptr<char[]> block(new char[spool_block_size]);
  std::uint64_t length = 0;
  for (;;) {
    long long got = host_io::read(input.get(), block.get(), spool_block_size);
    if (got < 0) return {MeasureStatus::read_failed, FileDescriptor(), length};
    if (got == 0) break;
    length += static_cast<std::uint64_t>(got);
    if (length > limit) return {MeasureStatus::too_long, FileDescriptor(), length};
    if (!write_all(spool_file.get(), block.get(), static_cast<std::size_t>(got)))
      return {MeasureStatus::no_spool, FileDescriptor(), length};
  }
  if (!host_io::seek_to_start(spool_file.get())) return {MeasureStatus::no_spool, FileDescriptor(), length};
  return {MeasureStatus::measured, std::move(spool_file), length};
}

}  // namespace

OpenedInput open_input(const char* path) {
  OpenedInput opened{OpenStatus::cannot_open, FileDescriptor(host_io::open_for_reading(path)), {}};
  if (!opened.fd.is_open()) return opened;
  // A directory opens, but its told length is no image at all.
  if (host_io::kind_of(opened.fd.get()) == host_io::FileKind::directory) {
    opened.status = OpenStatus::is_directory;
    return opened;
  }
  opened.status = OpenStatus::opened;
  opened.identity = host_io::identity_of(opened.fd.get());
  return opened;
}

// A character device may seek anywhere (/dev/zero and /dev/null both to 0) whatever it gives,
// and a pipe or a FIFO keeps nothing: only what holds its bytes is measured by its end.
MeasuredInput measure_input(FileDescriptor input, const char* spool_directory, std::uint64_t limit) {
  if (host_io::kind_of(input.get()) != host_io::FileKind::holds_bytes)
    return spool(std::move(input), spool_directory, limit);
  long long end = host_io::seek_to_end(input.get());
  if (end < 0) return spool(std::move(input), spool_directory, limit);
  std::uint64_t length = static_cast<std::uint64_t>(end);
  if (length > limit) return {MeasureStatus::too_long, FileDescriptor(), length};
  if (!host_io::seek_to_start(input.get())) return {MeasureStatus::read_failed, FileDescriptor(), 0};
  return {MeasureStatus::measured, std::move(input), length};
}

}  // namespace romcast
