// What the emulator reports of the bus to its observers: bus cycles, the PIO writes taken, and
// the problems that end a run. Plain values, stamped with the emulated time and board time.
#pragma once
#include <cstdint>
#include <string>

namespace boardsim {

constexpr uint32_t no_pc = 1;  // ARM code never runs at an odd address

enum class Device { flash, pio, ebi, other_peripheral };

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

// A write the PIO model took, after its bus cycle.
struct PioWrite {
  uint64_t time = 0;
  uint32_t offset = 0;
  uint32_t value = 0;
  uint64_t cycles = 0;  // board time in clock cycles, as the bus stamps it
};

// What stops a run at once: an access the flasher must not make (violation), or one the board
// cannot answer, an exception, a core that gives up (fault).
struct Problem {
  enum class Kind { none, violation, fault };
  // What happened, for a client that acts on it (a debugger's signal); the text says it to a person.
  enum class Cause {
    none,
    forbidden_access,       // a violation: an access the flasher must not make
    unmapped_access,        // where no device answers
    undefined_instruction,  // the core found none it could run, or took the undefined-instruction exception
    exception,              // another processor exception
    misaligned_branch,      // a branch to an address no instruction of its state can lie at
    untraceable_loop,       // the delay loop run in a way its fast path cannot follow
    core_error,             // the core gave up
  };
  Kind kind = Kind::none;
  std::string text;
  uint64_t time = 0;
  uint32_t pc = 0;
  Cause cause = Cause::none;
};

}  // namespace boardsim
