// Register names and field decoding follow the EBI's register map; the remap is one-way, undone
// only by the reset path.
#include "devices/ebi_model.hpp"

#include "support/text_format.hpp"

namespace boardsim {
namespace {

constexpr uint32_t megabyte = 0x100000;
constexpr uint32_t chip_select_reset_step = 0x10000000;  // chip select n resets to base n x 256 MB

bool is_register(uint32_t offset) { return offset < ebi_block_size && offset % 4 == 0; }

}  // namespace

ChipSelect decode_chip_select(uint32_t value) {
  static constexpr uint32_t page_megabytes[] = {1, 4, 16, 64};
  ChipSelect cs;
  cs.base = value & ebi_csr_ba_mask;
  cs.enabled = (value & ebi_csr_csen) != 0;
  cs.byte_select = (value & ebi_csr_bat) != 0;
  cs.data_float = (value & ebi_csr_tdf_mask) >> ebi_csr_tdf_shift;
  cs.page_bytes = page_megabytes[(value & ebi_csr_pages_mask) >> ebi_csr_pages_shift] * megabyte;
  cs.wait_states_enabled = (value & ebi_csr_wse) != 0;
  cs.nws = (value & ebi_csr_nws_mask) >> ebi_csr_nws_shift;
  uint32_t dbw = value & ebi_csr_dbw_mask;
  cs.data_bus_width = dbw == ebi_dbw_16 ? 16 : dbw == ebi_dbw_8 ? 8 : 0;
  return cs;
}

std::string ebi_register_name(uint32_t offset) {
  if (offset < ebi_rcr && offset % 4 == 0) return format("EBI_CSR%u", offset / 4);
  if (offset == ebi_rcr) return "EBI_RCR";
  if (offset == ebi_mcr) return "EBI_MCR";
  if (offset < ebi_block_size) return format("inside %s", ebi_register_name(offset / 4 * 4).c_str());
  return format("offset 0x%x, past the 40-byte block", offset);
}

std::string describe_ebi_register(uint32_t offset, uint32_t value) {
  if (offset == ebi_rcr) return value & ebi_rcr_rcb ? "remap" : "no remap (RCB clear)";
  if (offset == ebi_mcr)
    return format("ALE %u, DRP %s", value & 7u, value & (1u << 4) ? "early" : "standard");
  if (offset >= ebi_rcr) return "";
  ChipSelect cs = decode_chip_select(value);
  std::string width = cs.data_bus_width ? format("%u-bit", cs.data_bus_width) : std::string("reserved width");
  return format("base 0x%08x, %s, %s, %u wait states, %u MB page, %s, TDF %u", cs.base,
                cs.enabled ? "enabled" : "disabled", width.c_str(), cs.wait_states(), cs.page_bytes / megabyte,
                cs.byte_select ? "byte-select" : "byte-write", cs.data_float);
}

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
