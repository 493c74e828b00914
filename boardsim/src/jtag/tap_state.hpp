// The IEEE 1149.1 TAP controller: its sixteen states and the move TMS makes on each rising edge
// of TCK.
#pragma once
#include <cstdint>

namespace boardsim::jtag {

enum class TapState : uint8_t {
  test_logic_reset,
  run_test_idle,
  select_dr_scan,
  capture_dr,
  shift_dr,
  exit1_dr,
  pause_dr,
  exit2_dr,
  update_dr,
  select_ir_scan,
  capture_ir,
  shift_ir,
  exit1_ir,
  pause_ir,
  exit2_ir,
  update_ir,
};

constexpr unsigned tap_state_count = 16;

// The state after one rising edge of TCK with TMS as given.
TapState next_tap_state(TapState state, bool tms);

// The name the standard gives it, e.g. "Shift-DR".
const char* tap_state_name(TapState state);

}  // namespace boardsim::jtag
