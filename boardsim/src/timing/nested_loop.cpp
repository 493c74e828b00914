// Anything outside the shape disqualifies the loop, and the simulator then hooks its blocks
// instead; so every test here errs on the side of refusing.
#include "timing/nested_loop.hpp"

#include "timing/cycle_model.hpp"
#include "timing/instruction_class.hpp"

namespace boardsim::timing {
namespace {

constexpr unsigned longest_body = 32;  // instructions, both loops together
constexpr unsigned not_equal = 0x1;
constexpr unsigned opcode_sub = 0x2, opcode_add = 0x4, opcode_mov = 0xD;

std::optional<uint32_t> word_at(const std::vector<CodeSpan>& code, uint32_t address) {
  if (address % 4) return std::nullopt;
  for (const CodeSpan& span : code)
    if (address >= span.address && (address - span.address) / 4 < span.count)
      return span.words[(address - span.address) / 4];
  return std::nullopt;
}

bool is_plain_branch(uint32_t w) { return classify(w) == InstructionClass::branch && !branch_links(w); }

// Unconditional data processing that leaves the PC alone: what both bodies may hold.
bool is_straight(uint32_t w) {
  return classify(w) == InstructionClass::data_processing && condition_field(w) == always_condition &&
         !(writes_destination(w) && rd_field(w) == pc_register);
}

bool writes(uint32_t w, unsigned reg) { return writes_destination(w) && rd_field(w) == reg; }

bool immediate_step(uint32_t w, unsigned opcode) {
  return has_immediate_operand(w) && data_opcode(w) == opcode && rd_field(w) == rn_field(w) &&
         immediate_operand(w) == 1;
}

// ADD Rc, Rc, #1 or SUB Rc, Rc, #1, flags or not: the step, or 0.
int counter_step(uint32_t w) {
  if (immediate_step(w, opcode_add)) return 1;
  if (immediate_step(w, opcode_sub)) return -1;
  return 0;
}

bool is_mov_immediate(uint32_t w) { return has_immediate_operand(w) && data_opcode(w) == opcode_mov; }

struct Layout {
  uint32_t head, inner_head, inner_branch, branch;
};

// The two branches that close the loops, the inner one first.
std::optional<Layout> find_layout(const std::vector<CodeSpan>& code, uint32_t head) {
  Layout layout{head, 0, 0, 0};
  for (unsigned k = 0; k < longest_body; ++k) {
    uint32_t address = head + 4 * k;
    std::optional<uint32_t> w = word_at(code, address);
    if (!w) return std::nullopt;
    if (is_straight(*w)) continue;
    if (!is_plain_branch(*w)) return std::nullopt;
    uint32_t target = branch_target(address, *w);
    if (!layout.inner_branch) {
      if (condition_field(*w) != not_equal || target <= head || target >= address) return std::nullopt;
      layout.inner_head = target;
      layout.inner_branch = address;
      continue;
    }
    if (condition_field(*w) == always_condition || target != head) return std::nullopt;
    layout.branch = address;
    return layout;
  }
  return std::nullopt;
}

// The inner counter and its count: the SUBS that sets the inner branch's flags, and the one MOV
// of an immediate into its register before the inner loop.
bool find_inner_counter(const std::vector<CodeSpan>& code, const Layout& layout, NestedLoop& loop) {
  constexpr unsigned none = 16;
  unsigned counter = none;
  for (uint32_t a = layout.inner_head; a < layout.inner_branch; a += 4) {
    uint32_t w = *word_at(code, a);
    if (sets_flags(w)) counter = immediate_step(w, opcode_sub) ? rd_field(w) : none;
  }
  if (counter >= 13) return false;  // none, SP, LR or PC
  unsigned writers = 0;
  for (uint32_t a = layout.inner_head; a < layout.inner_branch; a += 4)
    if (writes(*word_at(code, a), counter)) ++writers;
  if (writers != 1) return false;
  std::optional<uint32_t> count;
  for (uint32_t a = layout.head; a < layout.inner_head; a += 4) {
    uint32_t w = *word_at(code, a);
    if (!writes(w, counter)) continue;
    if (count || !is_mov_immediate(w)) return false;
    count = immediate_operand(w);
  }
  for (uint32_t a = layout.inner_branch + 4; a < layout.branch; a += 4)
    if (writes(*word_at(code, a), counter)) return false;  // harmless, but not the shape
  if (!count || *count == 0) return false;  // from 0, SUBS would wrap and spin 2^32 times
  loop.inner_counter = counter;
  loop.inner_count = *count;
  return true;
}

// The outer counter: stepped once, after the inner loop, and written nowhere else in the body.
bool find_outer_counter(const std::vector<CodeSpan>& code, const Layout& layout, NestedLoop& loop) {
  std::optional<unsigned> counter;
  for (uint32_t a = layout.inner_branch + 4; a < layout.branch; a += 4) {
    uint32_t w = *word_at(code, a);
    if (int step = counter_step(w); step && !counter && rd_field(w) != loop.inner_counter) {
      counter = rd_field(w);
      loop.step = step;
    }
  }
  if (!counter || *counter >= 14) return false;  // not LR (a call would change it) nor PC
  unsigned writers = 0;
  for (uint32_t a = layout.head; a < layout.branch; a += 4)
    if (writes(*word_at(code, a), *counter)) ++writers;
  if (writers != 1) return false;
  loop.counter = *counter;
  return true;
}

// A direct branch other than the two back branches that lands inside the body.
bool branched_into(const std::vector<CodeSpan>& code, const Layout& layout) {
  for (const CodeSpan& span : code)
    for (size_t k = 0; k < span.count; ++k) {
      uint32_t address = span.address + static_cast<uint32_t>(4 * k), w = span.words[k];
      if (address == layout.inner_branch || address == layout.branch) continue;
      if (classify(w) != InstructionClass::branch) continue;
      uint32_t target = branch_target(address, w);
      if (target >= layout.head && target <= layout.branch) return true;
    }
  return false;
}

void count_cost(const std::vector<CodeSpan>& code, const Layout& layout, const BusTiming& timing,
                Region code_region, NestedLoop& loop) {
  auto run = [&](uint32_t from, uint32_t to, uint64_t& instructions, uint64_t& clocks) {
    for (uint32_t a = from; a < to; a += 4) {
      ++instructions;
      clocks += instruction_clocks(instruction_cost(*word_at(code, a), true), timing, code_region, code_region);
    }
  };
  auto branch_clocks = [&](uint32_t address, bool taken) {
    return instruction_clocks(instruction_cost(*word_at(code, address), taken), timing, code_region, code_region);
  };
  uint64_t outside = 0, outside_clocks = 0, inner = 0, inner_clocks = 0;
  run(layout.head, layout.inner_head, outside, outside_clocks);
  run(layout.inner_branch + 4, layout.branch, outside, outside_clocks);
  run(layout.inner_head, layout.inner_branch, inner, inner_clocks);
  uint64_t k = loop.inner_count;
  uint64_t spins = k * inner_clocks + (k - 1) * branch_clocks(layout.inner_branch, true) +
                   branch_clocks(layout.inner_branch, false);
  loop.instructions_per_iteration = outside + 1 + k * (inner + 1);  // + both branches
  loop.clocks_per_iteration = outside_clocks + spins + branch_clocks(layout.branch, true);
  loop.clocks_last_iteration = outside_clocks + spins + branch_clocks(layout.branch, false);
}

}  // namespace

std::optional<NestedLoop> recognise_nested_loop(const std::vector<CodeSpan>& code, uint32_t head,
                                                const BusTiming& timing, Region code_region) {
  std::optional<Layout> layout = find_layout(code, head);
  if (!layout) return std::nullopt;
  NestedLoop loop;
  loop.head = layout->head;
  loop.inner_head = layout->inner_head;
  loop.inner_branch = layout->inner_branch;
  loop.branch = layout->branch;
  if (!find_inner_counter(code, *layout, loop) || !find_outer_counter(code, *layout, loop)) return std::nullopt;
  if (branched_into(code, *layout)) return std::nullopt;
  count_cost(code, *layout, timing, code_region, loop);
  return loop;
}

}  // namespace boardsim::timing
