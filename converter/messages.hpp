// Everything romcast tells the user. All of it goes to standard output, flushed at once so it
// keeps its place relative to the files being written; standard error stays silent.
#pragma once

#include <cstdint>

namespace romcast {

void print_usage();
void print_reading_error(const char* input);
void print_output_error(const char* output);
void print_same_file_error(const char* output, const char* input);
void print_too_long_error(const char* input, std::uint64_t limit);
void print_spool_error(const char* input);
void print_stream_read_error(const char* input, std::uint64_t bytes_read);
void print_short_input_error(const char* input, std::uint64_t bytes_read, std::uint64_t bytes_needed);
void print_length_line(std::uint64_t length);

}  // namespace romcast
