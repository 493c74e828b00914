// The flash bus on the board: one 16-bit memory access per call at a bus address of the flash
// (its base is FLASHER_FLASH_BASE, board_map.h). The host tests put a recording bus in place of
// this header.
#pragma once
#include "at91.h"

// The address is an integer turned into a pointer here and nowhere else. Address 0 can be a real
// flash word: the board code is built with -fno-delete-null-pointer-checks so that GCC keeps
// these accesses instead of treating them as null dereferences.
inline void bus_write(u_int byte_address, u_short value) {
  *reinterpret_cast<volatile u_short *>(byte_address) = value;
}

inline u_short bus_read(u_int byte_address) { return *reinterpret_cast<const volatile u_short *>(byte_address); }
