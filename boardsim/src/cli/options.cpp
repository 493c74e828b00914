// Option parsing: every value is checked, and a bad one names the option it came with.
#include "cli/options.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/output_file.hpp"
#include "profile/flasher_profile.hpp"
#include "support/text_format.hpp"

namespace boardsim {
namespace {

// The range an option takes, as its refusal names it.
struct Range {
  uint64_t least = 0;
  uint64_t most = UINT64_MAX;
};

std::string range_text(Range range) { return "from " + grouped(range.least) + " to " + grouped(range.most); }

// Decimal, or hex after 0x; never octal, which strtoull's base 0 would read "010" as. strtoull
// would also skip blanks and take a sign, negating the value, so the text must start with a
// digit. A value below the least is left to the caller, which refuses it in the option's own
// words.
uint64_t number(const std::string& option, const std::string& text, Range range = {}) {
  errno = 0;
  char* end = nullptr;
  bool hexadecimal = text.size() > 1 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  unsigned long long value = std::strtoull(text.c_str(), &end, hexadecimal ? 16 : 10);
  if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0])) || *end || errno || value > range.most)
    throw UsageError(option + ": '" + printable(text) + "' is not a number " + range_text(range));
  return value;
}

// Stuck words by the option that named them, checked against the chip once its size is known.
using StuckWords = std::vector<std::pair<std::string, uint32_t>>;

void add_stuck_bits(FlashFaults& faults, bool to_one, const std::string& text, const std::string& option,
                    StuckWords& stuck_words) {
  size_t colon = text.find(':');
  if (colon == std::string::npos) throw UsageError(option + ": expected WORD:MASK after the fault name");
  uint32_t word = static_cast<uint32_t>(number(option, text.substr(0, colon), {0, 0xFFFFFFFF}));
  uint16_t mask = static_cast<uint16_t>(number(option, text.substr(colon + 1), {0, 0xFFFF}));
  (to_one ? faults.stuck_at_1 : faults.stuck_at_0)[word] |= mask;
  stuck_words.push_back({option, word});
}

void add_fault(FlashFaults& faults, const std::string& text, StuckWords& stuck_words) {
  const std::string option = "--fault " + text;
  if (text.rfind("stuck0:", 0) == 0) return add_stuck_bits(faults, false, text.substr(7), option, stuck_words);
  if (text.rfind("stuck1:", 0) == 0) return add_stuck_bits(faults, true, text.substr(7), option, stuck_words);
  if (text.rfind("slow:", 0) == 0) {
    faults.slow_factor = number(option, text.substr(5), {1, UINT64_MAX});
    // A factor below 1 would make the chip faster than its busy times, or instant: no slow chip.
    if (faults.slow_factor < 1) throw UsageError(option + ": the factor must be at least 1");
    return;
  }
  if (text == "slow") {
    faults.slow_factor = default_slow_factor;
    return;
  }
  static const std::pair<const char*, bool FlashFaults::*> switches[] = {
      {"ignore-program", &FlashFaults::ignore_program},
      {"ignore-erase", &FlashFaults::ignore_erase},
      {"busy-forever", &FlashFaults::busy_forever},
      {"busy-after-program", &FlashFaults::busy_after_program},
  };
  for (const auto& [name, fault] : switches)
    if (text == name) {
      faults.*fault = true;
      return;
    }
  throw UsageError(option + ": unknown fault (see --help)");
}

// "1, 2 and 4": the PIO lines the LEDs hang on.
std::string led_line_numbers() {
  const auto& lines = flasher_profile.led_lines;
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i)
    text += (i == 0 ? "" : i + 1 == lines.size() ? " and " : ", ") + std::to_string(__builtin_ctz(lines[i].bit));
  return text;
}

constexpr uint64_t most_blink_cycles = 1'000'000;
constexpr uint32_t least_flash_words = 32768, flash_words_step = 2048;
constexpr unsigned most_wait_states = 255;

