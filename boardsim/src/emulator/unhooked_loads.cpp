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

}  // namespace boardsim
