// Writes go straight to the descriptor, so the reason of a failure is the errno of that write.
#include "cli/output_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace boardsim {
namespace {

// Carries the run's output to a file or standard output and turns write failures into exceptions.
// OutputFile opens a descriptor and puts an ostream over a DescriptorBuffer, which collects bytes
// and hands them to write(); TraceFile does the same job over a FILE. Callers write first and call
// finish() last: it flushes, closes what is not standard output and throws, while the destructors
// can only close in silence.
std::runtime_error failure(const std::string& what, const std::string& why, int error) {
  return std::runtime_error(what + ": " + why + (error ? std::string(": ") + std::strerror(error) : std::string()));
}

}  // namespace

DescriptorBuffer::DescriptorBuffer(int fd) : fd_(fd) { setp(buffer_, buffer_ + sizeof buffer_); }

// A short write advances data and goes round again. The first error sticks in error_, so later
// calls write nothing and return false.
bool DescriptorBuffer::write_all(const char* data, size_t size) {
  while (size > 0 && error_ == 0) {
    ssize_t written = ::write(fd_, data, size);
    // A signal that came before any byte was written is no failure.
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      // A write of 0 bytes sets no errno, so EIO stands in and the loop cannot spin.
      error_ = written < 0 ? errno : EIO;
      break;
    }
    data += written;
    size -= static_cast<size_t>(written);
  }
  return error_ == 0;
}

// The buffer is emptied even on failure: the pending bytes are dropped.
bool DescriptorBuffer::drain() {
  bool ok = write_all(pbase(), static_cast<size_t>(pptr() - pbase()));
  setp(buffer_, buffer_ + sizeof buffer_);
  return ok;
}

DescriptorBuffer::int_type DescriptorBuffer::overflow(int_type c) {
  if (!drain()) return traits_type::eof();
  // An eof argument asks for the flush alone; not_eof() keeps the result from reading as failure.
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  *pptr() = traits_type::to_char_type(c);
  pbump(1);
  return c;
}

int DescriptorBuffer::sync() { return drain() ? 0 : -1; }

std::streamsize DescriptorBuffer::xsputn(const char* data, std::streamsize size) {
  if (size <= epptr() - pptr()) {
    std::memcpy(pptr(), data, static_cast<size_t>(size));
    pbump(static_cast<int>(size));
    return size;
  }
  // The pending bytes go first to keep the order. With 65,000 of 65,536 bytes used, a 600-byte
  // write drains them, then bypasses the buffer.
  if (!drain() || !write_all(data, static_cast<size_t>(size))) return 0;
  return size;
}

OutputFile::OutputFile(std::string option, std::string path) : option_(std::move(option)), path_(std::move(path)) {
  if (path_.empty()) return;
  fd_ = path_ == standard_output ? STDOUT_FILENO
                                 : ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd_ < 0) throw failure(option_ + " " + path_, "cannot open", errno);
  buffer_ = std::make_unique<DescriptorBuffer>(fd_);
  stream_ = std::make_unique<std::ostream>(buffer_.get());
}

OutputFile::~OutputFile() {
  // Bytes still in buffer_ are not flushed here.
  if (fd_ > STDOUT_FILENO) ::close(fd_);
}

// The buffer lives on the heap, so the stream's pointer to it survives the move; -1 keeps other
// from closing the descriptor.
OutputFile::OutputFile(OutputFile&& other) noexcept
    : option_(std::move(other.option_)),
      path_(std::move(other.path_)),
      fd_(std::exchange(other.fd_, -1)),
      buffer_(std::move(other.buffer_)),
      stream_(std::move(other.stream_)) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  if (this != &other) {
    if (fd_ > STDOUT_FILENO) ::close(fd_);
    option_ = std::move(other.option_);
    path_ = std::move(other.path_);
    fd_ = std::exchange(other.fd_, -1);
    buffer_ = std::move(other.buffer_);
    stream_ = std::move(other.stream_);
  }
  return *this;
}

void OutputFile::finish() {
  std::string what = option_.empty() ? "standard output" : option_ + " " + path_;
  stream_->flush();
  if (!*stream_ || buffer_->error()) throw failure(what, "cannot write", buffer_->error());
  if (fd_ == STDOUT_FILENO) return;
  // Cleared before the close, so that the destructor cannot close the number again after a throw.
  int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) throw failure(what, "cannot write", errno);
}

TraceFile::TraceFile(const std::string& path) : path_(path) {
  if (path_.empty()) return;
  file_ = path_ == standard_output ? stdout : std::fopen(path_.c_str(), "we");
  if (!file_) throw failure("--trace " + path_, "cannot open", errno);
  // Must come before the first output on the stream.
  std::setvbuf(file_, nullptr, _IOFBF, 1 << 20);
}

TraceFile::~TraceFile() {
  if (file_ && file_ != stdout) std::fclose(file_);
}

TraceFile::TraceFile(TraceFile&& other) noexcept
    : path_(std::move(other.path_)), file_(std::exchange(other.file_, nullptr)) {}

TraceFile& TraceFile::operator=(TraceFile&& other) noexcept {
  if (this != &other) {
    if (file_ && file_ != stdout) std::fclose(file_);
    path_ = std::move(other.path_);
    file_ = std::exchange(other.file_, nullptr);
  }
  return *this;
}

// A failed printf leaves the error flag; the flush and the close report the rest.
void TraceFile::finish() {
  if (!file_) return;
  // If an earlier printf failed but this flush succeeds, error stays 0 and the message gives no
  // reason rather than a stale one.
  errno = 0;
  bool written = std::fflush(file_) == 0 && !std::ferror(file_);
  int error = errno;
  if (file_ != stdout) {
    FILE* file = std::exchange(file_, nullptr);
    // The close's errno counts only when nothing failed before it.
    if (std::fclose(file) != 0 && written) written = false, error = errno;
  }
  if (!written) throw failure("--trace " + path_, "cannot write", error);
}

}  // namespace boardsim
