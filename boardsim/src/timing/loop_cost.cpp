// The inner spin runs its count K every iteration: K - 1 times its branch is taken, once not.
#include "timing/loop_cost.hpp"

#include "timing/cycle_model.hpp"

namespace boardsim::timing {

// Prices the body once as straight runs of words, then adds the back branch both ways, so the two
// results differ only by that branch.
LoopCost loop_cost(const ElfImage& elf, const CountedLoop& loop, const BusTiming& timing, Region code_region) {
  auto clocks = [&](uint32_t address, bool executes) {
    return instruction_clocks(instruction_cost(*code_word(elf, address), executes), timing, code_region, code_region);
  };
  auto straight = [&](uint32_t from, uint32_t to) {
    uint64_t sum = 0;
    // The word at to is left out, so the caller can price a branch there as taken or not.
    for (uint32_t a = from; a < to; a += 4) sum += clocks(a, true);
    return sum;
  };
  uint64_t body = 0;
  if (!loop.inner) {
    body = straight(loop.head, loop.branch);
  } else {
    const InnerSpin& inner = *loop.inner;
    uint64_t k = inner.count;
    // A spin of SUBS and BNE in on-chip RAM with k = 5 adds 5 * 1 + 4 * 3 + 1 = 18 clocks; k must
    // be at least 1, or k - 1 wraps.
    body = straight(loop.head, inner.head) + straight(inner.branch + 4, loop.branch) +
           k * straight(inner.head, inner.branch) + (k - 1) * clocks(inner.branch, true) + clocks(inner.branch, false);
  }
  return {body + clocks(loop.branch, true), body + clocks(loop.branch, false)};
}

}  // namespace boardsim::timing
