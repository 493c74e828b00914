// The ELF's clock is an absolute symbol, a value and no place in the image, so a flasher built
// for another board costs no byte for it.
#include "session/board_clock.hpp"

namespace boardsim {

BoardClock board_clock(const ElfImage& elf, std::optional<uint64_t> given, const FlasherProfile& profile) {
  if (given) return {*given, ClockSource::option};
  const Symbol* recorded = elf.find_absolute(profile.board_clock);
  if (!recorded) return {default_clock_hz, ClockSource::none_in_elf};
  if (recorded->address == 0 || recorded->address > longest_clock_hz)
    return {default_clock_hz, ClockSource::unusable_in_elf};
  return {recorded->address, ClockSource::elf};
}

}  // namespace boardsim
