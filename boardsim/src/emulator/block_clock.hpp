// The block clock: emulated time in instructions and board time in clock cycles, kept a whole
// translated block at a time. Each block's cost is worked out once and settled once the block has
// run, by the flags and registers it left on the core; device accesses add their wait states as
// they come.
#pragma once
#include <cstdint>
#include <functional>

#include "board/board_map.hpp"
#include "emulator/block_costs.hpp"
#include "emulator/clock.hpp"
#include "emulator/core.hpp"
#include "timing/block_cost.hpp"
#include "timing/bus_timing.hpp"

namespace boardsim {

class BlockClock {
 public:
  // Reads a block's instruction words for its cost: count words from address.
  using CodeReader = std::function<void(uint32_t address, uint32_t* words, size_t count)>;
  // core: what a block that has run left, read to settle its cost.
  BlockClock(const BoardMap& map, CodeReader read_code, const Core& core);

  Clock& clock() { return clock_; }  // the device bus stamps its cycles by it
  const Clock& clock() const { return clock_; }
  uint64_t time() const { return clock_.time; }
  // Complete between runs (during one, up to the block under way).
  uint64_t cycles() const { return clock_.board_cycles(); }
  const timing::BusTiming& bus() const { return bus_; }

  // A new start: nothing of the last run's block is carried over.
  void start();
  // The current block has run: its cost by what its instructions did, judged from the flags and
  // registers it left (timing::settled_clocks). next: the block the run went on to straight
  // from it, if known (no_pc: not known), which tells whether a conditional branch at its end was
  // taken without reading the flags.
  void settle_block_cost(uint32_t next = no_pc);
  // Code that runs with no block hook (the delay loop's, from first to last): a block that may
  // have gone on there tells nothing by the block seen after it.
  void set_unhooked(uint32_t first, uint32_t last) { unhooked_ = {first, last}; }
  // The current block's board time, up to where it ended, with its device accesses' wait states.
  void add_block_cycles(uint64_t clocks);
  // Where the current block's last branch goes when taken, while its cost waits (no_pc: none).
  uint32_t pending_taken_to() const { return clock_.block_cost ? taken_to_ : no_pc; }
  uint32_t pending_falls_to() const { return clock_.block_cost ? falls_to_ : no_pc; }
  // A stop inside the current block, before the instruction at address.
  void place_at(uint32_t address);
  // The code changed: every cost is worked out again.
  void forget_costs();
  // The map moved (the EBI's remap): its wait states, and every cost, anew.
  void follow_map() {
    bus_ = timing::bus_timing(map_);
    forget_costs();
  }
  // The accessing instruction of the block under way, as the load/store hook names it.
  void access_at(uint32_t pc) { clock_.access_pc = pc; }

  // A block of size bytes would take the clock past the deadline.
  bool would_pass(uint64_t deadline, uint32_t size) const { return clock_.time + (size >> 2) > deadline; }
  // The block hook's block: counted at its start. A deferred one (it would pass the deadline) is
  // in both clocks for the stop, as if its last branch were taken, but is taken back when the run
  // goes on (take_back_deferred), so that it is counted once, as it runs.
  void enter(uint32_t address, uint32_t size, bool deferred);
  void take_back_deferred();
  // The unhooked delay loop's exit: the clock at the end of its iterations.
  void set_time(uint64_t time) { clock_.time = time; }

 private:
  // Found where it was kept in a few loads, inline: only a block's first run works it out.
  const CostedBlock& cost_at(uint32_t address, uint32_t size) {
    const CostedBlock* kept = costs_.find(address, size);
    return kept ? *kept : work_out_cost(address, size);
  }
  const CostedBlock& work_out_cost(uint32_t address, uint32_t size);

  const BoardMap& map_;
  timing::BusTiming bus_;
  CodeReader read_code_;
  const Core& core_;
  Clock clock_;
  // Each translated block's cost, worked out once; the clock keeps the block whose cost waits to
  // be settled.
  BlockCosts costs_;
  // The current block's branch, while its cost waits: its target and the next address.
  uint32_t taken_to_ = no_pc, falls_to_ = no_pc;
  struct {
    uint32_t first = 1, last = 0;  // none
  } unhooked_;
  struct Deferred {
    uint64_t time = 0;
    uint64_t cycles = 0;
  } deferred_;
};

}  // namespace boardsim
