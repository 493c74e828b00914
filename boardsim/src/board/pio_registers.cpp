// PIO register names come from the controller's layout.
#include "board/pio_registers.hpp"

#include "support/text_format.hpp"

namespace boardsim {

std::string pio_register_name(uint32_t offset) {
  static const char* const names[] = {"PIO_PER",  "PIO_PDR",   "PIO_PSR",   "Reserved0", "PIO_OER",
                                      "PIO_ODR",  "PIO_OSR",   "Reserved1", "PIO_IFER",  "PIO_IFDR",
                                      "PIO_IFSR", "Reserved2", "PIO_SODR",  "PIO_CODR",  "PIO_ODSR",
                                      "PIO_PDSR", "PIO_IER",   "PIO_IDR",   "PIO_IMR",   "PIO_ISR"};
  static_assert(sizeof(names) / sizeof(names[0]) * 4 == pio_block_size, "a name for every register of the block");
  if (offset < pio_block_size && offset % 4 == 0) return names[offset / 4];
  if (offset < pio_block_size) return format("inside %s", names[offset / 4]);
  return format("offset 0x%x, past the 80-byte block", offset);
}

}  // namespace boardsim
