// The LED lines as a value change dump that GTKWave opens, in board time: one time unit is 1 ns
// at the board's clock.
#pragma once
#include <cstdint>
#include <ostream>
#include <vector>

#include "profile/flasher_profile.hpp"
#include "record/run_record.hpp"

namespace boardsim {

// The PIO writes of the records in order (the clock runs on across starts), to the last end.
void write_vcd(std::ostream& out, const std::vector<const RunRecord*>& runs, const FlasherProfile& profile,
               uint64_t clock_hz);

}  // namespace boardsim
