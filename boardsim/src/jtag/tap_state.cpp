// The TAP controller's state diagram as one table.
#include "jtag/tap_state.hpp"

#include <array>

namespace boardsim::jtag {
namespace {

struct Row {
  TapState on_low, on_high;  // the next state with TMS 0 and with TMS 1
  const char* name;
};

using S = TapState;
constexpr std::array<Row, tap_state_count> diagram{{
    {S::run_test_idle, S::test_logic_reset, "Test-Logic-Reset"},
    {S::run_test_idle, S::select_dr_scan, "Run-Test/Idle"},
    {S::capture_dr, S::select_ir_scan, "Select-DR-Scan"},
    {S::shift_dr, S::exit1_dr, "Capture-DR"},
    {S::shift_dr, S::exit1_dr, "Shift-DR"},
    {S::pause_dr, S::update_dr, "Exit1-DR"},
    {S::pause_dr, S::exit2_dr, "Pause-DR"},
    {S::shift_dr, S::update_dr, "Exit2-DR"},
    {S::run_test_idle, S::select_dr_scan, "Update-DR"},
    {S::capture_ir, S::test_logic_reset, "Select-IR-Scan"},
    {S::shift_ir, S::exit1_ir, "Capture-IR"},
    {S::shift_ir, S::exit1_ir, "Shift-IR"},
    {S::pause_ir, S::update_ir, "Exit1-IR"},
    {S::pause_ir, S::exit2_ir, "Pause-IR"},
    {S::shift_ir, S::update_ir, "Exit2-IR"},
    {S::run_test_idle, S::select_dr_scan, "Update-IR"},
}};

}  // namespace

TapState next_tap_state(TapState state, bool tms) {
  const Row& row = diagram[static_cast<unsigned>(state)];
  return tms ? row.on_high : row.on_low;
}

const char* tap_state_name(TapState state) { return diagram[static_cast<unsigned>(state)].name; }

}  // namespace boardsim::jtag
