// PIO register names come from the controller's layout; only OER, SODR and CODR are legal here.
#include "devices/pio_model.hpp"

#include "support/text_format.hpp"

namespace boardsim {

std::string pio_register_name(uint32_t offset) {
  static const char* const names[] = {"PIO_PER",  "PIO_PDR",   "PIO_PSR",   "Reserved0", "PIO_OER",
                                      "PIO_ODR",  "PIO_OSR",   "Reserved1", "PIO_IFER",  "PIO_IFDR",
                                      "PIO_IFSR", "Reserved2", "PIO_SODR",  "PIO_CODR",  "PIO_ODSR",
                                      "PIO_PDSR", "PIO_IER",   "PIO_IDR",   "PIO_IMR",   "PIO_ISR"};
  if (offset < pio_block_size && offset % 4 == 0) return names[offset / 4];
  if (offset < pio_block_size) return format("inside %s", names[offset / 4]);
  return format("offset 0x%x, past the 80-byte block", offset);
}

std::optional<std::string> PioModel::write(uint32_t offset, unsigned size, uint32_t value) {
  if (size != 4 || offset % 4 != 0)
    return format("%u-byte write to the PIO at 0x%08x (%s): registers take 32-bit accesses", size, pio_base + offset,
                  pio_register_name(offset).c_str());
  if (offset != pio_oer && offset != pio_sodr && offset != pio_codr)
    return format("write of 0x%08x to %s (0x%08x): only PIO_OER, PIO_SODR and PIO_CODR may be written", value,
                  pio_register_name(offset).c_str(), pio_base + offset);
  if (offset == pio_oer) output_enabled_ |= value;
  if (offset == pio_sodr) output_high_ |= value;
  if (offset == pio_codr) output_high_ &= ~value;
  return std::nullopt;
}

std::string PioModel::read_problem(uint32_t offset, unsigned size) {
  return format("%u-byte read of %s (0x%08x): the flasher reads no PIO register", size,
                pio_register_name(offset).c_str(), pio_base + offset);
}

}  // namespace boardsim
