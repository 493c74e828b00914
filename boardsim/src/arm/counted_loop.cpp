// Only data processing and branches may make up the loop: anything else disqualifies it, and the
// simulator then hooks every iteration instead.
#include "arm/counted_loop.hpp"

#include "arm/instruction.hpp"

namespace boardsim {
namespace {

std::optional<uint32_t> word_at(const ElfImage& elf, uint32_t address) {
  for (const CodeRange& code : elf.code)
    if (address >= code.address && (address - code.address) / 4 < code.words.size() && address % 4 == 0)
      return code.words[(address - code.address) / 4];
  return std::nullopt;
}

// ADD Rc, Rc, #1 or SUB Rc, Rc, #1: the step, or 0.
int counter_step(const arm::Instruction& i) {
  if (!i.is_data_processing() || !i.immediate || i.conditional()) return 0;
  if (i.rd != i.rn || i.immediate_value() != 1) return 0;
  return i.op == arm::DataOp::ADD ? 1 : i.op == arm::DataOp::SUB ? -1 : 0;
}

// A direct branch, other than the back branch, into the body from its head to its end.
bool branches_into(const ElfImage& elf, const CountedLoop& loop) {
  for (const CodeRange& code : elf.code)
    for (size_t i = 0; i < code.words.size(); ++i) {
      uint32_t address = code.address + static_cast<uint32_t>(4 * i);
      arm::Instruction w = arm::decode(code.words[i]);
      if (address == loop.branch || w.kind != arm::Kind::branch) continue;
      uint32_t target = w.branch_target(address);
      if (target >= loop.head && target <= loop.branch) return true;
    }
  return false;
}

}  // namespace

std::optional<CountedLoop> recognise_counted_loop(const ElfImage& elf, uint32_t head) {
  constexpr unsigned longest_body = 16;
  CountedLoop loop;
  loop.head = head;
  bool counter_found = false;
  for (unsigned i = 0; i < longest_body; ++i) {
    uint32_t address = head + 4 * i;
    std::optional<uint32_t> word = word_at(elf, address);
    if (!word) return std::nullopt;
    arm::Instruction w = arm::decode(*word);
    if (w.kind == arm::Kind::branch) {
      if (w.link || !w.conditional() || w.branch_target(address) != head || !counter_found) return std::nullopt;
      loop.branch = address;
      loop.body_instructions = i + 1;
      break;
    }
    if (!w.is_data_processing() || w.conditional()) return std::nullopt;
    if (w.writes_pc()) return std::nullopt;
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
    arm::Instruction w = arm::decode(*word_at(elf, address));
    if (w.writes_register(loop.counter) && !counter_step(w)) return std::nullopt;
  }
  if (branches_into(elf, loop)) return std::nullopt;
  return loop;
}

std::optional<uint32_t> counter_at_head(const ElfImage& elf, const CountedLoop& loop, uint32_t start,
                                        uint32_t value_at_start) {
  uint32_t value = value_at_start;
  for (uint32_t address = start; address < loop.head; address += 4) {
    std::optional<uint32_t> word = word_at(elf, address);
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
