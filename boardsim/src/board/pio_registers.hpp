// The PIO controller's register block: the offsets the flasher's LED code uses, and every
// register's name for the reports.
#pragma once
#include <cstdint>
#include <string>

namespace boardsim {

constexpr uint32_t pio_block_size = 80;
constexpr uint32_t pio_oer = 0x10;
constexpr uint32_t pio_osr = 0x18;
constexpr uint32_t pio_sodr = 0x30;
constexpr uint32_t pio_codr = 0x34;
constexpr uint32_t pio_odsr = 0x38;

// "PIO_SODR", "Reserved1", or a byte offset outside the block.
std::string pio_register_name(uint32_t offset);

}  // namespace boardsim
