// The delay loop runs with no hook inside it. It is recognised in the code first: a straight
// block of register-only instructions back to its head, with one counter stepped by one, or
// such a block holding one inner spin of a constant count. Its iterations then follow exactly
// from the counter's value on the way in and on the way out.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "elf/elf_image.hpp"

namespace boardsim {

// An inner loop inside the body: MOV Ri, #K before it, then a body whose last flag setter is
// SUBS Ri, Ri, #1 and a BNE back; it runs K times per outer iteration.
struct InnerSpin {
  uint32_t head = 0;    // the inner body's first instruction
  uint32_t branch = 0;  // its BNE back to head
  unsigned counter = 0;
  uint32_t count = 0;
};

// How the loop decides to go round again: the last flag setter before its back branch compares
// the counter, before or after the iteration's step, with a register the body leaves alone or
// with an immediate (CMP), or is the step itself (SUBS counter, counter, #1: the counter before
// it against 1).
struct LoopExit {
  unsigned condition = 0;  // the back branch's
  bool before_step = false;
  std::optional<unsigned> limit_register;  // none: limit_immediate
  uint32_t limit_immediate = 0;
};

struct CountedLoop {
  uint32_t head = 0;               // first instruction of the body; the back branch's target
  uint32_t branch = 0;             // the conditional branch back to the head, last of the body
  unsigned counter = 0;            // register number
  int step = 1;                    // +1 or -1 per iteration
  uint32_t body_instructions = 0;  // executed per iteration, the inner spin's included
  std::optional<InnerSpin> inner;
  // None when the shape of the exit is not one of those: no pass can then be foreseen.
  std::optional<LoopExit> exit;
  // Where blocks start inside the body as it runs: the head, and with an inner spin its head
  // and the instruction after its branch. Nothing else may start a block in there.
  std::vector<uint32_t> block_starts() const;
};

// The loop at head, if its code has exactly one of those shapes and no direct branch in the code
// but its own lands inside it.
std::optional<CountedLoop> recognise_counted_loop(const ElfImage& elf, uint32_t head);

// A register's value on reaching the head, for a block that starts at start (before the head),
// from the registers there (now): the straight code on the way is worked out, moves and
// immediate arithmetic; nullopt if anything else on the way may change it.
std::optional<uint32_t> register_at_head(const ElfImage& elf, const CountedLoop& loop, uint32_t start, unsigned reg,
                                         const std::function<uint32_t(unsigned)>& now);

// The iterations of one pass from the head, the counter and the exit's limit register holding
// these values there: nullopt when the pass never ends (or its exit is of no shape known).
std::optional<uint64_t> pass_iterations(const CountedLoop& loop, uint32_t counter, uint32_t limit);

// The code word at address, from the ELF's code ranges.
std::optional<uint32_t> code_word(const ElfImage& elf, uint32_t address);

}  // namespace boardsim
