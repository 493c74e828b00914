// The PIO controller as the flasher may use it: three registers written, nothing read. The
// output enable and the output level of each line are tracked.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace boardsim {

constexpr uint32_t pio_base = 0xFFFF0000;
constexpr uint32_t pio_block_size = 80;
constexpr uint32_t pio_oer = 0x10;
constexpr uint32_t pio_osr = 0x18;
constexpr uint32_t pio_sodr = 0x30;
constexpr uint32_t pio_codr = 0x34;
constexpr uint32_t pio_odsr = 0x38;

struct PioWrite {
  uint64_t time = 0;
  uint32_t offset = 0;
  uint32_t value = 0;
  uint64_t cycles = 0;  // board time in clock cycles, as the bus stamps it
};

class PioModel {
 public:
  // A good write returns nullopt and is taken; anything else is described as a violation.
  std::optional<std::string> write(uint32_t offset, unsigned size, uint32_t value);
  static std::string read_problem(uint32_t offset, unsigned size);

  uint32_t output_enabled() const { return output_enabled_; }
  uint32_t output_high() const { return output_high_; }

 private:
  uint32_t output_enabled_ = 0;
  uint32_t output_high_ = 0;
};

// "PIO_SODR", "Reserved1", or a byte offset outside the block.
std::string pio_register_name(uint32_t offset);

}  // namespace boardsim
