// The simulator's command line.
#pragma once
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "devices/flash_model.hpp"
#include "cli/run_options.hpp"
#include "gdb/listen_address.hpp"

namespace boardsim {

struct Options {
  std::string elf;
  RunOptions run;
  bool restart = false;
  uint64_t seed = 1;
  std::optional<uint32_t> entry_sp;
  uint32_t flash_words = default_flash_words;
  FlashTiming timing;
  FlashFaults faults;
  std::string flash_in, flash_out, json, trace, vcd;
  bool help = false;
  bool timing_to_stderr = false;
  std::optional<gdb::ListenAddress> gdb;  // serve a debugger there instead of running

  // An output given as "-" goes to standard output, which then holds it alone: no text report.
  bool standard_output_taken() const;
};

constexpr const char* standard_output = "-";

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

Options parse_options(int argc, char** argv);  // throws UsageError
const char* usage_text();

}  // namespace boardsim
