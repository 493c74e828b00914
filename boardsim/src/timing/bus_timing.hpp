// What a memory cycle costs in clocks, by the region it reaches: the on-chip RAM answers at
// once, the flash on the external bus after its wait states and in 16-bit halves, the
// peripherals through the bridge to their own bus.
#pragma once
#include <cstdint>

#include "timing/cycle_model.hpp"

namespace boardsim::timing {

enum class Region { on_chip_ram, flash, peripheral };

// The flash's wait states as a reset leaves them: the flash answers on chip select 0, whose
// reset value (EBI_CSR0 = 0x0000203D, devices/ebi_model.hpp) has WSE set and NWS = 7, and with
// WSE set the bus inserts NWS + 1 = 8 wait states. A boot image may set others; the sample image
// writes 0x0100203D, which moves the flash's base and keeps the same 8.
constexpr unsigned default_flash_wait_states = 8;
constexpr unsigned flash_bus_bytes = 2;

// The peripherals sit behind the bridge to the peripheral bus, one clock more than the core's
// own bus. No figure of the instruction timings gives it; it is this model's one assumption.
constexpr unsigned peripheral_bus_wait_states = 1;

struct BusTiming {
  unsigned flash_wait_states = default_flash_wait_states;
  unsigned peripheral_wait_states = peripheral_bus_wait_states;
};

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
