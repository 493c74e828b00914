// The LED lines as a value change dump that GTKWave and sigrok open, in board time at the board's
// clock: one time unit is the timescale's, 1 us unless asked otherwise.
#pragma once
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "profile/flasher_profile.hpp"
#include "record/run_record.hpp"

namespace boardsim {

// A VCD timescale: 1, 10 or 100 of s, ms, us or ns. A reader of the dump samples at one unit,
// so sigrok turns 1 s of board time into a million samples at 1 us, a billion at 1 ns.
struct VcdTimescale {
  uint64_t nanoseconds = 1'000;
  std::string text() const;  // as the dump writes it: "1 us"
};
// "1us", "10ns", "100ms", "1s" and the like; nullopt for anything else.
std::optional<VcdTimescale> parse_vcd_timescale(const std::string& text);

// The PIO writes of the records in order (the clock runs on across starts), to the last end.
// Edges that fall in one unit share its time stamp, each line left at its last level there.
void write_vcd(std::ostream& out, const std::vector<const RunRecord*>& runs, const FlasherProfile& profile,
               uint64_t clock_hz, VcdTimescale timescale = {});

}  // namespace boardsim
