// A block either holds the head and runs the first iteration itself, or ends just before it and
// may fall into the unhooked block at the head; either way the counter at the head is known then.
#include "emulator/loop_fast_path.hpp"

#include "support/text_format.hpp"

namespace boardsim {

LoopFastPath::LoopFastPath(const ElfImage& elf, const Core& core, uint32_t head, bool hook_every_iteration,
                           const timing::BusTiming& bus)
    : elf_(elf), core_(core), head_(head) {
  if (head != no_pc && !hook_every_iteration) loop_ = recognise_counted_loop(elf, head);
  if (loop_) cost_ = timing::loop_cost(elf, *loop_, bus);
}

std::optional<std::string> LoopFastPath::block_entered(uint32_t block_address, uint32_t size, const BlockClock& clock) {
  const CountedLoop& loop = *loop_;
  if (block_address > loop.head && block_address <= loop.branch) {
    if (running_) return std::nullopt;
    return format("the delay loop at 0x%08x was entered in its middle, at 0x%08x; run with --loop-hooks", loop.head,
                  block_address);
  }
  if (!(block_address < loop.head && loop.head <= block_address + size)) return std::nullopt;
  std::optional<uint32_t> at_head = counter_at_head(elf_, loop, block_address, core_.reg(loop.counter));
  bool holds_head = block_address + size > loop.head;
  uint32_t first_branch = loop.inner ? loop.inner->branch : loop.branch;  // where the loop's first block ends
  if ((holds_head && block_address + size != first_branch + 4) || !at_head)
    return format("cannot follow the delay loop at 0x%08x entered from the block at 0x%08x; run with --loop-hooks",
                  loop.head, block_address);
  counter_at_head_ = *at_head;
  first_iteration_counted_ = holds_head;
  // The entering block's board time up to the head: the loop's own cost counts from there.
  uint32_t index = (loop.head - block_address) / 4;
  const timing::BlockCost* entering = clock.clock().block_cost;
  entry_clocks_ = !entering ? 0 : holds_head ? entering->clocks_through[index - 1] : entering->not_taken.clocks;
  entry_time_ = clock.clock().block_time + (loop.head - block_address) / 4;
  running_ = true;
  return std::nullopt;
}

std::optional<LoopIterations> LoopFastPath::hooked_iteration(uint32_t block_address, uint32_t size,
                                                             uint64_t block_time) const {
  if (head_ - block_address >= size) return std::nullopt;
  return LoopIterations{1, block_time + (head_ - block_address) / 4};
}

LoopFastPath::Exit LoopFastPath::leave(BlockClock& clock) {
  const CountedLoop& loop = *loop_;
  uint32_t value = core_.reg(loop.counter);
  uint32_t iterations = loop.step > 0 ? value - counter_at_head_ : counter_at_head_ - value;
  running_ = false;
  // The first iteration may have been counted with the block that entered the loop. A block
  // that ended at the head by a taken branch elsewhere leaves the counter as it was: none ran.
  uint32_t counted = first_iteration_counted_ ? 1 : 0;
  if (iterations < counted) return {"the delay loop's counter went the wrong way; run with --loop-hooks", {}};
  // The block that entered counted its part of the first iteration too: the whole of the loop
  // runs from its head.
  clock.set_time(entry_time_ + uint64_t{iterations} * loop.body_instructions);
  if (iterations > 0) clock.add_block_cycles(entry_clocks_ + cost_.clocks(iterations));
  return {std::nullopt, {iterations, entry_time_}};
}

}  // namespace boardsim