// A server listens at one address: a second one given would silently win over the first.
net::ListenAddress listen_address(const std::string& option, const std::string& text,
                                  const std::optional<net::ListenAddress>& given) {
  if (given)
    throw UsageError(option + " given twice (" + given->host + ":" + std::to_string(given->port) + " and '" +
                     printable(text) + "'): a server listens at one address");
  try {
    return net::parse_listen_address(text);
  } catch (const net::AddressError& e) {
    throw UsageError(option + ": " + e.what());
  }
}

UsageError not_a_busy_time(const std::string& option, const std::string& text) {
  return UsageError(option + ": '" + printable(text) + "' is not a number " + range_text({}) +
                    ", alone or with us, ms or s");
}

}  // namespace

namespace {

// A real time in nanoseconds as cycles at the clock, rounded to the nearest; nullopt past 64 bits.
std::optional<uint64_t> cycles_at(unsigned __int128 ns, uint64_t clock_hz) {
  unsigned __int128 cycles = (ns * clock_hz + 500'000'000) / 1'000'000'000;
  if (cycles > UINT64_MAX) return std::nullopt;
  return static_cast<uint64_t>(cycles);
}

BusyTime typical_time(uint64_t ns, uint64_t clock_hz) {
  return {cycles_at(ns, clock_hz).value_or(UINT64_MAX), BusyClock::cycles};
}

// "14us", "18ms", "25s": a datasheet's time as --program-time would take it.
std::string time_text(uint64_t ns) {
  if (ns % 1'000'000'000 == 0) return grouped(ns / 1'000'000'000) + "s";
  if (ns % 1'000'000 == 0) return grouped(ns / 1'000'000) + "ms";
  return grouped(ns / 1'000) + "us";
}

}  // namespace

BusyTime parse_busy_time(const std::string& option, const std::string& text, uint64_t clock_hz) {
  static const std::pair<const char*, uint64_t> units[] = {{"us", 1'000}, {"ms", 1'000'000}, {"s", 1'000'000'000}};
  for (const auto& [suffix, ns] : units) {
    size_t length = std::char_traits<char>::length(suffix);
    if (text.size() <= length || text.compare(text.size() - length, length, suffix) != 0) continue;
    // A real time is decimal digits and its unit; the error names the whole text.
    std::string digits = text.substr(0, text.size() - length);
    if (!std::all_of(digits.begin(), digits.end(),
                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }) ||
        digits.size() > 19)
      throw not_a_busy_time(option, text);
    std::optional<uint64_t> cycles = cycles_at(static_cast<unsigned __int128>(number(option, digits)) * ns, clock_hz);
    if (!cycles) throw UsageError(option + ": '" + printable(text) + "' is too long at this clock");
    return {*cycles, BusyClock::cycles};
  }
  try {
    return {number(option, text), BusyClock::instructions};
  } catch (const UsageError&) {
    throw not_a_busy_time(option, text);
  }
}

const FlashChip& flash_chip(const Options& options) {
  const FlashChip* chip = find_flash_chip(options.flash_chip);
  if (!chip) throw UsageError("--flash-chip: unknown part '" + printable(options.flash_chip) + "'");
  return *chip;
}

FlashTiming flash_timing(const Options& options, uint64_t clock_hz) {
  const FlashChip& chip = flash_chip(options);
  BusyTime program = options.program_time ? parse_busy_time("--program-time", *options.program_time, clock_hz)
                                          : typical_time(chip.typical.program_ns, clock_hz);
  FlashTiming timing;
  timing.program = program.amount;
  timing.program_clock = program.clock;
  if (!options.erase_time) {
    timing.chip_erase = typical_time(chip.typical.chip_erase_ns, clock_hz).amount;
    timing.sector_erase = typical_time(chip.typical.sector_erase_ns, clock_hz).amount;
    timing.block_erase = typical_time(chip.typical.block_erase_ns, clock_hz).amount;
    timing.erase_clock = BusyClock::cycles;
  } else {
    BusyTime erase = parse_busy_time("--erase-time", *options.erase_time, clock_hz);
    timing.set_erase(erase.amount, erase.clock, chip.typical);
  }
  return timing;
}

