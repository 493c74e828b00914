// ARM (ARMv4) encodings only: data processing, branches. Anything else disqualifies the loop,
// and the simulator then hooks every iteration instead.
#include "arm/counted_loop.hpp"

namespace boardsim {
namespace {

constexpr uint32_t always = 0xE;
constexpr unsigned pc_register = 15;

std::optional<uint32_t> word_at(const ElfImage& elf, uint32_t address) {
  for (const CodeRange& code : elf.code)
    if (address >= code.address && (address - code.address) / 4 < code.words.size() && address % 4 == 0)
      return code.words[(address - code.address) / 4];
  return std::nullopt;
}

unsigned condition(uint32_t w) { return w >> 28; }
bool is_branch(uint32_t w) { return (w & 0x0E000000) == 0x0A000000 && condition(w) != 0xF; }
bool links(uint32_t w) { return w & 0x01000000; }
uint32_t branch_target(uint32_t address, uint32_t w) {
  int32_t offset = static_cast<int32_t>(w << 8) >> 6;  // sign-extended imm24 times 4
  return address + 8 + static_cast<uint32_t>(offset);
}

// Data processing with no multiply, swap, halfword transfer, PSR transfer or BX in disguise.
bool is_data_processing(uint32_t w) {
  if ((w & 0x0C000000) != 0) return false;
  bool immediate = w & 0x02000000;
  if (!immediate && (w & 0x90) == 0x90) return false;  // multiply, swap, halfword transfers
  unsigned opcode = (w >> 21) & 0xF;
  bool sets_flags = w & 0x00100000;
  if (opcode >= 8 && opcode <= 11 && !sets_flags) return false;  // MRS, MSR, BX and the like
  return true;
}
bool writes_register(uint32_t w) {
  unsigned opcode = (w >> 21) & 0xF;
  return !(opcode >= 8 && opcode <= 11);  // TST, TEQ, CMP, CMN write flags only
}
unsigned destination(uint32_t w) { return (w >> 12) & 0xF; }
unsigned first_operand(uint32_t w) { return (w >> 16) & 0xF; }
uint32_t immediate_value(uint32_t w) {
  uint32_t value = w & 0xFF, rotate = 2 * ((w >> 8) & 0xF);
  return rotate ? (value >> rotate) | (value << (32 - rotate)) : value;
}
bool is_immediate(uint32_t w) { return w & 0x02000000; }

// ADD Rc, Rc, #1 or SUB Rc, Rc, #1: the step, or 0.
int counter_step(uint32_t w) {
  if (!is_data_processing(w) || !is_immediate(w) || condition(w) != always) return 0;
  if (destination(w) != first_operand(w) || immediate_value(w) != 1) return 0;
  unsigned opcode = (w >> 21) & 0xF;
  return opcode == 0x4 ? 1 : opcode == 0x2 ? -1 : 0;
}

// A direct branch, other than the back branch, into the body from its head to its end.
bool branches_into(const ElfImage& elf, const CountedLoop& loop) {
  for (const CodeRange& code : elf.code)
    for (size_t i = 0; i < code.words.size(); ++i) {
      uint32_t address = code.address + static_cast<uint32_t>(4 * i), w = code.words[i];
      if (address == loop.branch || !is_branch(w)) continue;
      uint32_t target = branch_target(address, w);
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
    std::optional<uint32_t> w = word_at(elf, address);
    if (!w) return std::nullopt;
    if (is_branch(*w)) {
      if (links(*w) || condition(*w) == always || branch_target(address, *w) != head || !counter_found)
        return std::nullopt;
      loop.branch = address;
      loop.body_instructions = i + 1;
      break;
    }
    if (!is_data_processing(*w) || condition(*w) != always) return std::nullopt;
    if (writes_register(*w) && destination(*w) == pc_register) return std::nullopt;
    if (int step = counter_step(*w); step && !counter_found) {
      loop.counter = destination(*w);
      loop.step = step;
      counter_found = true;
      continue;
    }
    if (counter_found && writes_register(*w) && destination(*w) == loop.counter) return std::nullopt;
  }
  if (!loop.branch || loop.counter >= 14) return std::nullopt;  // not LR (a call would change it) nor PC
  // A second writer of the counter before the step would have been taken for a body instruction.
  for (uint32_t address = head; address < loop.branch; address += 4) {
    uint32_t w = *word_at(elf, address);
    if (writes_register(w) && destination(w) == loop.counter && !counter_step(w)) return std::nullopt;
  }
  if (branches_into(elf, loop)) return std::nullopt;
  return loop;
}

std::optional<uint32_t> counter_at_head(const ElfImage& elf, const CountedLoop& loop, uint32_t start,
                                        uint32_t value_at_start) {
  uint32_t value = value_at_start;
  for (uint32_t address = start; address < loop.head; address += 4) {
    std::optional<uint32_t> w = word_at(elf, address);
    if (!w) return std::nullopt;
    if (is_branch(*w)) {
      if (links(*w)) return std::nullopt;
      continue;  // taken, it leaves before the head; not taken, it changes nothing
    }
    bool data = is_data_processing(*w);
    if (data && !writes_register(*w)) continue;
    if (data && destination(*w) != loop.counter) continue;
    unsigned opcode = (*w >> 21) & 0xF;
    bool mov_immediate = data && opcode == 0xD && is_immediate(*w) && condition(*w) == always;
    if (!mov_immediate && data) return std::nullopt;
    if (mov_immediate) {
      value = immediate_value(*w);
      continue;
    }
    // A load or store: it changes the counter only if it loads into it or writes back to it.
    bool load_store = (*w & 0x0C000000) == 0x04000000;
    if (!load_store) return std::nullopt;
    bool load = *w & 0x00100000, writeback = !(*w & 0x01000000) || (*w & 0x00200000);
    if ((load && destination(*w) == loop.counter) || (writeback && first_operand(*w) == loop.counter))
      return std::nullopt;
  }
  return value;
}

}  // namespace boardsim
