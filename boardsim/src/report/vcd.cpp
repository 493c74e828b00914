// Levels follow PIO_SODR and PIO_CODR; a line reads 'x' until a write first sets its level. Where
// a record's list of writes was cut, a comment in the dump says how many were left out.
#include "report/vcd.hpp"

namespace boardsim {
namespace {

void write_change(std::ostream& out, const PioWrite& write, const FlasherProfile& profile) {
  if (write.offset != pio_sodr && write.offset != pio_codr) return;
  out << "#" << write.time << "\n";
  for (const LedLine& line : profile.led_lines)
    if (write.value & line.bit) out << (write.offset == pio_sodr ? '1' : '0') << line.vcd_id << "\n";
}

}  // namespace

void write_vcd(std::ostream& out, const std::vector<const RunRecord*>& runs, const FlasherProfile& profile) {
  out << "$comment boardsim: the LED lines of the PIO; one time unit is one instruction $end\n"
      << "$timescale 1 ns $end\n$scope module board $end\n";
  for (const LedLine& line : profile.led_lines) out << "$var wire 1 " << line.vcd_id << " " << line.name << " $end\n";
  out << "$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n";
  for (const LedLine& line : profile.led_lines) out << "x" << line.vcd_id << "\n";
  out << "$end\n";
  uint64_t end_time = 0;
  for (const RunRecord* run : runs) {
    for (const PioWrite& write : run->pio_writes.first()) write_change(out, write, profile);
    if (run->pio_writes.cut())
      out << "$comment " << run->pio_writes.dropped() << " PIO writes left out here $end\n";
    for (const PioWrite& write : run->pio_writes.last()) write_change(out, write, profile);
    end_time = run->end_time;
  }
  out << "#" << end_time << "\n";
}

}  // namespace boardsim