std::string flash_chip_list() {
  std::string list;
  auto time = [](uint64_t ns) { return ns ? time_text(ns) : std::string("not given"); };
  for (const FlashChip* chip : known_flash_chips()) {
    std::string sectors;
    for (const EraseRegion& region : chip->sectors)
      sectors += (sectors.empty() ? "" : ", ") + grouped(region.count) + " of " + grouped(region.words) + " words";
    list += format("%s%s: manufacturer 0x%04x, device 0x%04x, %s words\n", chip->name,
                   chip == &default_flash_chip() ? " (default)" : "", chip->manufacturer, chip->device,
                   grouped(chip->words).c_str());
    list += format("  sectors (0x%02x): %s; ", chip->sector_erase_command, sectors.c_str());
    list += chip->block_words
                ? format("blocks (0x%02x) of %s words\n", chip->block_erase_command, grouped(chip->block_words).c_str())
                : std::string("no block erase\n");
    list += "  typical: word " + time(chip->typical.program_ns) + ", sector " + time(chip->typical.sector_erase_ns) +
            (chip->block_words ? ", block " + time(chip->typical.block_erase_ns) : "") + ", chip " +
            time(chip->typical.chip_erase_ns) + "; at most: word " + time(chip->maximum.program_ns) + ", sector " +
            time(chip->maximum.sector_erase_ns) +
            (chip->block_words ? ", block " + time(chip->maximum.block_erase_ns) : "") + ", chip " +
            time(chip->maximum.chip_erase_ns) + "\n  from the " + chip->datasheet + "\n";
  }
  return list;
}

BusyTime reset_run_time(const Options& options, uint64_t clock_hz) {
  return parse_busy_time("--reset-run", options.reset_run, clock_hz);
}

bool Options::standard_output_taken() const {
  for (const auto& [option, path] : outputs())
    if (*path == standard_output) return true;
  return false;
}

namespace {

// The arguments that are no option, each with the option (and its value) just before it, if any:
// the ELF is the one of them, and a refusal of more than one names them all with what came
// before, which shows a value split in two ("--program-time 20 us").
struct Operand {
  std::string text;
  std::string after;
};

std::string operand_list(const std::vector<Operand>& operands) {
  std::string list;
  for (size_t i = 0; i < operands.size(); ++i) {
    list += i == 0 ? "" : i + 1 == operands.size() ? " and " : ", ";
    list += "'" + printable(operands[i].text) + "'";
    if (!operands[i].after.empty()) list += " (after " + printable(operands[i].after) + ")";
  }
  return list;
}

// One option as it is being taken: its value, attached (--option=VALUE) or the next argument.
class Taking {
 public:
  Taking(Options& options, StuckWords& stuck_words, const std::string& option, std::optional<std::string>& attached,
         int& at, int argc, char** argv, std::string& last_option)
      : o(options),
        stuck_words(stuck_words),
        option(option),
        attached_(attached),
        at_(at),
        argc_(argc),
        argv_(argv),
        last_option_(last_option) {}

  std::string value() {
    if (attached_) return *std::exchange(attached_, std::nullopt);
    if (at_ + 1 >= argc_) throw UsageError(option + " needs a value");
    last_option_ = option + " " + argv_[at_ + 1];
    return argv_[++at_];
  }
  // An empty path names no file: taken as "not asked for", the output would silently not be
  // written (or the input not read).
  std::string path() {
    std::string given = value();
    if (given.empty()) throw UsageError(option + ": an empty path names no file");
    return given;
  }

  Options& o;
  StuckWords& stuck_words;
  const std::string& option;

