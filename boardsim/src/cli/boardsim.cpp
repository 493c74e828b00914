// boardsim: runs the flasher ELF on the simulated board and reports what its LEDs showed.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <stdexcept>

#include "elf/elf_image.hpp"
#include "devices/flash_model.hpp"
#include "cli/flasher_run.hpp"
#include "cli/options.hpp"
#include "report/report.hpp"
#include "report/vcd.hpp"

namespace {

using namespace boardsim;
constexpr int exit_error = 2;

struct FileCloser {
  void operator()(FILE* file) const {
    if (file != stdout) std::fclose(file);
  }
};
using File = std::unique_ptr<FILE, FileCloser>;

// An output file, or standard output for the path "-"; none for an empty path.
class Output {
 public:
  Output() = default;
  Output(std::string option, std::string path, std::ios::openmode mode) : option_(std::move(option)), path_(std::move(path)) {
    if (path_.empty() || path_ == standard_output) return;
    file_.open(path_, mode);
    if (!file_) throw std::runtime_error(option_ + " " + path_ + ": cannot open: " + std::strerror(errno));
  }
  explicit operator bool() const { return !path_.empty(); }
  std::ostream& stream() { return path_ == standard_output ? std::cout : file_; }
  void finish() {
    if (!stream().flush()) throw std::runtime_error(option_ + " " + path_ + ": cannot write");
  }

