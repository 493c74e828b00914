// The external bus interface (EBI) at 0xFFE00000: the eight chip-select registers, the remap
// and the memory control register, as one state machine with one reset path. Driven only through
// read() and write(); the memory map follows its state to place the RAM and the flash. The
// registers' layout and fields are in board/ebi_registers.hpp.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "board/ebi_registers.hpp"

namespace boardsim {

class EbiModel {
 public:
  EbiModel() { reset(); }

  // The bus interface, byte offsets from ebi_base. A good access returns nullopt and is taken;
  // anything else (not one 32-bit access at a register) is described and changes nothing.
  std::optional<std::string> write(uint32_t offset, unsigned size, uint32_t value);
  struct Read {
    uint32_t value = 0;
    std::optional<std::string> problem;
  };
  // EBI_CSRn and EBI_MCR read as their values; EBI_RCR is write-only and reads 0.
  Read read(uint32_t offset, unsigned size) const;

  // The reset path, the only one: the chip selects, the remap and EBI_MCR to their reset values.
  void reset();

  bool remapped() const { return state_ == State::remapped; }
  uint32_t csr(unsigned n) const { return csr_.at(n); }
  uint32_t mcr() const { return mcr_; }
  ChipSelect chip_select(unsigned n) const { return decode_chip_select(csr_.at(n)); }
  // Counts the writes that can move or retime a memory (a CSR's new value, the remap): the memory
  // map compares it to know when to follow.
  uint64_t map_changes() const { return map_changes_; }

 private:
  enum class State { reset, remapped };
  static std::optional<std::string> access_problem(const char* kind, uint32_t offset, unsigned size);

  State state_ = State::reset;
  std::array<uint32_t, ebi_chip_selects> csr_{};
  uint32_t mcr_ = ebi_mcr_reset;
  uint64_t map_changes_ = 0;
};

}  // namespace boardsim