 private:
  std::optional<std::string>& attached_;
  int& at_;
  int argc_;
  char** argv_;
  std::string& last_option_;
};

// The groups of --help, in its order, each with its heading (of one line or more).
enum class Group { run_control, booting, flash_chip, board_timing, outputs, debugging, benchmarking, program };

const char* heading(Group group) {
  switch (group) {
    case Group::run_control:
      return "run control:";
    case Group::booting:
      return "booting (the board reset runs what its flash holds, from PC 0 with CPSR 0xD3):";
    case Group::flash_chip:
      return "the flash chip:";
    case Group::board_timing:
      return "board timing:";
    case Group::outputs:
      return "outputs (FILE '-' is standard output, which then holds that output alone,\n"
             "instead of the text report; an outcome of exit status 2 still gets its one\n"
             "line on standard error; one '-' at most):";
    case Group::debugging:
      return "debugging, instead of a run (not with --restart, --bare or --trace):";
    case Group::benchmarking:
      return "benchmarking:";
    case Group::program:
      return "this program:";
  }
  return "";
}

// One option of the command line: what --help says of it, and how its value is taken. The
// help's first line stands beside the name, the others under it; every line fits 80 columns.
struct OptionRow {
  const char* name;
  const char* value;  // the value's name in --help; nullptr for a switch
  Group group;
  std::string help;  // its lines, separated by '\n'
  void (*take)(Taking&);
  const char* alias = nullptr;  // another spelling, not shown
};

// What the board must show is taken from the profile, so the help tells what is checked. A new
// option is one row here, in its group.
const std::vector<OptionRow>& option_rows() {
  static const std::vector<OptionRow> rows = {
      {"--cycles", "N", Group::run_control,
       format("stop after N blink cycles of the final pattern\n(default %u, at least 1)", default_blink_cycles),
       [](Taking& t) {
         t.o.run.blink_cycles = static_cast<unsigned>(number(t.option, t.value(), {1, most_blink_cycles}));
       }},
      {"--budget", "N", Group::run_control,
       format("instructions a start may take to reach its blink\n"
              "pattern, and then each blink cycle afresh (at least 1;\n"
              "default %s), so any --cycles fits. Running out\n"
              "before the pattern is a hang; running out inside it is\n"
              "an incomplete pattern, \"the budget ran out during the\n"
              "blink pattern after K of N cycles\". The budget is\n"
              "checked at block boundaries (a block is the\n"
              "straight-line code the emulator translates at once), so\n"
              "a run may pass it by up to one block",
              grouped(default_budget).c_str()),
       [](Taking& t) {
         t.o.run.budget = number(t.option, t.value(), {1, UINT64_MAX});
         if (t.o.run.budget < 1) throw UsageError("--budget: at least 1 instruction");
       }},
      {"--restart", nullptr, Group::run_control,
       "start a second time at the entry without reloading, and\ncheck that it repeats the first",
       [](Taking& t) { t.o.restart = true; }},
      {"--seed", "N", Group::run_control,
       format("seed for the garbage left in the registers at entry,\n"
              "and in the RAM at power-on (--power-on, --gdb, --jtag)\n"
              "(default %s)",
              grouped(default_seed).c_str()),
       [](Taking& t) { t.o.seed = number(t.option, t.value()); }},
      {"--entry-sp", "VALUE", Group::run_control, "stack pointer at entry instead of garbage",
       [](Taking& t) {
         t.o.entry_sp = static_cast<uint32_t>(number(t.option, t.value(), {0, 0xFFFFFFFF}));
       }},
      {"--watch", "SYMBOL", Group::run_control,
       format("count executions of SYMBOL's first instruction per\n"
              "phase (repeatable; %s is always counted);\n"
              "SYMBOL must name code",
              flasher_profile.image_size),
       [](Taking& t) {
         // A name given twice would get two hooks, and every call would count twice.
         std::string name = t.value();
         std::vector<std::string>& watched = t.o.run.watched;
         if (std::find(watched.begin(), watched.end(), name) == watched.end()) watched.push_back(name);
       }},
      {"--power-on", nullptr, Group::booting,
       "with no ELF: the board powers on with the flash of\n"
       "--flash-in (or erased) and boots it; the report is that\n"
       "boot alone (exit 0 unless it faulted)",
       [](Taking& t) { t.o.power_on = true; }},
      {"--then-power-on", nullptr, Group::booting,
       "after the flasher's run, reset the board (RAM and flash\n"
       "kept, the bus interface, the PIO and the CPU reset) and\n"
       "boot the flash; its report follows",
       [](Taking& t) { t.o.then_power_on = true; }},
      {"--boot-budget", "N", Group::booting,
       format("instructions a boot may run before it is reported as\nstill running (default %s)",
              grouped(default_boot_budget).c_str()),
       [](Taking& t) {
         t.o.boot_budget = number(t.option, t.value(), {1, UINT64_MAX});
       }},
      {"--remapped-flash-base", "ADDR", Group::booting,
       format("the flash's base on a board already remapped, for an\n"
              "ELF loaded into the RAM at 0 (flasher-remapped.elf;\n"
              "default 0x%08x)",
              usual_remapped_flash_base),
       [](Taking& t) {
         uint32_t base = static_cast<uint32_t>(number(t.option, t.value(), {0, 0xFFFFFFFF}));
         if (!remapped_flash_base_fits(base))
           throw UsageError(
               "--remapped-flash-base: a chip select's base, a multiple of 0x00100000 from 0x00100000 "
               "to 0xFFB00000");
         t.o.remapped_flash_base = base;
       }},
      {"--flash-chip", "NAME", Group::flash_chip,
       format("the part on the board: its IDs, units, CFI table and\n"
              "times (default %s; \"help\" lists the parts known)",
              default_flash_chip().name),
       [](Taking& t) {
         std::string name = t.value();
         if (name == "help")
           t.o.list_flash_chips = true;
         else if (!find_flash_chip(name))
           throw UsageError("--flash-chip: unknown part '" + printable(name) +
                            "'; the parts known: " + flash_chip_names() + " (--flash-chip help describes them)");
         else
           t.o.flash_chip = find_flash_chip(name)->name;
       }},
      {"--flash-words", "N", Group::flash_chip,
       format("size in 16-bit words, a multiple of %s from %s\nto %s (default %s)", grouped(flash_words_step).c_str(),
              grouped(least_flash_words).c_str(), grouped(default_flash_words).c_str(),
              grouped(default_flash_words).c_str()),
       [](Taking& t) {
         t.o.flash_words = static_cast<uint32_t>(number(t.option, t.value(), {least_flash_words, default_flash_words}));
       }},
      {"--program-time", "T", Group::flash_chip,
       format("word program busy time: N instructions, or Nus, Nms or\n"
              "Ns of board time at the clock (default the part's\n"
              "typical, %s; 0 is an instant chip)",
              time_text(default_flash_chip().typical.program_ns).c_str()),
       [](Taking& t) { t.o.program_time = t.value(); }},
      {"--erase-time", "T", Group::flash_chip,
       format("chip erase busy time, as --program-time (default the\n"
              "part's typical, %s); sector and block erases take\n"
              "the part's share of it (%s and %s)",
              time_text(default_flash_chip().typical.chip_erase_ns).c_str(),
              time_text(default_flash_chip().typical.sector_erase_ns).c_str(),
              time_text(default_flash_chip().typical.block_erase_ns).c_str()),
       [](Taking& t) { t.o.erase_time = t.value(); }},
      {"--flash-in", "FILE", Group::flash_chip,
       "initial contents, raw little-endian words; words past\nthe file stay erased",
       [](Taking& t) { t.o.flash_in = t.path(); }},
      {"--stream-image", "FILE", Group::flash_chip,
       "with flasher-stream.elf: play the debugger, feeding\n"
       "FILE (raw, up to the whole chip) in chunks at each stop\n"
       "at stream_chunk_ready; the flash is compared with FILE,\n"
       "and --budget bounds each chunk's run afresh",
       [](Taking& t) { t.o.stream_image = t.path(); }},
      {"--fault", "FAULT", Group::flash_chip,
       format("inject a fault (repeatable):\n"
              "  stuck0:WORD:MASK    bits of MASK in word WORD read 0\n"
              "  stuck1:WORD:MASK    bits of MASK in word WORD read 1\n"
              "  ignore-program      programs change nothing\n"
              "  ignore-erase        erases change nothing\n"
              "  busy-forever        no operation ever completes\n"
              "  busy-after-program  every word program stays busy\n"
              "  slow[:FACTOR]       every busy time FACTOR times\n"
              "                      longer (at least 1; default %s)",
              grouped(default_slow_factor).c_str()),
       [](Taking& t) { add_fault(t.o.faults, t.value(), t.stuck_words); }},
      {"--clock", "HZ", Group::board_timing,
       format("the processor clock, for board time (default: the one\n"
              "the flasher's build recorded in the ELF, else\n"
              "%s)",
              grouped(default_clock_hz).c_str()),
       [](Taking& t) {
         t.o.clock_hz = number(t.option, t.value(), {1, longest_clock_hz});
         if (*t.o.clock_hz < 1) throw UsageError("--clock: at least 1 Hz");
       }},
      {"--flash-wait-states", "N", Group::board_timing,
       format("wait states of each flash bus cycle (default %u, as\n"
              "EBI_CSR0's reset value sets them up; a boot image's\n"
              "write to EBI_CSR0 sets them anew)",
              timing::default_flash_wait_states),
       [](Taking& t) {
         t.o.run.flash_wait_states = static_cast<unsigned>(number(t.option, t.value(), {0, most_wait_states}));
       }},
      {"--json", "FILE", Group::outputs, "the summary as JSON", [](Taking& t) { t.o.json = t.path(); }},
      {"--trace", "FILE", Group::outputs,
       "every bus cycle, a line each: time, R or W, byte\n"
       "address, value, and the function at the PC, which is\n"
       "the rest of the line (it may hold spaces, as in\n"
       "\"(anonymous namespace)::unlock()\"): split on the first\n"
       "four fields",
       [](Taking& t) { t.o.trace = t.path(); }},
      {"--vcd", "FILE", Group::outputs,
       format("the LED lines %s as a waveform in board time at\nthe clock", led_line_numbers().c_str()),
       [](Taking& t) { t.o.vcd = t.path(); }},
      {"--vcd-timescale", "T", Group::outputs,
       "the waveform's time unit: 1, 10 or 100 of ns, us, ms\n"
       "or s, as 10us (default 1us: every edge of the flasher,\n"
       "and a sample rate a reader such as sigrok keeps up with)",
       [](Taking& t) {
         std::string text = t.value();
         std::optional<VcdTimescale> timescale = parse_vcd_timescale(text);
         if (!timescale)
           throw UsageError("--vcd-timescale: '" + printable(text) +
                            "' is not 1, 10 or 100 of ns, us, ms or s (as 10us)");
         t.o.vcd_timescale = *timescale;
       }},
      {"--flash-out", "FILE", Group::outputs, "the whole chip as a raw file at the end",
       [](Taking& t) { t.o.flash_out = t.path(); }},
      {"--gdb", "[HOST:]PORT", Group::debugging,
       "serve a debugger over the GDB remote protocol: the CPU\n"
       "halted as after power-on, the RAM holding garbage until\n"
       "the debugger loads it. After a detach the server waits\n"
       "for the next debugger; the report comes at a kill, at\n"
       "monitor shutdown, or at SIGINT or SIGTERM. HOST is\n"
       "127.0.0.1 unless named (:PORT too, as gdbserver takes\n"
       "it), never a broadcast address; a HOST beyond the\n"
       "loopback is warned of. PORT 0 picks a free one, named\n"
       "on the first line of standard error",
       [](Taking& t) { t.o.gdb = listen_address(t.option, t.value(), t.o.gdb); }},
      {"--gdb-once", nullptr, Group::debugging,
       "with --gdb: end, with the report, when the first\ndebugger detaches or goes away, as a script wants",
       [](Taking& t) { t.o.gdb_once = true; }},
      {"--reset-run", "T", Group::debugging,
       "under --gdb, what `monitor reset halt` and `reset init`\n"
       "let the core run from the flash before they halt it;\n"
       "under --jtag, what the core runs from the flash after\n"
       "power-on and each SRST: N instructions, or Nus, Nms or\n"
       "Ns of board time (default 1ms; 0 holds it at the reset\n"
       "vector)",
       [](Taking& t) { t.o.reset_run = t.value(); }},
      {"--jtag", "[HOST:]PORT", Group::debugging,
       "serve the ARM7TDMI's JTAG port to OpenOCD's\n"
       "remote_bitbang adapter: the board comes out of reset at\n"
       "power-on, the RAM holding garbage. After OpenOCD quits\n"
       "or goes away the board stays powered for the next; the\n"
       "report comes at SIGINT or SIGTERM. HOST and PORT as for\n"
       "--gdb, the first line of standard error naming them",
       [](Taking& t) { t.o.jtag = listen_address(t.option, t.value(), t.o.jtag); }},
      {"--jtag-once", nullptr, Group::debugging,
       "with --jtag: end, with the report, when the first\nOpenOCD quits or goes away, as a script wants",
       [](Taking& t) { t.o.jtag_once = true; }},
      {"--timing", nullptr, Group::benchmarking, "print the wall time spent emulating on standard error",
       [](Taking& t) { t.o.timing_to_stderr = true; }},
      {"--loop-hooks", nullptr, Group::benchmarking,
       "count the delay loop with a hook on every iteration\n"
       "instead of from its counter register, and hook every\n"
       "block of the status polls (slower; the same result)",
       [](Taking& t) { t.o.run.hook_every_loop_iteration = true; }},
      {"--bare", nullptr, Group::benchmarking,
       "run with the device models only, no hooks, no clock and\n"
       "no recorder (needs --program-time 0 --erase-time 0; no\n"
       "--restart and no output file); prints the bus-cycle\n"
       "count only",
       [](Taking& t) { t.o.run.bare = true; }},
      {"--help", nullptr, Group::program, "this text", [](Taking& t) { t.o.help = true; }, "-h"},
      {"--version", nullptr, Group::program, "the version of boardsim", [](Taking& t) { t.o.version = true; }},
  };
  return rows;
}

const OptionRow* find_option(const std::string& spelt) {
  for (const OptionRow& row : option_rows())
    if (spelt == row.name || (row.alias && spelt == row.alias)) return &row;
  return nullptr;
}

// "  --cycles N            stop after ...": the name and its value, then the help from column 24,
// on a line of its own under a name too long to leave a blank before it.
constexpr size_t help_column = 24;

std::string help_of(const OptionRow& row) {
  std::string named = std::string("  ") + row.name + (row.value ? std::string(" ") + row.value : "");
  std::string text = named.size() < help_column ? named + std::string(help_column - named.size(), ' ')
                                                : named + "\n" + std::string(help_column, ' ');
  for (char c : row.help) text += c == '\n' ? "\n" + std::string(help_column, ' ') : std::string(1, c);
  return text + "\n";
}

}  // namespace

