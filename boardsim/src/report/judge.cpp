// Only the first irregular write and the first odd unit are kept: the report names the first.
#include "report/judge.hpp"

#include "board/pio_registers.hpp"

namespace boardsim {

void Judge::pio_write_recorded(uint64_t index, const PioWrite& write) {
  if (findings_.irregular_write) return;
  uint32_t expected = index == 0 ? pio_oer : index % 2 ? pio_sodr : pio_codr;
  if (write.offset != expected || write.value != profile_->led_mask())
    findings_.irregular_write = IrregularWrite{index, write, expected};
}

void Judge::stretch_recorded(const Stretch& s) {
  const FlasherProfile& p = *profile_;
  findings_.all_success = findings_.all_success && s.delay_units == (s.on ? p.success.on : p.success.off);
  findings_.all_failure = findings_.all_failure && s.delay_units == (s.on ? p.failure.on : p.failure.off);
}

void Judge::delay_unit_recorded(uint64_t index, uint64_t iterations) {
  if (iterations != profile_->delay_unit_iterations && !findings_.odd_delay_unit)
    findings_.odd_delay_unit = OddDelayUnit{index, iterations};
}

}  // namespace boardsim
