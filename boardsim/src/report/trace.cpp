// The function name is looked up once per PC change: a poll names the same one many times over.
#include "report/trace.hpp"

#include <cinttypes>

namespace boardsim {

void TraceWriter::bus_cycle(const BusCycle& c) {
  if (c.pc != last_pc_) {
    last_pc_ = c.pc;
    last_function_ = elf_.function_at(c.pc);
  }
  std::fprintf(file_, "%" PRIu64 " %c 0x%08x 0x%0*x %s\n", c.time, c.write ? 'W' : 'R', c.address,
               static_cast<int>(2 * c.size), c.value, last_function_.c_str());
}

}  // namespace boardsim