 private:
  std::string option_, path_;
  std::ofstream file_;
};

// Every output file is opened before the run: a bad path is refused at once, and never after a
// report whose exit status it would then contradict.
struct Outputs {
  File trace;
  Output json, vcd, flash_out;
};

File open_trace(const std::string& path) {
  if (path.empty()) return nullptr;
  File file(path == standard_output ? stdout : std::fopen(path.c_str(), "w"));
  if (!file) throw std::runtime_error("--trace " + path + ": cannot open: " + std::strerror(errno));
  std::setvbuf(file.get(), nullptr, _IOFBF, 1 << 20);
  // The function is the rest of the line: a C++ name may hold spaces.
  std::fprintf(file.get(), "# time R/W address value function (the rest of the line)\n");
  return file;
}

Outputs open_outputs(const Options& options) {
  Outputs outputs;
  outputs.trace = open_trace(options.trace);
  outputs.json = Output("--json", options.json, std::ios::out);
  outputs.vcd = Output("--vcd", options.vcd, std::ios::out);
  outputs.flash_out = Output("--flash-out", options.flash_out, std::ios::out | std::ios::binary);
  return outputs;
}

std::vector<uint8_t> read_file(const std::string& option, const std::string& path) {
  auto fail = [&](const std::string& why) { return std::runtime_error(option + " " + path + ": " + why); };
  std::error_code error;
  if (std::filesystem::is_directory(path, error)) throw fail("cannot read: it is a directory");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw fail(std::string("cannot open: ") + std::strerror(errno));
  std::vector<uint8_t> contents;
  try {  // the stream buffer throws on a read error whatever the stream's exception mask
    contents.assign(std::istreambuf_iterator<char>(in), {});
  } catch (const std::exception&) {
    throw fail(std::string("cannot read: ") + std::strerror(errno));
  }
  if (in.bad()) throw fail("cannot read");
  return contents;
}

void load_flash_in(FlashModel& flash, const std::string& path) {
  if (path.empty()) return;
  std::vector<uint8_t> contents = read_file("--flash-in", path);
  if (contents.size() > flash.bytes())
    throw std::runtime_error("--flash-in " + path + ": " + std::to_string(contents.size()) +
                             " bytes, more than the flash's " + std::to_string(flash.bytes()));
  flash.load(contents);
}

uint32_t garbage_sp(uint64_t seed) {
  // Anything but a usable stack: the start-up code must set its own.
  return static_cast<uint32_t>((seed * 0x9E3779B97F4A7C15ULL) >> 32) | 0x80000003u;
}

uint32_t entry_sp(const Options& options, uint64_t seed) {
  return options.entry_sp ? *options.entry_sp : garbage_sp(seed);
}

int report_bare_run(const BareResult& run) {
  std::cout << "bare run: " << run.bus_cycles << " bus cycles, "
            << (run.pattern_complete ? "stopped at the last blink cycle" : "did not reach the blink cycle") << "\n";
  return run.pattern_complete ? 0 : exit_error;
}

void write_outputs(const Options& options, Outputs& outputs, const FlashModel& flash,
                   const std::vector<const RunRecord*>& runs) {
  if (outputs.trace && std::fflush(outputs.trace.get()) != 0)
    throw std::runtime_error("--trace " + options.trace + ": cannot write");
  if (outputs.flash_out) {
    std::vector<uint8_t> bytes = flash.dump();
    outputs.flash_out.stream().write(reinterpret_cast<const char*>(bytes.data()),
                                     static_cast<std::streamsize>(bytes.size()));
    outputs.flash_out.finish();
  }
  if (outputs.vcd) {
    write_vcd(outputs.vcd.stream(), runs, flasher_profile);
    outputs.vcd.finish();
  }
}

// The JSON file is written before the text report, so that a failure to write it is the one
// error line, not a line after a report that gave another exit status.
void print_summary(const Options& options, Outputs& outputs, const Summary& summary) {
  if (outputs.json) {
    print_json(outputs.json.stream(), summary);
    outputs.json.finish();
  }
  if (!options.standard_output_taken()) {
    print_text(std::cout, summary);
    return;
  }
  // Standard output holds one output file then; a person still gets the error's one line.
  if (summary.exit_status() == exit_error)
    std::cerr << "boardsim: " << text_name(summary.outcome) << ": " << summary.diagnosis << "\n";
}

int simulate(const Options& options) {
  ElfImage elf;
  try {
    elf = load_elf(options.elf);
  } catch (const LoadError& e) {
    std::cerr << "boardsim: " << options.elf << ": " << e.what() << "\n";
    return exit_error;
  }
  check_watchable(elf, options.run.watched);
  FlasherSession session(elf, Board{options.flash_words, options.timing, options.faults}, options.run);
  FlashModel& flash = session.emulator().flash();
  load_flash_in(flash, options.flash_in);
  Outputs outputs = open_outputs(options);
  session.trace_to(outputs.trace.get());

  if (options.run.bare) {
    BareResult bare = session.run_bare(entry_sp(options, options.seed), options.seed);
    if (options.timing_to_stderr)
      std::cerr << "boardsim: emulation took " << session.last_emulation_seconds() << " s\n";
    return report_bare_run(bare);
  }
  RunRecord first = session.run_start(entry_sp(options, options.seed), options.seed);
  if (options.timing_to_stderr)
    std::cerr << "boardsim: emulation took " << session.last_emulation_seconds() << " s\n";
  std::optional<RunRecord> second;
  if (options.restart && first.end.how == RunEnd::How::pattern_complete)
    second = session.run_start(entry_sp(options, options.seed + 1), options.seed + 1);
  std::vector<const RunRecord*> runs{&first};
  if (second) runs.push_back(&*second);
  write_outputs(options, outputs, flash, runs);

  auto call = [&](uint32_t address) { return session.call(address); };
  JudgeOptions judging{options.run.blink_cycles, options.run.budget};
  Summary summary = summarise(options.elf, first, second ? &*second : nullptr,
                              compare_image(elf, flash, flasher_profile, call), flasher_profile, judging);
  summary.pio_outputs = session.emulator().pio().output_enabled();
  summary.pio_high = session.emulator().pio().output_high();
  print_summary(options, outputs, summary);
  return summary.exit_status();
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
  } catch (const std::exception& e) {  // usage errors and failed files alike
    std::cerr << "boardsim: " << e.what() << "\n";
    return exit_error;
  }
}