// The options are grouped by what they set, and every line fits 80 columns.
std::string usage_text() {
  std::string text = format(R"usage(usage: boardsim [options] [--] FLASHER.elf
       boardsim --power-on [--flash-in FILE] [options]
Runs the flasher ELF on an emulated ARMv4T core with models of the flash chip
(at 0) and the PIO (at 0xFFFF0000), and reports what the board would show.
Emulated time is the number of instructions executed; beside it runs board
time, in clock cycles by the ARM7TDMI's instruction timings and the bus's wait
states, shown in ms at the clock. Exit status: 0 the success pattern; 1 the
failure pattern; 2 an error, a hang, an incomplete pattern, a violation, a
fault, an unrecognised pattern (a delay unit of other than %s iterations
among them), a false success (the success pattern while the flash differs
from the image) or a restart that differs.
An option's value follows it as --option VALUE or --option=VALUE; -- ends the
options. Numbers are decimal, or hex after 0x.
)usage",
                            grouped(flasher_profile.delay_unit_iterations).c_str());
  std::optional<Group> group;
  for (const OptionRow& row : option_rows()) {
    if (row.group != group) {
      // A blank line between the introduction and the first group; each heading after that
      // follows the last option of the group before.
      text += std::string(group ? "" : "\n") + heading(row.group) + "\n";
      group = row.group;
    }
    text += help_of(row);
  }
  return text;
}

