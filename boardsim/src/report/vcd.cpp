// Levels follow PIO_SODR and PIO_CODR; a line reads 'x' until a write first sets its level. Where
// a record's list of writes was cut, a comment in the dump says how many were left out.
#include "report/vcd.hpp"

#include <utility>

#include "board/pio_registers.hpp"
#include "support/text_format.hpp"

namespace boardsim {
namespace {

// Clock cycles to whole units of the timescale, rounded: exact to the unit for any clock up to
// 1 GHz.
uint64_t units(uint64_t cycles, uint64_t clock_hz, VcdTimescale timescale) {
  unsigned __int128 scale = static_cast<unsigned __int128>(clock_hz) * timescale.nanoseconds;
  unsigned __int128 n = (static_cast<unsigned __int128>(cycles) * 1'000'000'000 + scale / 2) / scale;
  return n > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(n);
}

// Writes each time stamp once: edges closer than a unit land on the same one.
class Stamps {
 public:
  Stamps(std::ostream& out, uint64_t clock_hz, VcdTimescale timescale)
      : out_(out), clock_hz_(clock_hz), timescale_(timescale) {}
  void at(uint64_t cycles) {
    uint64_t time = units(cycles, clock_hz_, timescale_);
    if (time == last_) return;
    out_ << "#" << time << "\n";
    last_ = time;
  }

 private:
  std::ostream& out_;
  uint64_t clock_hz_;
  VcdTimescale timescale_;
  uint64_t last_ = 0;  // the dump opens at #0
};

void write_change(std::ostream& out, Stamps& stamps, const PioWrite& write, const FlasherProfile& profile) {
  if (write.offset != pio_sodr && write.offset != pio_codr) return;
  stamps.at(write.cycles);
  for (const LedLine& line : profile.led_lines)
    if (write.value & line.bit) out << (write.offset == pio_sodr ? '1' : '0') << line.vcd_id << "\n";
}

constexpr std::pair<const char*, uint64_t> timescale_units[] = {
    {"ns", 1}, {"us", 1'000}, {"ms", 1'000'000}, {"s", 1'000'000'000}};

}  // namespace

std::string VcdTimescale::text() const {
  for (const auto& [unit, ns] : timescale_units)
    for (uint64_t factor : {1, 10, 100})
      if (ns * factor == nanoseconds) return std::to_string(factor) + " " + unit;
  return std::to_string(nanoseconds) + " ns";
}

std::optional<VcdTimescale> parse_vcd_timescale(const std::string& text) {
  for (const char* factor : {"1", "10", "100"})
    for (const auto& [unit, ns] : timescale_units)
      if (text == std::string(factor) + unit) return VcdTimescale{std::stoull(factor) * ns};
  return std::nullopt;
}

void write_vcd(std::ostream& out, const std::vector<const RunRecord*>& runs, const FlasherProfile& profile,
               uint64_t clock_hz, VcdTimescale timescale) {
  if (clock_hz == 0) clock_hz = 1;
  out << "$comment boardsim: the LED lines of the PIO in board time, " << timescale.text() << " a unit at "
      << grouped(clock_hz) << " Hz $end\n"
      << "$timescale " << timescale.text() << " $end\n$scope module board $end\n";
  for (const LedLine& line : profile.led_lines) out << "$var wire 1 " << line.vcd_id << " " << line.name << " $end\n";
  out << "$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n";
  for (const LedLine& line : profile.led_lines) out << "x" << line.vcd_id << "\n";
  out << "$end\n";
  Stamps stamps(out, clock_hz, timescale);
  uint64_t end_cycles = 0;
  for (const RunRecord* run : runs) {
    for (const PioWrite& write : run->pio_writes.first()) write_change(out, stamps, write, profile);
    if (run->pio_writes.cut()) out << "$comment " << run->pio_writes.dropped() << " PIO writes left out here $end\n";
    for (const PioWrite& write : run->pio_writes.last()) write_change(out, stamps, write, profile);
    end_cycles = run->end_cycles;
  }
  stamps.at(end_cycles);
}

}  // namespace boardsim
