// Levels follow PIO_SODR and PIO_CODR; a line reads 'x' until a write first sets its level. Where
// a record's list of writes was cut, a comment in the dump says how many were left out.
#include "report/vcd.hpp"

#include "board/pio_registers.hpp"
#include "support/text_format.hpp"

namespace boardsim {
namespace {

// Clock cycles to whole ns, rounded: exact enough for any clock up to 1 GHz.
uint64_t nanoseconds(uint64_t cycles, uint64_t clock_hz) {
  unsigned __int128 ns = (static_cast<unsigned __int128>(cycles) * 1'000'000'000 + clock_hz / 2) / clock_hz;
  return ns > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(ns);
}

void write_change(std::ostream& out, const PioWrite& write, const FlasherProfile& profile, uint64_t clock_hz) {
  if (write.offset != pio_sodr && write.offset != pio_codr) return;
  out << "#" << nanoseconds(write.cycles, clock_hz) << "\n";
  for (const LedLine& line : profile.led_lines)
    if (write.value & line.bit) out << (write.offset == pio_sodr ? '1' : '0') << line.vcd_id << "\n";
}

}  // namespace

void write_vcd(std::ostream& out, const std::vector<const RunRecord*>& runs, const FlasherProfile& profile,
               uint64_t clock_hz) {
  if (clock_hz == 0) clock_hz = 1;
  out << "$comment boardsim: the LED lines of the PIO in board time, 1 ns a unit at " << grouped(clock_hz)
      << " Hz $end\n"
      << "$timescale 1 ns $end\n$scope module board $end\n";
  for (const LedLine& line : profile.led_lines) out << "$var wire 1 " << line.vcd_id << " " << line.name << " $end\n";
  out << "$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n";
  for (const LedLine& line : profile.led_lines) out << "x" << line.vcd_id << "\n";
  out << "$end\n";
  uint64_t end_time = 0;
  for (const RunRecord* run : runs) {
    for (const PioWrite& write : run->pio_writes.first()) write_change(out, write, profile, clock_hz);
    if (run->pio_writes.cut()) out << "$comment " << run->pio_writes.dropped() << " PIO writes left out here $end\n";
    for (const PioWrite& write : run->pio_writes.last()) write_change(out, write, profile, clock_hz);
    end_time = run->end_cycles;
  }
  out << "#" << nanoseconds(end_time, clock_hz) << "\n";
}

}  // namespace boardsim