Options parse_options(int argc, char** argv) {
  Options o;
  StuckWords stuck_words;
  std::vector<Operand> operands;
  std::string last_option;  // as given, with its value: what an operand right after it follows
  bool options_ended = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // "--" ends the options: what follows is the ELF, whatever its name looks like.
    if (options_ended || arg.size() < 2 || arg[0] != '-') {
      operands.push_back({arg, last_option});
      last_option.clear();
      continue;
    }
    if (arg == "--") {
      options_ended = true;
      last_option.clear();
      continue;
    }
    // --option=VALUE is --option VALUE.
    std::optional<std::string> attached;
    if (size_t equals = arg.find('='); arg.rfind("--", 0) == 0 && equals != std::string::npos) {
      attached = arg.substr(equals + 1);
      arg.resize(equals);
    }
    last_option = argv[i];
    const OptionRow* row = find_option(arg);
    if (!row) throw UsageError("unknown option " + printable(arg) + " (see --help)");
    Taking taking(o, stuck_words, arg, attached, i, argc, argv, last_option);
    row->take(taking);
    if (attached) throw UsageError(arg + " takes no value (got '" + printable(*attached) + "')");
  }
  if (o.help || o.version || o.list_flash_chips) return o;
  if (operands.size() > 1)
    throw UsageError("more than one ELF file given: " + operand_list(operands) +
                     "; an option's value is one argument, as --program-time 20us");
  if (!operands.empty()) o.elf = operands.front().text;
  if (o.power_on && !o.elf.empty())
    throw UsageError("--power-on: the board runs its flash, so no ELF (for a boot after the flasher: --then-power-on)");
  if (o.power_on &&
      (o.gdb || o.jtag || o.then_power_on || o.restart || o.run.bare || !o.trace.empty() || !o.vcd.empty()))
    throw UsageError(
        "--power-on: a boot alone, so no --gdb, --jtag, --then-power-on, --restart, --bare, --trace or --vcd");
  if (o.elf.empty() && !o.power_on) throw UsageError("no ELF file given (see --help)");
  if (o.then_power_on && (o.gdb || o.jtag || o.run.bare))
    throw UsageError("--then-power-on: after a plain run, so no --gdb, --jtag or --bare");
  // The texts are checked now, at the fastest clock, where a time is the most cycles; the cycles
  // themselves wait for the clock, which may come from the ELF.
  reset_run_time(o, o.clock_hz.value_or(longest_clock_hz));
  o.run.boot_budget = o.boot_budget;
  FlashTiming checked = flash_timing(o, o.clock_hz.value_or(longest_clock_hz));
  if (o.run.bare && (checked.program || checked.chip_erase || o.restart || !o.trace.empty()))
    throw UsageError("--bare: no clock, so only with --program-time 0 --erase-time 0 and no --restart or --trace");
  for (const auto& [option, path] : o.outputs())
    if (o.run.bare && !path->empty())
      throw UsageError(std::string("--bare: the emulator runs without a recorder, so no ") + option +
                       " (it prints the bus-cycle count only)");
  if (o.gdb && (o.restart || o.run.bare || !o.trace.empty()))
    throw UsageError("--gdb: a debugger's session is one start with the recorder, so no --restart, --bare or --trace");
  if (o.jtag && (o.gdb || o.restart || o.run.bare || !o.trace.empty()))
    throw UsageError(
        "--jtag: a debugger's session is one start with the recorder, so no --gdb, --restart, --bare or --trace");
  if (o.gdb_once && !o.gdb) throw UsageError("--gdb-once: only with --gdb");
  if (o.jtag_once && !o.jtag) throw UsageError("--jtag-once: only with --jtag");
  if (!o.stream_image.empty() && (o.power_on || o.gdb || o.jtag || o.restart || o.run.bare))
    throw UsageError(
        "--stream-image: the simulator feeds the image itself, so no --power-on, --gdb, --jtag, --restart or --bare");
  if (o.run.blink_cycles == 0) throw UsageError("--cycles: at least one blink cycle");
  int to_standard_output = 0;
  for (const auto& [option, path] : o.outputs()) to_standard_output += *path == standard_output;
  if (to_standard_output > 1)
    throw UsageError("only one of --json, --trace, --vcd and --flash-out can be '-', standard output");
  if (o.flash_words % flash_words_step || o.flash_words < least_flash_words)
    throw UsageError("--flash-words: a multiple of " + grouped(flash_words_step) + " " +
                     range_text({least_flash_words, default_flash_words}));
  for (const auto& [option, word] : stuck_words)
    if (word >= o.flash_words)
      throw UsageError(option + ": word " + grouped(word) + " is past the end of the flash (" + grouped(o.flash_words) +
                       " words)");
  return o;
}

}  // namespace boardsim
