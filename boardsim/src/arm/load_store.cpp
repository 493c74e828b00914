// The instructions that reach memory, as the ARM decoder classes them.
#include "arm/load_store.hpp"

#include "isa/instruction.hpp"

namespace boardsim {

// Load/store instructions grouped into few ranges: every code hook costs a little on every
// hooked instruction, so a short gap of other instructions is cheaper to hook than to split.
std::vector<AddressRange> load_store_ranges(const ElfImage& elf) {
  constexpr uint32_t joinable_gap = 12;
  std::vector<AddressRange> ranges;
  for (const CodeRange& code : elf.code)
    for (size_t i = 0; i < code.words.size(); ++i) {
      // A literal load reads the RAM the code lies in, never a device.
      isa::Instruction instruction = isa::decode(code.words[i]);
      if (!instruction.accesses_memory() || instruction.is_literal_load()) continue;
      uint32_t address = code.address + static_cast<uint32_t>(4 * i);
      if (!ranges.empty() && address - ranges.back().last <= joinable_gap)
        ranges.back().last = address;
      else
        ranges.push_back({address, address});
    }
  return ranges;
}

std::vector<AddressRange> loop_ranges(const ElfImage& elf) {
  std::vector<AddressRange> loops;
  for (const CodeRange& code : elf.code)
    for (size_t i = 0; i < code.words.size(); ++i) {
      const isa::Instruction instruction = isa::decode(code.words[i]);
      uint32_t address = code.address + static_cast<uint32_t>(4 * i);
      if (instruction.kind == isa::Kind::branch && !instruction.link && instruction.branch_target(address) <= address)
        loops.push_back({instruction.branch_target(address), address});
    }
  return loops;
}

}  // namespace boardsim
