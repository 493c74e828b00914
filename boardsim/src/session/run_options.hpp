// How the flasher is run: the blink cycles to reach, the budget, the watched symbols, the trace,
// and the two benchmark modes.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "record/recorder.hpp"
#include "timing/bus_timing.hpp"

namespace boardsim {

constexpr uint64_t default_boot_budget = 1'000'000;  // instructions a boot may run

struct RunOptions {
  unsigned blink_cycles = default_blink_cycles;
  // Instructions a start may take to reach its blink pattern, and then each blink cycle afresh:
  // it bounds a start that never gets there or stops making progress, whatever --cycles asks.
  uint64_t budget = default_budget;
  std::vector<std::string> watched;  // symbols whose first instruction is counted
  FILE* trace = nullptr;
  // The emulator without the recorder: only the device models, no hooks, for the benchmark.
  // There is no clock, so the flash must be instant and nothing but the bus-cycle count is kept.
  bool bare = false;
  // Hook every iteration of the delay loop instead of counting it from its counter register.
  bool hook_every_loop_iteration = false;
  // The flash's wait states on each bus cycle, for board time.
  unsigned flash_wait_states = timing::default_flash_wait_states;
  // What a debugger's reset lets the core run from the flash before it halts it: instructions,
  // or board time in clock cycles (1 ms at the default clock); 0 halts it at the reset vector.
  struct ResetRun {
    uint64_t amount = 32'768;
    bool in_cycles = true;
  } reset_run;
  // Instructions a boot may run (for a reset run in board time, its bound besides).
  uint64_t boot_budget = default_boot_budget;
};

}  // namespace boardsim
