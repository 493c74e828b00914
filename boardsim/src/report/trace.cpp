// One printf a bus cycle, into the trace file's large buffer.
#include "report/trace.hpp"

#include <cinttypes>

namespace boardsim {

void TraceWriter::bus_cycle(const BusCycle& c) {
  std::fprintf(file_, "%" PRIu64 " %c 0x%08x 0x%0*x %s\n", c.time, c.write ? 'W' : 'R', c.address,
               static_cast<int>(2 * c.size), c.value, function_at_(c.pc).c_str());
}

}  // namespace boardsim
