// The remap is one-way, undone only by the reset path.
#include "devices/ebi_model.hpp"

#include "support/text_format.hpp"

namespace boardsim {
namespace {

constexpr uint32_t chip_select_reset_step = 0x10000000;  // chip select n resets to base n x 256 MB

bool is_register(uint32_t offset) { return offset < ebi_block_size && offset % 4 == 0; }

}  // namespace

void EbiModel::reset() {
  state_ = State::reset;
  for (unsigned n = 0; n < ebi_chip_selects; ++n) csr_[n] = n == 0 ? ebi_csr0_reset : n * chip_select_reset_step;
  mcr_ = ebi_mcr_reset;
  ++map_changes_;
}

std::optional<std::string> EbiModel::access_problem(const char* kind, uint32_t offset, unsigned size) {
  if (size == 4 && is_register(offset)) return std::nullopt;
  return format("%u-byte %s at 0x%08x in the EBI (%s): its registers take 32-bit accesses", size, kind,
                ebi_base + offset, ebi_register_name(offset).c_str());
}

std::optional<std::string> EbiModel::write(uint32_t offset, unsigned size, uint32_t value) {
  if (auto problem = access_problem("write", offset, size)) return problem;
  if (offset == ebi_mcr) {
    mcr_ = value;
  } else if (offset == ebi_rcr) {
    // RCB set remaps; clear, it does nothing: only a reset brings the boot map back.
    if ((value & ebi_rcr_rcb) && state_ == State::reset) {
      state_ = State::remapped;
      ++map_changes_;
    }
  } else if (csr_[offset / 4] != value) {
    csr_[offset / 4] = value;
    ++map_changes_;
  }
  return std::nullopt;
}

EbiModel::Read EbiModel::read(uint32_t offset, unsigned size) const {
  Read r;
  r.problem = access_problem("read", offset, size);
  if (r.problem || offset == ebi_rcr) return r;
  r.value = offset == ebi_mcr ? mcr_ : csr_[offset / 4];
  return r;
}

}  // namespace boardsim
