// The PIO model: only OER, SODR and CODR may be written; anything else is a violation.
#include "devices/pio_model.hpp"

#include "support/text_format.hpp"

namespace boardsim {

// Keeps the PIO's state as two masks, one bit per line, which change only after write() has passed
// first the width and then the register; a refused access comes back as text and changes nothing.
std::optional<std::string> PioModel::width_problem(uint32_t offset, unsigned size) {
  if (size == 4 && offset % 4 == 0) return std::nullopt;
  return format("%u-byte write to the PIO at 0x%08x (%s): registers take 32-bit accesses", size, pio_base + offset,
                pio_register_name(offset).c_str());
}

std::optional<std::string> PioModel::write(uint32_t offset, unsigned size, uint32_t value) {
  if (auto problem = width_problem(offset, size)) return problem;
  if (offset != pio_oer && offset != pio_sodr && offset != pio_codr)
    return format("write of 0x%08x to %s (0x%08x): only PIO_OER, PIO_SODR and PIO_CODR may be written", value,
                  pio_register_name(offset).c_str(), pio_base + offset);
  // Enable bits only accumulate: no accepted write clears one.
  if (offset == pio_oer) output_enabled_ |= value;
  // The level is kept even for lines not enabled. From 0x6, writing 0x3 here gives 0x7; 0x5 to
  // PIO_CODR then leaves 0x2.
  if (offset == pio_sodr) output_high_ |= value;
  if (offset == pio_codr) output_high_ &= ~value;
  return std::nullopt;
}

// There is no success result: even an aligned 32-bit read is described as a violation.
std::string PioModel::read_problem(uint32_t offset, unsigned size) {
  return format("%u-byte read of %s (0x%08x): the flasher reads no PIO register", size,
                pio_register_name(offset).c_str(), pio_base + offset);
}

}  // namespace boardsim
