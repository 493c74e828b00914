// What of a status poll runs with no hook: its load, named as the instruction behind its reads
// without a code hook, and the blocks of its pass, counted without block hooks. A poll makes a
// read every few instructions for as long as the chip is busy, and every hook there would cost a
// call out of the translated code at every pass.
#pragma once
#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "elf/elf_image.hpp"
#include "events/bus.hpp"

namespace boardsim {

struct UnhookedLoad {
  uint32_t address;
  // The instruction before it, in any block that holds both, whose code hook last names an
  // accessing instruction: one that makes no read (no_pc: none can). A read seen while that one
  // is named is this load's.
  uint32_t after;
};

class UnhookedLoads {
 public:
  UnhookedLoads() = default;
  explicit UnhookedLoads(std::vector<UnhookedLoad> loads);

  bool empty() const { return loads_.empty(); }
  const std::vector<UnhookedLoad>& loads() const { return loads_; }
  bool contains(uint32_t address) const;
  // The unhooked load behind a read made now in the block [block, end): the first one in it when
  // no code hook named an instruction there yet (named is no_pc), else the one that follows the
  // named instruction; no_pc when the read is the named instruction's own.
  uint32_t reader(uint32_t block, uint32_t end, uint32_t named) const {
    auto it = std::lower_bound(loads_.begin(), loads_.end(), block,
                               [](const UnhookedLoad& l, uint32_t a) { return l.address < a; });
    for (; it != loads_.end() && it->address < end; ++it) {
      if (named == no_pc) return it->address;
      if (it->address > named && it->after == named) return it->address;
    }
    return no_pc;
  }

 private:
  std::vector<UnhookedLoad> loads_;  // by address
};

// Which of the program's loads go without their code hook. named(address): the instruction's code
// hook names it as the accessing instruction; kept(address): its hook has other jobs and stays.
// A load qualifies when it heads a loop (the target of a backward branch), is a single or halfword
// transfer that is no literal, and the nearest named instruction before it in straight-line code
// makes no read: a store, a literal load or no memory access. Straight-line code ends only at a
// branch or a write to the PC, where every block ends; none found before the code's start keeps
// the hook.
UnhookedLoads choose_unhooked_loads(const ElfImage& elf, const std::function<bool(uint32_t)>& named,
                                    const std::function<bool(uint32_t)>& kept);

// A status poll's pass: the head's block [head, head + head_size), the unhooked load's, and the
// block it branches to while the chip is busy [start, start + size), which branches back to the
// head with no memory access, no hooked instruction and no other branch. The second always runs
// with no block hook: the block hook after it counts it, from the block before it, whose branch
// was taken to it. The head's block may too: then each read of its load counts the pass.
struct UnhookedPoll {
  uint32_t head = 0, head_size = 0;
  uint32_t start = 0, size = 0;
  bool head_unhooked = false;
  // The branches into the blocks that run with no hook, each the last of the block before them.
  std::vector<uint32_t> entered_from;
};

// Those of the unhooked loads' loops that have such a pass. hooked(address): a code hook covers
// the instruction; named(address): the instruction is named as the accessing one, by its code hook
// or, an unhooked load, at its read;
// avoided(address): the instruction is the delay loop's, whose blocks the fast path follows.
std::vector<UnhookedPoll> find_unhooked_polls(const ElfImage& elf, const UnhookedLoads& loads,
                                              const std::function<bool(uint32_t)>& hooked,
                                              const std::function<bool(uint32_t)>& named,
                                              const std::function<bool(uint32_t)>& avoided);

}  // namespace boardsim
