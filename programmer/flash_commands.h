// Flash command layer: the six operations on the 16-bit flash chip at address 0, each a fixed
// sequence of bus cycles. No state, no status, no argument checks.
#pragma once
#include "at91.h"
#include "flash_poll_bounds.h"

// Completion poll bounds, in reads of the watched word. Chips of this kind take 7 to 20 us to
// program a word, about 300 us at worst, and seconds to erase the chip, a minute or more at worst.
// A poll loop on an ARM7 reads at most about 5 million words a second, so the slowest chip needs
// at most 300 us x 5 M/s = 1,500 reads for a word and 60 s x 5 M/s = 300 M reads for the chip.
// The bounds leave a wide margin above that (66 times for a word, over 3 times for the chip, 200 s
// at the fastest read rate) and still end a poll on a chip that never answers: the operation then
// returns as if done, and the read-back of every word judges the result. The erase bound fits the
// signed 32-bit poll count; the word bound keeps a dead chip's 58-word run short. The values,
// PROGRAM_WORD_MAX_READS = 100,000 and CHIP_ERASE_MAX_READS = 1,000,000,000, are set in
// cmake/flash_poll_bounds.cmake and reach this code through flash_poll_bounds.h.

extern "C" {
__attribute__((noinline)) void get_flash_id();
__attribute__((noinline)) void chip_erase();
__attribute__((noinline)) void sector_erase(short sector);
__attribute__((noinline)) void block_erase(short block);
__attribute__((noinline)) void program_word(long address, u_short word);
__attribute__((noinline)) u_short read_word(long address);
}
