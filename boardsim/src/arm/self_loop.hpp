// A block that branches back to its own start and touches nothing but registers: if one pass
// leaves the registers it writes (and the flags) as they were, every pass will, and the program
// never leaves it. The emulator compares them pass by pass; this says which to compare.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>

namespace boardsim::arm {

struct SelfLoop {
  uint16_t written = 0;  // bit r: r0-r14 may be written by a pass
  bool flags = false;    // a pass may write the CPSR
};

// words: the block's instructions from address on. nullopt unless the last one is a branch (no
// link) to address and the others are data processing, multiplies or PSR transfers that leave
// the PC alone: no memory access, no exception, nothing a device or the outside could change.
std::optional<SelfLoop> self_loop(const uint32_t* words, size_t count, uint32_t address);

}  // namespace boardsim::arm
