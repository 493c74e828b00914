// The board time of the counted delay loop, per iteration: what the emulator adds for the
// iterations it runs unhooked, the same as the blocks' costs add up to when they are hooked.
#pragma once
#include <cstdint>

#include "arm/counted_loop.hpp"
#include "timing/bus_timing.hpp"

namespace boardsim::timing {

struct LoopCost {
  uint64_t clocks_per_iteration = 0;   // an iteration whose back branch is taken
  uint64_t clocks_last_iteration = 0;  // the last one, whose back branch falls through
  // Clocks of n iterations, the last one falling through (0 for none).
  uint64_t clocks(uint64_t n) const { return n ? (n - 1) * clocks_per_iteration + clocks_last_iteration : 0; }
};

// The loop's body makes no data transfers (recognise_counted_loop sees to that); its code runs
// from code_region.
LoopCost loop_cost(const ElfImage& elf, const CountedLoop& loop, const BusTiming& timing = {},
                   Region code_region = Region::on_chip_ram);

}  // namespace boardsim::timing
