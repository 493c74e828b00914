// boardsim: runs the flasher ELF on the simulated board and reports what its LEDs showed.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <stdexcept>

#include "elf_image.hpp"
#include "flash_model.hpp"
#include "options.hpp"
#include "pio_model.hpp"
#include "report.hpp"
#include "run_control.hpp"
#include "vcd.hpp"

namespace {

using namespace boardsim;
constexpr int exit_error = 2;

struct FileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<FILE, FileCloser>;

std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("--flash-in " + path + ": cannot open: " + std::strerror(errno));
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out.flush()) throw std::runtime_error("--flash-out " + path + ": cannot write: " + std::strerror(errno));
}

File open_trace(const std::string& path) {
  if (path.empty()) return nullptr;
  File file(std::fopen(path.c_str(), "w"));
  if (!file) throw std::runtime_error("--trace " + path + ": cannot open: " + std::strerror(errno));
  std::setvbuf(file.get(), nullptr, _IOFBF, 1 << 20);
  std::fprintf(file.get(), "# time R/W address value function\n");
  return file;
}

uint32_t garbage_sp(uint64_t seed) {
  // Anything but a usable stack: the start-up code must set its own.
  return static_cast<uint32_t>((seed * 0x9E3779B97F4A7C15ULL) >> 32) | 0x80000003u;
}

int simulate(const Options& options) {
  ElfImage elf;
  try {
    elf = load_elf(options.elf);
  } catch (const LoadError& e) {
    std::cerr << "boardsim: " << options.elf << ": " << e.what() << "\n";
    return exit_error;
  }
  FlashModel flash(options.flash_words, options.timing, options.faults);
  if (!options.flash_in.empty()) {
    std::vector<uint8_t> contents = read_file(options.flash_in);
    if (contents.size() > flash.bytes())
      throw std::runtime_error("--flash-in " + options.flash_in + ": " + std::to_string(contents.size()) +
                               " bytes, more than the flash's " + std::to_string(flash.bytes()));
    flash.load(contents);
  }
  PioModel pio;
  File trace = open_trace(options.trace);
  RunOptions run = options.run;
  run.trace = trace.get();
  Machine machine(elf, flash, pio, run);

  uint32_t sp = options.entry_sp ? *options.entry_sp : garbage_sp(options.seed);
  RunRecord first = machine.run(sp, options.seed);
  if (options.timing_to_stderr)
    std::cerr << "boardsim: emulation took " << machine.last_emulation_seconds() << " s\n";
  if (options.run.bare) {
    std::cout << "bare run: " << first.bus_cycles << " bus cycles, "
              << (first.pattern_complete ? "stopped at the last blink cycle" : "did not reach the blink cycle") << "\n";
    return first.pattern_complete ? 0 : exit_error;
  }
  std::optional<RunRecord> second;
  if (options.restart && first.problem.kind == Problem::Kind::none)
    second = machine.run(options.entry_sp ? *options.entry_sp : garbage_sp(options.seed + 1), options.seed + 1);
  uint64_t end_time = second ? second->end_time : first.end_time;

  if (trace && std::fflush(trace.get()) != 0) throw std::runtime_error("--trace " + options.trace + ": cannot write");
  if (!options.flash_out.empty()) write_file(options.flash_out, flash.dump());
  if (!options.vcd.empty()) write_vcd(options.vcd, pio.writes(), end_time);

  Summary summary = summarise(options.elf, first, second ? &*second : nullptr, compare_image(elf, flash, [&](uint32_t address) { return machine.call(address); }));
  summary.pio_outputs = pio.output_enabled();
  summary.pio_high = pio.output_high();
  if (options.json.empty() || options.json != "-") print_text(std::cout, summary);
  if (options.json == "-") {
    print_json(std::cout, summary);
  } else if (!options.json.empty()) {
    std::ofstream out(options.json);
    print_json(out, summary);
    if (!out.flush()) throw std::runtime_error("--json " + options.json + ": cannot write");
  }
  return summary.exit_status;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    Options options = parse_options(argc, argv);
    if (options.help) {
      std::cout << usage_text();
      return 0;
    }
    return simulate(options);
  } catch (const UsageError& e) {
    std::cerr << "boardsim: " << e.what() << "\n";
    return exit_error;
  } catch (const std::exception& e) {
    std::cerr << "boardsim: " << e.what() << "\n";
    return exit_error;
  }
}
