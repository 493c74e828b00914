// The clock board time is counted at: --clock when given, else the one the flasher's build
// recorded in the ELF, else the board's usual crystal, each named in the report.
#pragma once
#include <cstdint>
#include <optional>

#include "elf/elf_image.hpp"
#include "profile/flasher_profile.hpp"
#include "report/report.hpp"

namespace boardsim {

constexpr uint64_t default_clock_hz = 32'768'000;  // the board's usual crystal
constexpr uint64_t longest_clock_hz = 1'000'000'000;

struct BoardClock {
  uint64_t hz = default_clock_hz;
  ClockSource source = ClockSource::none_in_elf;
};

// A recorded clock of 0 or past longest_clock_hz is none: the default, and the report says why.
BoardClock board_clock(const ElfImage& elf, std::optional<uint64_t> given,
                       const FlasherProfile& profile = flasher_profile);

}  // namespace boardsim
