#include "emulator/unhooked_loads.hpp"

#include "arm/load_store.hpp"
#include "isa/instruction.hpp"

namespace boardsim {

UnhookedLoads::UnhookedLoads(std::vector<UnhookedLoad> loads) : loads_(std::move(loads)) {
  std::sort(loads_.begin(), loads_.end(), [](auto& a, auto& b) { return a.address < b.address; });
}

bool UnhookedLoads::contains(uint32_t address) const {
  auto it = std::lower_bound(loads_.begin(), loads_.end(), address,
                             [](const UnhookedLoad& l, uint32_t a) { return l.address < a; });
  return it != loads_.end() && it->address == address;
}

namespace {

bool ends_every_block(const isa::Instruction& i) {
  return i.kind == isa::Kind::branch || i.kind == isa::Kind::branch_exchange || i.writes_pc();
}

bool makes_no_read(const isa::Instruction& i) {
  if (!i.accesses_memory() || i.is_literal_load()) return true;
  return !i.load && i.kind != isa::Kind::swap;
}

}  // namespace

UnhookedLoads choose_unhooked_loads(const ElfImage& elf, const std::function<bool(uint32_t)>& named,
                                    const std::function<bool(uint32_t)>& kept) {
  const std::vector<AddressRange> loops = loop_ranges(elf);
  std::vector<UnhookedLoad> chosen;
  for (const CodeRange& code : elf.code)
    for (size_t i = 0; i < code.words.size(); ++i) {
      const uint32_t address = code.address + static_cast<uint32_t>(4 * i);
      const isa::Instruction load = isa::decode(code.words[i]);
      const bool single = load.kind == isa::Kind::single_transfer || load.kind == isa::Kind::halfword_transfer;
      if (!single || !load.load || load.is_literal_load() || load.writes_pc() || !named(address) || kept(address))
        continue;
      if (std::none_of(loops.begin(), loops.end(), [&](const AddressRange& l) { return l.first == address; })) continue;
      std::optional<uint32_t> after;  // unset: the code's start came first, and the hook stays
      for (size_t j = i; j-- > 0;) {
        const isa::Instruction before = isa::decode(code.words[j]);
        if (ends_every_block(before)) {
          after = no_pc;
          break;
        }
        const uint32_t at = code.address + static_cast<uint32_t>(4 * j);
        if (named(at)) {
          if (makes_no_read(before))
            after = at;
          else
            after.reset();
          break;
        }
      }
      if (after) chosen.push_back({address, *after});
    }
  return UnhookedLoads(std::move(chosen));
}

namespace {

// The word at address in the code, decoded; nullopt outside it.
std::optional<isa::Instruction> code_at(const ElfImage& elf, uint32_t address) {
  for (const CodeRange& code : elf.code)
    if (address >= code.address && (address - code.address) / 4 < code.words.size() && address % 4 == code.address % 4)
      return isa::decode(code.words[(address - code.address) / 4]);
  return std::nullopt;
}

}  // namespace

// Unicorn ends a block at a branch, a write to the PC, or a 1 KiB boundary: a block that crosses
// none starts at its start and ends at its branch, however it is entered. A BL before it would
// make its start a return address, which a block hook watches.
std::vector<UnhookedBlock> choose_unhooked_blocks(const ElfImage& elf, const UnhookedLoads& loads,
                                                  const std::function<bool(uint32_t)>& hooked,
                                                  const std::function<bool(uint32_t)>& avoided) {
  constexpr uint32_t translation_page = 1024;
  const std::vector<AddressRange> loops = loop_ranges(elf);
  std::vector<UnhookedBlock> chosen;
  for (const UnhookedLoad& load : loads.loads()) {
    for (const AddressRange& loop : loops) {
      if (loop.first != load.address) continue;
      // The head's block: up to its first branch, a conditional one forward into the loop.
      uint32_t at = load.address;
      std::optional<isa::Instruction> i;
      while (at < loop.last && (i = code_at(elf, at)) && i->kind != isa::Kind::branch && !i->writes_pc()) at += 4;
      if (!i || at >= loop.last || i->kind != isa::Kind::branch || i->link || !i->conditional()) continue;
      const uint32_t start = i->branch_target(at);
      if (start <= at + 4 || start > loop.last) continue;
      bool plain = !hooked(loop.last) && !avoided(loop.last);
      std::optional<isa::Instruction> before = code_at(elf, start - 4);
      plain = plain && before && !(before->kind == isa::Kind::branch && before->link);
      for (uint32_t b = start; plain && b < loop.last; b += 4) {
        std::optional<isa::Instruction> w = code_at(elf, b);
        plain = w && !hooked(b) && !avoided(b) && w->kind == isa::Kind::data_processing && !w->writes_pc();
      }
      if (!plain || (start & ~(translation_page - 1)) != (loop.last & ~(translation_page - 1))) continue;
      UnhookedBlock block{start, loop.last + 4 - start, load.address, {}};
      for (const CodeRange& code : elf.code)
        for (size_t k = 0; k < code.words.size(); ++k) {
          const isa::Instruction w = isa::decode(code.words[k]);
          const uint32_t address = code.address + static_cast<uint32_t>(4 * k);
          if (w.kind == isa::Kind::branch && !w.link && w.branch_target(address) == start)
            block.entered_from.push_back(address);
        }
      // A block before it that falls through to where it goes on would not tell that it ran.
      const bool told = std::none_of(block.entered_from.begin(), block.entered_from.end(), [&](uint32_t from) {
        return from + 4 == block.head || from + 4 == block.start + block.size;
      });
      if (told) chosen.push_back(std::move(block));
    }
  }
  return chosen;
}

}  // namespace boardsim
