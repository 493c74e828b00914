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

// The word at address in the code, decoded; nullopt outside it.
std::optional<isa::Instruction> code_at(const ElfImage& elf, uint32_t address) {
  for (const CodeRange& code : elf.code)
    if (address >= code.address && (address - code.address) / 4 < code.words.size() && address % 4 == code.address % 4)
      return isa::decode(code.words[(address - code.address) / 4]);
  return std::nullopt;
}

// The nearest instruction before address, in straight-line code, that is named as the accessing
// one: no_pc when a branch or a write to the PC comes first, where every block ends; nullopt when
// the code's start does.
std::optional<uint32_t> named_before(const ElfImage& elf, uint32_t address,
                                     const std::function<bool(uint32_t)>& named) {
  for (uint32_t at = address - 4;; at -= 4) {
    std::optional<isa::Instruction> i = code_at(elf, at);
    if (!i) return std::nullopt;
    if (ends_every_block(*i)) return no_pc;
    if (named(at)) return at;
  }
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
      // Unset: the code's start came first, and the hook stays.
      const std::optional<uint32_t> after = named_before(elf, address, named);
      if (after && (*after == no_pc || makes_no_read(*code_at(elf, *after)))) chosen.push_back({address, *after});
    }
  return UnhookedLoads(std::move(chosen));
}

// Unicorn ends a block at a branch, a write to the PC, or a 1 KiB boundary: a block that crosses
// none starts at its start and ends at its branch, however it is entered. A BL before it would
// make its start a return address, which a block hook watches.
std::vector<UnhookedPoll> find_unhooked_polls(const ElfImage& elf, const UnhookedLoads& loads,
                                              const std::function<bool(uint32_t)>& hooked,
                                              const std::function<bool(uint32_t)>& named,
                                              const std::function<bool(uint32_t)>& avoided) {
  constexpr uint32_t translation_page = 1024;
  auto one_page = [](uint32_t first, uint32_t last) {
    return (first & ~(translation_page - 1)) == (last & ~(translation_page - 1));
  };
  auto after_link = [&](uint32_t address) {
    std::optional<isa::Instruction> before = code_at(elf, address - 4);
    return !before || (before->kind == isa::Kind::branch && before->link);
  };
  // Counted as it runs: no memory access, no multiply (settled by registers the pass changes),
  // nothing hooked, nothing of the delay loop's.
  auto plain = [&](uint32_t first, uint32_t end) {
    for (uint32_t b = first; b < end; b += 4) {
      std::optional<isa::Instruction> w = code_at(elf, b);
      if (!w || hooked(b) || avoided(b) || w->kind != isa::Kind::data_processing || w->writes_pc()) return false;
    }
    return true;
  };
  auto branches_to = [&](uint32_t target) {
    std::vector<uint32_t> from;
    for (const CodeRange& code : elf.code)
      for (size_t k = 0; k < code.words.size(); ++k) {
        const isa::Instruction w = isa::decode(code.words[k]);
        const uint32_t address = code.address + static_cast<uint32_t>(4 * k);
        if (w.kind == isa::Kind::branch && w.branch_target(address) == target) from.push_back(address);
      }
    return from;
  };
  const std::vector<AddressRange> loops = loop_ranges(elf);
  std::vector<UnhookedPoll> chosen;
  for (const UnhookedLoad& load : loads.loads()) {
    for (const AddressRange& loop : loops) {
      if (loop.first != load.address) continue;
      // The head's block: up to its first branch, a conditional one forward into the loop.
      uint32_t at = load.address;
      std::optional<isa::Instruction> i;
      while (at < loop.last && (i = code_at(elf, at)) && i->kind != isa::Kind::branch && !i->writes_pc()) at += 4;
      if (!i || at >= loop.last || i->kind != isa::Kind::branch || i->link || !i->conditional()) continue;
      UnhookedPoll poll;
      poll.head = load.address;
      poll.head_size = at + 4 - load.address;
      poll.start = i->branch_target(at);
      poll.size = loop.last + 4 - poll.start;
      if (poll.start <= at + 4 || poll.start > loop.last) continue;
      if (!plain(poll.start, loop.last) || hooked(loop.last) || avoided(loop.last) || after_link(poll.start) ||
          !one_page(poll.start, loop.last))
        continue;
      poll.entered_from = branches_to(poll.start);
      // A block before it that falls through to where it goes on would not tell that it ran.
      const bool told = std::none_of(poll.entered_from.begin(), poll.entered_from.end(), [&](uint32_t from) {
        return from + 4 == poll.head || from + 4 == poll.start + poll.size;
      });
      if (!told) continue;
      // The head's block too, where every block that goes into the pass names nothing before its
      // branch but the head's load: a read seen then is the head's, a pass later.
      const std::optional<isa::Instruction> head = code_at(elf, poll.head);
      std::vector<uint32_t> into = branches_to(poll.head);
      into.insert(into.end(), poll.entered_from.begin(), poll.entered_from.end());
      poll.head_unhooked =
          head && !head->conditional() && poll.head % translation_page != 0 && one_page(poll.head, at) &&
          !after_link(poll.head) && plain(poll.head + 4, at) && !hooked(at) && !avoided(poll.head) &&
          std::all_of(into.begin(), into.end(), [&](uint32_t from) {
            const std::optional<uint32_t> last_named = named(from) ? from : named_before(elf, from, named);
            return last_named && (*last_named == no_pc || *last_named == poll.head);
          });
      if (poll.head_unhooked) poll.entered_from = into;
      chosen.push_back(std::move(poll));
    }
  }
  return chosen;
}

}  // namespace boardsim
