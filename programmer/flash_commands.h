// Flash command layer: the six operations on the 16-bit flash chip at address 0, each a fixed
// sequence of bus cycles. No state, no status, no argument checks.
#pragma once
#include "at91.h"
#include "flash_poll_bounds.h"

// Completion poll bounds, in reads of the watched word, sized by the build from a time:
// PROGRAM_TIMEOUT_US (5,000 us by default) for a word and ERASE_TIMEOUT_S (180 s) for the chip.
// Chips of this kind take 7 to 20 us to program a word, about 300 us at worst, and seconds to
// erase the chip, a minute or more at worst: 5 ms is over ten times the slowest word, and 180 s
// more than a slow chip erase, yet short enough that a person waits for the verdict. A poll that
// reaches its bound returns as if done, and the read-back of every word judges the result, so a
// chip that never answers shows the failure pattern after 5 ms a word instead of holding the
// LEDs on for ever. The reads a second follow from the clock and the loop's cost of 12 cycles
// plus the flash's wait states (the arithmetic is in cmake/flash_poll_bounds.cmake): at
// 32.768 MHz and 8 wait states 1.64 M reads a second, 8,192 reads for a word and 294,912,000
// for the chip. Both fit the signed 32-bit poll count, which the build checks.

extern "C" {
__attribute__((noinline)) void get_flash_id();
__attribute__((noinline)) void chip_erase();
__attribute__((noinline)) void sector_erase(short sector);
__attribute__((noinline)) void block_erase(short block);
__attribute__((noinline)) void program_word(long address, u_short word);
__attribute__((noinline)) u_short read_word(long address);
}
