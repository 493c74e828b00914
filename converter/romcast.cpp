// romcast: converts a raw boot image into the C image source the board build compiles.
// Usage: romcast boot.bin prog_out; messages on standard output, exit status 0 or -1.
#include <csignal>
#include <cstdint>

#include "conversion.hpp"
#include "host_io.hpp"
#include "input_file.hpp"
#include "messages.hpp"
#include "output_file.hpp"

namespace {

constexpr int success_status = 0;
constexpr int failure_status = -1;

// The steps in their order: open the input, open the output, measure the input (a stream is
// copied only now, so an output that cannot be opened is told before any of it is read), then
// empty the output and convert.
int convert(const char* input_name, const char* output_name) {
  using namespace romcast;

  OpenedInput opened = open_input(input_name);
  if (opened.status != OpenStatus::opened) {
    print_reading_error(input_name);
    return failure_status;
  }
  PendingOutput pending = PendingOutput::open(output_name);
  if (!pending.is_open()) {
    opened.fd.close();
    print_output_error(output_name);
    return failure_status;
  }
  // Before anything is read or emptied: writing over the input would lose it.
  if (host_io::same_file(opened.identity, pending.identity())) {
    opened.fd.close();
    print_same_file_error(output_name, input_name);
    return failure_status;
  }

  MeasuredInput input = measure_input(std::move(opened.fd), host_io::spool_directory().c_str());
  switch (input.status) {
    case MeasureStatus::measured:
      break;
    case MeasureStatus::too_long:
      print_too_long_error(input_name, max_input_length);
      return failure_status;
    case MeasureStatus::no_spool:
      print_spool_error(input_name);
      return failure_status;
    case MeasureStatus::read_failed:
      print_stream_read_error(input_name, input.length);
      return failure_status;
  }

  FileDescriptor output_fd = pending.truncate();
  if (!output_fd.is_open()) {
    input.fd.close();
    print_output_error(output_name);
    return failure_status;
  }
  OutputFile output(std::move(output_fd));
  print_length_line(input.length);

  std::uint64_t word_count = input.length / 2;
  ConversionResult result = write_image_source(input.fd.get(), word_count, output);
  input.fd.close();
  bool output_complete = output.finish();
  if (result.status == ConversionStatus::input_short) {
    print_short_input_error(input_name, result.bytes_read, word_count * 2);
    return failure_status;
  }
  // A failed write or close is told by the exit status alone.
  return output_complete && result.status == ConversionStatus::written ? success_status : failure_status;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef SIGPIPE
  // An output whose reader went away must fail the write (and so the run, with -1), not
  // kill the converter. Windows has no such signal: the write fails.
  std::signal(SIGPIPE, SIG_IGN);
#endif
  if (argc < 3) {
    romcast::print_usage();
    return failure_status;
  }
  return convert(argv[1], argv[2]);
}
