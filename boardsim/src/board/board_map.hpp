// Where the board's memories and peripheral blocks sit in the ARM's address space, as the
// external-bus mapping the flasher is started under leaves them.
#pragma once
#include <cstdint>

namespace boardsim {

constexpr uint32_t flash_base = 0x00000000;  // the flash chip's word 0
constexpr uint32_t ram_base = 0x00300000;    // the on-chip RAM: load address and entry
constexpr uint32_t ram_size = 0x1000;
constexpr uint32_t pio_base = 0xFFFF0000;
constexpr uint32_t peripheral_window = 0x1000;  // each peripheral block's window in the address space

}  // namespace boardsim
