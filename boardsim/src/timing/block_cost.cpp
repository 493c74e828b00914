// Both outcomes share every instruction but the last, so they are summed once and then differ
// by the last instruction's cost executed and not.
#include "timing/block_cost.hpp"

namespace boardsim::timing {

void CycleTotals::add(const InstructionCost& cost, uint64_t cost_clocks) {
  s += cost.s();
  n += cost.n();
  i += cost.i();
  clocks += cost_clocks;
}

namespace {

bool condition_changes_cost(const arm::Instruction& w) {
  if (!w.conditional()) return false;
  InstructionCost executed = instruction_cost(w, true), skipped = instruction_cost(w, false);
  return executed.s() != skipped.s() || executed.n() != skipped.n() || executed.i() != skipped.i() ||
         executed.data.count() != skipped.data.count();
}

}  // namespace

BlockCost block_cost(const uint32_t* words, size_t count, const BusTiming& timing, Region code_region) {
  BlockCost block;
  block.instructions = static_cast<unsigned>(count);
  if (count == 0) return block;
  auto clocks = [&](const InstructionCost& cost) {
    return instruction_clocks(cost, timing, code_region, Region::on_chip_ram);
  };
  CycleTotals shared;
  block.clocks_through.reserve(count);
  for (size_t k = 0; k + 1 < count; ++k) {
    arm::Instruction w = arm::decode(words[k]);
    InstructionCost cost = instruction_cost(w, true);
    shared.add(cost, clocks(cost));
    block.clocks_through.push_back(shared.clocks);
    block.data_transfers += cost.data.count();
    if (condition_changes_cost(w) || cost_depends_on_registers(w)) block.exact = false;
  }
  arm::Instruction last = arm::decode(words[count - 1]);
  if (cost_depends_on_registers(last)) block.exact = false;
  InstructionCost executed = instruction_cost(last, true);
  block.taken = shared;
  block.taken.add(executed, clocks(executed));
  block.clocks_through.push_back(block.taken.clocks);
  block.data_transfers += executed.data.count();
  InstructionCost skipped = last.conditional() ? instruction_cost(last, false) : executed;
  block.not_taken = shared;
  block.not_taken.add(skipped, clocks(skipped));
  return block;
}

}  // namespace boardsim::timing
