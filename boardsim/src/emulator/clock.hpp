// The emulated clock that stamps every event: instructions executed and board time.
#pragma once
#include <cstdint>

#include "emulator/unhooked_loads.hpp"
#include "events/bus.hpp"
#include "timing/block_cost.hpp"

namespace boardsim {

// Emulated time is the number of instructions executed. It is advanced a whole block at a time;
// an access inside the block is placed at its own instruction, which the load/store hook names.
// Beside it runs board time, in clock cycles of the ARM7TDMI's timings (timing/): each block's
// cost is added once the block has run (timing::settled_clocks), each device access adds its wait
// states as it happens.
struct Clock {
  uint64_t time = 0;        // instructions executed once the current block is done
  uint64_t block_time = 0;  // instructions executed before the current block
  uint32_t block_address = 0;
  uint32_t access_pc = no_pc;  // the last load/store executed in this block
  uint64_t block_cycles = 0;   // board time before the current block
  uint64_t device_cycles = 0;  // what the current block's device accesses added beyond RAM's speed
  // The current block's cost, until its board time is added.
  const timing::BlockCost* block_cost = nullptr;

  // The loads whose reads no code hook names (unhooked_loads.hpp); nullptr: none.
  const UnhookedLoads* unhooked_loads = nullptr;

  bool access_in_block() const {
    return access_pc != no_pc && access_pc >= block_address && (access_pc - block_address) / 4 < time - block_time;
  }
  uint32_t pc() const { return access_in_block() ? access_pc : block_address; }
  // The unhooked load behind a data read made now, or no_pc: pc()'s instruction made it.
  uint32_t unhooked_reader() const {
    if (!unhooked_loads) return no_pc;
    const uint32_t end = block_address + 4 * static_cast<uint32_t>(time - block_time);
    return unhooked_loads->reader(block_address, end, access_in_block() ? access_pc : no_pc);
  }
  uint32_t read_pc() const {
    const uint32_t load = unhooked_reader();
    return load != no_pc ? load : pc();
  }
  // A data read is made now: pc() names its instruction, for the read and until a code hook names
  // the next. True when that is an unhooked load.
  bool name_read() {
    const uint32_t load = unhooked_reader();
    if (load == no_pc) return false;
    access_pc = load;
    return true;
  }
  uint64_t board_cycles() const { return block_cycles + device_cycles; }
  // The accessing instruction, the time at which it completes, and board time once it is done.
  struct AccessPoint {
    uint32_t pc;
    uint64_t time, cycles;
  };
  uint64_t access_time() const { return access_point().time; }
  uint64_t access_cycles() const { return access_point().cycles; }
  AccessPoint access_point() const {
    const uint32_t at = pc();
    const size_t index = (at - block_address) / 4;
    const uint64_t through =
        block_cost && index < block_cost->clocks_through.size() ? block_cost->clocks_through[index] : 0;
    return {at, block_time + index + 1, block_cycles + device_cycles + through};
  }
};

}  // namespace boardsim
