// Only data processing and branches may make up the loop: anything else disqualifies it, and the
// simulator then hooks every iteration instead; so every test here errs on the side of refusing.
#include "arm/counted_loop.hpp"

#include "arm/instruction.hpp"

namespace boardsim {
namespace {

constexpr unsigned longest_body = 16;         // instructions of a plain loop
constexpr unsigned longest_nested_body = 32;  // both loops together
constexpr unsigned condition_not_equal = 0x1;

// ADD Rc, Rc, #1 or SUB Rc, Rc, #1, flags or not: the step, or 0.
int counter_step(const arm::Instruction& i) {
  if (!i.is_data_processing() || !i.immediate || i.conditional()) return 0;
  if (i.rd != i.rn || i.immediate_value() != 1) return 0;
  return i.op == arm::DataOp::ADD ? 1 : i.op == arm::DataOp::SUB ? -1 : 0;
}

// Unconditional data processing that leaves the PC alone: what a body holds besides its branches.
bool is_straight(const arm::Instruction& i) { return i.is_data_processing() && !i.conditional() && !i.writes_pc(); }

bool is_plain_branch(const arm::Instruction& i) { return i.kind == arm::Kind::branch && !i.link; }

arm::Instruction at(const ElfImage& elf, uint32_t address) { return arm::decode(*code_word(elf, address)); }

// A direct branch, other than the loop's own, into the body from its head to its end.
bool branches_into(const ElfImage& elf, const CountedLoop& loop) {
  for (const CodeRange& code : elf.code)
    for (size_t i = 0; i < code.words.size(); ++i) {
      uint32_t address = code.address + static_cast<uint32_t>(4 * i);
      arm::Instruction w = arm::decode(code.words[i]);
      if (address == loop.branch || (loop.inner && address == loop.inner->branch)) continue;
      if (w.kind != arm::Kind::branch) continue;
      uint32_t target = w.branch_target(address);
      if (target >= loop.head && target <= loop.branch) return true;
    }
  return false;
}

std::optional<CountedLoop> plain_loop(const ElfImage& elf, uint32_t head) {
  CountedLoop loop;
  loop.head = head;
  bool counter_found = false;
  for (unsigned i = 0; i < longest_body; ++i) {
    uint32_t address = head + 4 * i;
    std::optional<uint32_t> word = code_word(elf, address);
    if (!word) return std::nullopt;
    arm::Instruction w = arm::decode(*word);
    if (w.kind == arm::Kind::branch) {
      if (w.link || !w.conditional() || w.branch_target(address) != head || !counter_found) return std::nullopt;
      loop.branch = address;
      loop.body_instructions = i + 1;
      break;
    }
    if (!is_straight(w)) return std::nullopt;
    if (int step = counter_step(w); step && !counter_found) {
      loop.counter = w.rd;
      loop.step = step;
      counter_found = true;
      continue;
    }
    if (counter_found && w.writes_register(loop.counter)) return std::nullopt;
  }
  if (!loop.branch || loop.counter >= 14) return std::nullopt;  // not LR (a call would change it) nor PC
  // A second writer of the counter before the step would have been taken for a body instruction.
  for (uint32_t address = head; address < loop.branch; address += 4) {
    arm::Instruction w = at(elf, address);
    if (w.writes_register(loop.counter) && !counter_step(w)) return std::nullopt;
  }
  return loop;
}

// The two branches that close the loops, the inner one first.
bool find_branches(const ElfImage& elf, CountedLoop& loop) {
  InnerSpin inner;
  for (unsigned k = 0; k < longest_nested_body; ++k) {
    uint32_t address = loop.head + 4 * k;
    std::optional<uint32_t> word = code_word(elf, address);
    if (!word) return false;
    arm::Instruction w = arm::decode(*word);
    if (is_straight(w)) continue;
    if (!is_plain_branch(w)) return false;
    uint32_t target = w.branch_target(address);
    if (!inner.branch) {
      if (w.condition != condition_not_equal || target <= loop.head || target >= address) return false;
      inner.head = target;
      inner.branch = address;
      continue;
    }
    if (!w.conditional() || target != loop.head) return false;
    loop.branch = address;
    loop.inner = inner;
    return true;
  }
  return false;
}

unsigned writers(const ElfImage& elf, uint32_t from, uint32_t to, unsigned reg) {
  unsigned count = 0;
  for (uint32_t a = from; a < to; a += 4) count += at(elf, a).writes_register(reg);
  return count;
}

// The inner counter and its count: the SUBS that sets the inner branch's flags, and the one MOV
// of an immediate into its register before the inner loop.
bool find_inner_counter(const ElfImage& elf, CountedLoop& loop) {
  InnerSpin& inner = *loop.inner;
  constexpr unsigned none = 16;
  unsigned counter = none;
  for (uint32_t a = inner.head; a < inner.branch; a += 4) {
    arm::Instruction w = at(elf, a);
    if (w.sets_flags) counter = counter_step(w) == -1 ? w.rd : none;
  }
  if (counter >= 13) return false;  // none, SP, LR or PC
  if (writers(elf, inner.head, inner.branch, counter) != 1) return false;
  std::optional<uint32_t> count;
  for (uint32_t a = loop.head; a < inner.head; a += 4) {
    arm::Instruction w = at(elf, a);
    if (!w.writes_register(counter)) continue;
    if (count || w.op != arm::DataOp::MOV || !w.immediate) return false;
    count = w.immediate_value();
  }
  if (writers(elf, inner.branch + 4, loop.branch, counter)) return false;  // harmless, but not the shape
  if (!count || *count == 0) return false;  // from 0, SUBS would wrap and spin 2^32 times
  inner.counter = counter;
  inner.count = *count;
  return true;
}

// The outer counter: stepped once, after the inner loop, and written nowhere else in the body.
bool find_outer_counter(const ElfImage& elf, CountedLoop& loop) {
  std::optional<unsigned> counter;
  for (uint32_t a = loop.inner->branch + 4; a < loop.branch && !counter; a += 4) {
    arm::Instruction w = at(elf, a);
    if (int step = counter_step(w); step && w.rd != loop.inner->counter) {
      counter = w.rd;
      loop.step = step;
    }
  }
  if (!counter || *counter >= 14) return false;  // not LR (a call would change it) nor PC
  if (writers(elf, loop.head, loop.branch, *counter) != 1) return false;
  loop.counter = *counter;
  return true;
}

std::optional<CountedLoop> nested_loop(const ElfImage& elf, uint32_t head) {
  CountedLoop loop;
  loop.head = head;
  if (!find_branches(elf, loop) || !find_inner_counter(elf, loop) || !find_outer_counter(elf, loop))
    return std::nullopt;
  const InnerSpin& inner = *loop.inner;
  uint32_t outside = (inner.head - head) / 4 + (loop.branch - inner.branch - 4) / 4;
  uint32_t spin = (inner.branch - inner.head) / 4 + 1;  // with its branch
  loop.body_instructions = outside + 1 + inner.count * spin;
  return loop;
}

}  // namespace

std::optional<uint32_t> code_word(const ElfImage& elf, uint32_t address) {
  if (address % 4) return std::nullopt;
  for (const CodeRange& code : elf.code)
    if (address >= code.address && (address - code.address) / 4 < code.words.size())
      return code.words[(address - code.address) / 4];
  return std::nullopt;
}

std::vector<uint32_t> CountedLoop::block_starts() const {
  if (!inner) return {head};
  return {head, inner->head, inner->branch + 4};
}

std::optional<CountedLoop> recognise_counted_loop(const ElfImage& elf, uint32_t head) {
  std::optional<CountedLoop> loop = plain_loop(elf, head);
  if (!loop) loop = nested_loop(elf, head);
  if (!loop || branches_into(elf, *loop)) return std::nullopt;
  return loop;
}

std::optional<uint32_t> counter_at_head(const ElfImage& elf, const CountedLoop& loop, uint32_t start,
                                        uint32_t value_at_start) {
  uint32_t value = value_at_start;
  for (uint32_t address = start; address < loop.head; address += 4) {
    std::optional<uint32_t> word = code_word(elf, address);
    if (!word) return std::nullopt;
    arm::Instruction w = arm::decode(*word);
    if (w.kind == arm::Kind::branch) {
      if (w.link) return std::nullopt;
      continue;  // taken, it leaves before the head; not taken, it changes nothing
    }
    if (!w.writes_register(loop.counter)) {
      // Only data processing and transfers are known to leave the counter alone here.
      if (w.is_data_processing() || w.kind == arm::Kind::single_transfer) continue;
      return std::nullopt;
    }
    bool mov_immediate = w.is_data_processing() && w.op == arm::DataOp::MOV && w.immediate && !w.conditional();
    if (!mov_immediate) return std::nullopt;
    value = w.immediate_value();
  }
  return value;
}

}  // namespace boardsim
