// What the emulator tells its clients while it runs, and why a run returned: typed events, so a
// recorder, a debugger or a time model each take what it needs without touching the core.
#pragma once
#include <cstdint>
#include <optional>

#include "events/bus.hpp"

namespace boardsim {

enum class StopReason {
  breakpoint,      // at a breakpoint address, before its instruction ran
  watchpoint,      // a watched range was accessed (the stop lands at the end of that block, all of it run)
  step_done,       // step() ran its one instruction
  stop_requested,  // request_stop(), from an event handler or a client
  problem,         // a violation or a fault, sent as problem() first
  deadline,        // the clock passed the deadline set with set_deadline()
  slice_ended,     // the wall-time slice given to run() was used up (at a block's start); run() again to go on
  no_progress,     // the program stands in a loop whose pass changes nothing: it can never leave it
  core_error,      // the core gave up (an error of Unicorn's), sent as a fault problem() first
  ended,           // the core returned with no reason of the above (e.g. the `until` address)
};

enum class AccessKind { read = 1, write = 2, access = 3 };

struct WatchHit {
  uint32_t address = 0;
  unsigned size = 0;
  bool write = false;
  uint32_t value = 0;
  uint32_t pc = 0;
};

struct Stop {
  StopReason reason = StopReason::ended;
  uint32_t pc = 0;               // where the core stands: the next instruction to run
  uint32_t block_address = 0;    // the block the stop fell in
  uint64_t time = 0;             // the clock at the stop
  bool in_counted_loop = false;  // inside the delay loop that runs unhooked
  uint32_t loop_head = no_pc;
  bool flash_busy = false;  // the chip still working at the stop
  std::optional<WatchHit> watch;
  uint64_t cycles = 0;  // board time at the stop, in clock cycles
};

struct BlockEntered {
  uint32_t address = 0;
  uint32_t size = 0;  // bytes
  uint64_t time = 0;  // instructions run before it
};

// The first instruction of a watched function ran (the call, or a jump to it).
struct FunctionEntered {
  unsigned id = 0;  // as given to watch_function()
  uint32_t address = 0;
  uint64_t time = 0;  // instructions run before this one
  uint32_t sp = 0;
  uint32_t lr = 0;
};

struct FunctionReturned {
  unsigned id = 0;
  uint64_t time = 0;  // the time its caller's code resumed
};

// Iterations of the delay loop: one at a time when it is hooked, all of a pass at once when it
// runs unhooked (sent at its exit). time is that of the first instruction counted.
struct LoopIterations {
  uint64_t iterations = 0;
  uint64_t time = 0;
};

class EmulatorObserver {
 public:
  virtual ~EmulatorObserver() = default;
  virtual void block_entered(const BlockEntered&) {}  // sent only when asked for (costly)
  virtual void function_entered(const FunctionEntered&) {}
  virtual void function_returned(const FunctionReturned&) {}
  virtual void loop_iterations(const LoopIterations&) {}
  virtual void bus_cycle(const BusCycle&) {}
  virtual void pio_write(const PioWrite&) {}  // a write the PIO model accepted
  virtual void problem(const Problem&) {}
  virtual void stopped(const Stop&) {}
};

// What an event handler may ask of the emulator while it runs.
class RunControl {
 public:
  virtual ~RunControl() = default;
  virtual void request_stop() = 0;
  // Stop once the clock passes time (checked at block boundaries).
  virtual void set_deadline(uint64_t time) = 0;
  // The clock: instructions run, up to the end of the block under way.
  virtual uint64_t now() const = 0;
};

}  // namespace boardsim
