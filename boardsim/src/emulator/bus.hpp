// What travels between the memory map, the device models and the run's recorder: bus cycles,
// problems that end a run, and the emulated clock that stamps them.
#pragma once
#include <cstdint>
#include <string>

#include "devices/pio_model.hpp"
#include "timing/block_cost.hpp"

namespace boardsim {

constexpr uint32_t no_pc = 1;  // ARM code never runs at an odd address

enum class Device { flash, pio, other_peripheral };

struct BusCycle {
  uint64_t time = 0;
  bool write = false;
  uint32_t address = 0;  // byte address on the bus
  uint32_t value = 0;
  unsigned size = 0;  // bytes
  uint32_t pc = 0;    // the accessing instruction
  Device device = Device::flash;
  uint64_t cycles = 0;  // board time in clock cycles, the access's wait states included
};

// What stops a run at once: an access the flasher must not make (violation), or one the board
// cannot answer, an exception, a core that gives up (fault).
struct Problem {
  enum class Kind { none, violation, fault };
  Kind kind = Kind::none;
  std::string text;
  uint64_t time = 0;
  uint32_t pc = 0;
};

// Emulated time is the number of instructions executed. It is advanced a whole block at a time;
// an access inside the block is placed at its own instruction, which the load/store hook names.
// Beside it runs board time, in clock cycles of the ARM7TDMI's timings (timing/): each block's
// cost is added once its last branch is known taken or not, each device access adds its wait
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

  bool access_in_block() const {
    return access_pc != no_pc && access_pc >= block_address && (access_pc - block_address) / 4 < time - block_time;
  }
  uint32_t pc() const { return access_in_block() ? access_pc : block_address; }
  // The time at which the accessing instruction completes.
  uint64_t access_time() const { return block_time + (pc() - block_address) / 4 + 1; }
  // Board time once the accessing instruction is done.
  uint64_t access_cycles() const {
    size_t index = (pc() - block_address) / 4;
    uint64_t through = block_cost && index < block_cost->clocks_through.size() ? block_cost->clocks_through[index] : 0;
    return block_cycles + device_cycles + through;
  }
  uint64_t board_cycles() const { return block_cycles + device_cycles; }
};

class BusListener {
 public:
  virtual ~BusListener() = default;
  virtual void bus_cycle(const BusCycle& cycle) = 0;
  virtual void pio_write(const PioWrite& write) = 0;  // after its bus cycle, a write the PIO model took
  virtual void problem(Problem::Kind kind, const std::string& text) = 0;
};

}  // namespace boardsim
