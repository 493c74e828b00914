// The cost of a translated block, worked out once: straight-line code that ends in at most one
// branch, whose outcome decides at run time which of the two figures applies.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "timing/bus_timing.hpp"
#include "timing/cycle_model.hpp"

namespace boardsim::timing {

struct CycleTotals {
  uint64_t s = 0, n = 0, i = 0;
  uint64_t clocks = 0;  // with the block's fetches at its code region, its transfers as in RAM

  void add(const InstructionCost& cost, uint64_t cost_clocks);
};

struct BlockCost {
  CycleTotals taken;      // the last instruction executes: a branch there is taken
  CycleTotals not_taken;  // its condition fails (the same as taken when it has none)
  unsigned instructions = 0;
  unsigned data_transfers = 0;  // when every instruction runs; the caller adds each one's region
  // The clocks once each instruction is done, as executed: where an access inside the block
  // falls in board time.
  std::vector<uint64_t> clocks_through;
  // False when some instruction's figure is a bound, not exact: a conditional instruction
  // inside the block whose cost differs by its condition, or a multiply (m depends on a value).
  bool exact = true;
};

// words[0 .. count) run from code_region; their data transfers are priced as on-chip RAM
// accesses, and the caller adds extra_clocks_beyond_ram() for each one that reaches a device.
//
// A conditional instruction before the last cannot be decided here. It is costed as if it
// executes: for the common case, data processing without a register-specified shift, that is
// exact (1S either way); for the others (conditional loads, stores, multiplies, register
// shifts) it is an upper bound, by at most their internal cycles and transfers, and `exact`
// says so. A transfer that is skipped makes no bus cycle, so the caller adds nothing for it.
BlockCost block_cost(const uint32_t* words, size_t count, const BusTiming& timing = {},
                     Region code_region = Region::on_chip_ram);

}  // namespace boardsim::timing
