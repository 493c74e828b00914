// What a memory cycle costs in clocks, by the region it reaches: the on-chip RAM answers at
// once, the flash on the external bus after its wait states and in 16-bit halves, the
// peripherals through the bridge to their own bus.
#pragma once
#include <cstdint>

#include "board/board_map.hpp"
#include "timing/cycle_model.hpp"

namespace boardsim::timing {

enum class Region { on_chip_ram, flash, peripheral };

// The figures are the board map's (board/board_map.hpp), where every region's bus width and
// wait states are set down once.
using boardsim::default_flash_wait_states;
using boardsim::flash_bus_bytes;
using boardsim::peripheral_bus_wait_states;

struct BusTiming {
  unsigned flash_wait_states = default_flash_wait_states;
  unsigned peripheral_wait_states = peripheral_bus_wait_states;
};

// The wait states of the map's flash and peripheral regions.
BusTiming bus_timing(const BoardMap& map);

// Clocks of one N or S cycle of the given size: each bus transfer takes one clock and the
// region's wait states, and a region narrower than the access takes it in several transfers
// (a 32-bit access to the 16-bit flash: two).
unsigned access_clocks(const BusTiming& timing, Region region, unsigned bytes);

// What the same access costs beyond one at zero wait states in on-chip RAM: the part that a
// device's bus cycle adds to a cost worked out for RAM.
unsigned extra_clocks_beyond_ram(const BusTiming& timing, Region region, unsigned bytes);

// The clocks of an instruction whose code runs from code_region and whose transfers reach
// data_region.
uint64_t instruction_clocks(const InstructionCost& cost, const BusTiming& timing, Region code_region,
                            Region data_region);

}  // namespace boardsim::timing
