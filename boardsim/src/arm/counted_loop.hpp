// The delay loop runs with no hook inside it. It is recognised in the code first: a straight
// block of register-only instructions back to its head, with one counter stepped by one. Its
// iterations then follow exactly from the counter's value on the way in and on the way out.
#pragma once
#include <cstdint>
#include <optional>

#include "elf/elf_image.hpp"

namespace boardsim {

struct CountedLoop {
  uint32_t head = 0;          // first instruction of the body; the back branch's target
  uint32_t branch = 0;        // the conditional branch back to the head, last of the body
  unsigned counter = 0;       // register number
  int step = 1;               // +1 or -1 per iteration
  uint32_t body_instructions = 0;
};

// The loop at head, if its code has exactly that shape and no direct branch in the code but its
// own lands inside it.
std::optional<CountedLoop> recognise_counted_loop(const ElfImage& elf, uint32_t head);

// The counter's value on reaching the head, for a block that starts at start (before the head)
// with the counter holding value_at_start: nullopt if an instruction on the way may change the
// counter other than by moving an immediate into it.
std::optional<uint32_t> counter_at_head(const ElfImage& elf, const CountedLoop& loop, uint32_t start,
                                        uint32_t value_at_start);

}  // namespace boardsim
