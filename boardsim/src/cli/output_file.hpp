// The files a run writes, or standard output for the path "-": every write and the close are
// checked, so a full disk is an error that says so, never a silent short file.
#pragma once
#include <cstdio>
#include <memory>
#include <ostream>
#include <streambuf>
#include <string>

namespace boardsim {

// The path that names standard output.
constexpr const char* standard_output = "-";

// A stream buffer over a file descriptor that keeps the errno of its first failed write.
class DescriptorBuffer : public std::streambuf {
 public:
  explicit DescriptorBuffer(int fd);
  int error() const { return error_; }

 protected:
  int_type overflow(int_type c) override;
  int sync() override;
  std::streamsize xsputn(const char* data, std::streamsize size) override;

 private:
  bool drain();
  bool write_all(const char* data, size_t size);
  int fd_;
  int error_ = 0;
  char buffer_[1 << 16];
};

// One output file as a stream; none for an empty path. With no option it is the text report on
// standard output.
class OutputFile {
 public:
  OutputFile() = default;
  // Opens (creates or truncates) path; throws, naming option and path, when it cannot.
  OutputFile(std::string option, std::string path);
  ~OutputFile();
  OutputFile(OutputFile&&) noexcept;
  OutputFile& operator=(OutputFile&&) noexcept;

  explicit operator bool() const { return fd_ >= 0; }
  std::ostream& stream() { return *stream_; }
  // Flushes and closes; throws "OPTION PATH: cannot write: why" when any write or the close failed.
  void finish();

 private:
  std::string option_, path_;
  int fd_ = -1;
  std::unique_ptr<DescriptorBuffer> buffer_;
  std::unique_ptr<std::ostream> stream_;
};

// The trace, written with printf from the run's hooks, so it is a FILE.
class TraceFile {
 public:
  TraceFile() = default;
  explicit TraceFile(const std::string& path);
  ~TraceFile();
  TraceFile(TraceFile&&) noexcept;
  TraceFile& operator=(TraceFile&&) noexcept;
  FILE* get() const { return file_; }
  void finish();

 private:
  std::string path_;
  FILE* file_ = nullptr;
};

}  // namespace boardsim
