// The texts of romcast's messages.
#include "messages.hpp"

#include <cstdio>

namespace romcast {

namespace {

// printf's %llu reads exactly an unsigned long long, while std::uint64_t is unsigned long on some
// platforms, so every number printed here passes through this cast.
unsigned long long wide(std::uint64_t value) { return static_cast<unsigned long long>(value); }

}  // namespace

void print_usage() {
  std::fputs(
      "Not enough filenames\n"
      "Usage: romcast boot.bin prog_out\n"
      "boot.bin : input file\n"
      "prog_out : output C file\n",
      stdout);
  std::fflush(stdout);
}

void print_reading_error(const char* input) {
  std::printf("Error file <%s> cannot be opened for reading\n", input);
  std::fflush(stdout);
}

void print_output_error(const char* output) {
  std::printf("Error file <%s> cannot be opened for output\n", output);
  std::fflush(stdout);
}

// The output name comes first, in the order of the text. Both parameters have the same type, so
// swapped arguments would compile unnoticed.
void print_same_file_error(const char* output, const char* input) {
  std::printf("Error file <%s> is the input file <%s> and is not opened for output\n", output, input);
  std::fflush(stdout);
}

void print_too_long_error(const char* input, std::uint64_t limit) {
  std::printf("Error file <%s> is too long: more than %llu bytes\n", input, wide(limit));
  std::fflush(stdout);
}

void print_spool_error(const char* input) {
  std::printf("Error file <%s> cannot be copied into a temporary file\n", input);
  std::fflush(stdout);
}

void print_stream_read_error(const char* input, std::uint64_t bytes_read) {
  std::printf("Error file <%s> cannot be read in full: reading failed after %llu bytes\n", input, wide(bytes_read));
  std::fflush(stdout);
}

// The caller passes twice the word count as bytes_needed, leaving out an odd last byte: a file
// measured at 7 bytes that then yields only 4 is told as "4 of 6 bytes".
void print_short_input_error(const char* input, std::uint64_t bytes_read, std::uint64_t bytes_needed) {
  std::printf("Error file <%s> cannot be read in full: %llu of %llu bytes\n", input, wide(bytes_read),
              wide(bytes_needed));
  std::fflush(stdout);
}

// Gives the measured length, odd last byte included: 7 bytes print 7 although only 3 words are
// converted.
void print_length_line(std::uint64_t length) {
  std::printf("Filelength = %llu\n", wide(length));
  std::fflush(stdout);
}

}  // namespace romcast
