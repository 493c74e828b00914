// ARMv4 encodings of the instructions that reach memory.
#include "arm/load_store.hpp"

namespace boardsim {
namespace {

bool is_load_store(uint32_t word) {
  if (word >> 28 == 0xF) return false;                               // no such ARMv4 instruction
  if ((word & 0x0C000000) == 0x04000000) return true;                // LDR, STR, LDRB, STRB
  if ((word & 0x0E000000) == 0x08000000) return true;                // LDM, STM
  if ((word & 0x0E000090) == 0x00000090 && (word & 0x60)) return true;  // LDRH, STRH, LDRSB, LDRSH
  if ((word & 0x0FB00FF0) == 0x01000090) return true;                // SWP, SWPB
  return false;
}

// A load from the code's own literal pool: PC-relative with an immediate offset, so it reads the
// RAM the code lies in and never a device.
bool is_literal_load(uint32_t word) {
  bool single_transfer = (word & 0x0C000000) == 0x04000000;
  bool immediate_offset = !(word & 0x02000000), load = word & 0x00100000;
  bool writeback = !(word & 0x01000000) || (word & 0x00200000);
  return single_transfer && immediate_offset && load && !writeback && ((word >> 16) & 0xF) == 15;
}

}  // namespace

// Load/store instructions grouped into few ranges: every code hook costs a little on every
// hooked instruction, so a short gap of other instructions is cheaper to hook than to split.
std::vector<AddressRange> load_store_ranges(const ElfImage& elf) {
  constexpr uint32_t joinable_gap = 12;
  std::vector<AddressRange> ranges;
  for (const CodeRange& code : elf.code)
    for (size_t i = 0; i < code.words.size(); ++i) {
      if (!is_load_store(code.words[i]) || is_literal_load(code.words[i])) continue;
      uint32_t address = code.address + static_cast<uint32_t>(4 * i);
      if (!ranges.empty() && address - ranges.back().last <= joinable_gap)
        ranges.back().last = address;
      else
        ranges.push_back({address, address});
    }
  return ranges;
}

}  // namespace boardsim
