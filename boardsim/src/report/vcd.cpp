// Levels follow PIO_SODR and PIO_CODR; a line reads 'x' until a write first sets its level.
#include "report/vcd.hpp"

namespace boardsim {
namespace {

struct Line {
  uint32_t bit;
  char id;
  const char* name;
};
constexpr Line led_lines[] = {{1u << 1, 'a', "pio_line1"}, {1u << 2, 'b', "pio_line2"}, {1u << 4, 'c', "pio_line4"}};

}  // namespace

void write_vcd(std::ostream& out, const std::vector<PioWrite>& writes, uint64_t end_time) {
  out << "$comment boardsim: the LED lines of the PIO; one time unit is one instruction $end\n"
      << "$timescale 1 ns $end\n$scope module board $end\n";
  for (const Line& line : led_lines) out << "$var wire 1 " << line.id << " " << line.name << " $end\n";
  out << "$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n";
  for (const Line& line : led_lines) out << "x" << line.id << "\n";
  out << "$end\n";
  for (const PioWrite& write : writes) {
    if (write.offset != pio_sodr && write.offset != pio_codr) continue;
    out << "#" << write.time << "\n";
    for (const Line& line : led_lines)
      if (write.value & line.bit) out << (write.offset == pio_sodr ? '1' : '0') << line.id << "\n";
  }
  out << "#" << end_time << "\n";
}

}  // namespace boardsim
