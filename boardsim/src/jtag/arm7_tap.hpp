// The ARM7TDMI's JTAG port: the TAP controller, the 4-bit instruction register, and the data
// registers it selects (bypass, the ID code, the scan chain select register, and through INTEST
// or EXTEST the selected chain: 1, the core's data bus, or 2, the EmbeddedICE registers).
#pragma once
#include <cstdint>
#include <optional>

#include "jtag/debug_core.hpp"
#include "jtag/embedded_ice.hpp"
#include "jtag/tap_state.hpp"

namespace boardsim::jtag {

namespace instruction {
constexpr uint8_t extest = 0x0, scan_n = 0x2, sample_preload = 0x3, restart = 0x4, clamp = 0x5, highz = 0x7,
                  clampz = 0x9, intest = 0xC, idcode = 0xE, bypass = 0xF;
}  // namespace instruction

constexpr unsigned ir_length = 4;
constexpr uint32_t ir_capture = 0b0001;
constexpr uint32_t idcode_value = 0x1F0F0F0F;
constexpr unsigned scan_n_length = 4;
constexpr uint32_t scan_n_capture = 0b1000;
constexpr unsigned chain2_length = 38;  // data 0-31, address 32-36, write 37
constexpr unsigned chain_core = 1, chain_ice = 2, chain_after_reset = 3;

class Arm7Tap {
 public:
  Arm7Tap(DebugCore& core, EmbeddedIce& ice) : core_(core), ice_(ice) {}

  // One write of the pins; a rising edge of TCK moves the TAP controller.
  void pins(bool tck, bool tms, bool tdi);
  bool tdo() const { return tdo_; }
  // TRST asserted: the controller in Test-Logic-Reset, IDCODE, the EmbeddedICE logic cleared.
  void trst();

  TapState state() const { return state_; }
  uint8_t instruction() const { return ir_; }
  unsigned scan_chain() const { return chain_; }

  // What the last RESTART did, once; and whether EmbeddedICE was written since last asked.
  std::optional<DebugCore::Restart> take_restart();
  bool take_ice_written();

 private:
  void capture_dr();
  void update_dr();
  unsigned dr_length() const;
  bool core_chain_selected() const;
  CoreSignals signals() const;

  DebugCore& core_;
  EmbeddedIce& ice_;
  TapState state_ = TapState::test_logic_reset;
  bool tck_ = false, tdo_ = false;
  uint8_t ir_ = instruction::idcode;
  uint8_t ir_shift_ = 0;
  uint64_t dr_shift_ = 0;
  unsigned chain_ = chain_after_reset;
  unsigned ice_address_ = 0;  // the register chain 2 captures next
  std::optional<DebugCore::Restart> restart_;
  bool ice_written_ = false;
};

}  // namespace boardsim::jtag
