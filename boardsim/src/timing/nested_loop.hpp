// The delay loop with an inner spin, recognised in the code so it can run with no hook inside:
// an outer counted loop whose body holds one inner loop of a constant count. Its instructions
// and clocks per outer iteration then follow from the code alone.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "timing/bus_timing.hpp"

namespace boardsim::timing {

// Code words loaded at address, one per 4 bytes.
struct CodeSpan {
  uint32_t address = 0;
  const uint32_t* words = nullptr;
  size_t count = 0;
};

struct NestedLoop {
  uint32_t head = 0;          // the outer body's first instruction, its back branch's target
  uint32_t branch = 0;        // the outer back branch, last of the body
  unsigned counter = 0;       // the outer counter's register, stepped once per iteration
  int step = 1;               // +1 or -1
  uint32_t inner_head = 0;    // the inner body's first instruction
  uint32_t inner_branch = 0;  // its BNE back to inner_head
  unsigned inner_counter = 0;
  uint32_t inner_count = 0;   // inner iterations per outer one: the immediate moved into inner_counter
  uint64_t instructions_per_iteration = 0;
  uint64_t clocks_per_iteration = 0;  // an iteration whose outer back branch is taken
  uint64_t clocks_last_iteration = 0;  // the last one, whose back branch falls through
};

// The loop at head, if its code has exactly this shape, all of it unconditional data processing
// but the two branches:
//   head:        ... MOV Ri, #K ...          Ri written here once, K >= 1
//   inner_head:  ... SUBS Ri, Ri, #1 ...     the body's last flag setter, its only writer of Ri
//   inner_branch: BNE inner_head
//                ... ADD or SUB Rc, Rc, #1 ... Rc's only writer in the whole body
//   branch:      B<cond> head                conditional, no link
// and no direct branch elsewhere in the code lands inside it. Clocks are for code in
// code_region (on-chip RAM unless said otherwise); the body makes no data transfers.
std::optional<NestedLoop> recognise_nested_loop(const std::vector<CodeSpan>& code, uint32_t head,
                                                const BusTiming& timing = {},
                                                Region code_region = Region::on_chip_ram);

}  // namespace boardsim::timing
