// The EBI's register block: offsets, the fields of EBI_CSRn, the reset values, and the registers'
// names and values in words, for the model and for the reports.
#pragma once
#include <cstdint>
#include <string>

#include "board/board_map.hpp"

namespace boardsim {

constexpr uint32_t ebi_block_size = 40;
constexpr unsigned ebi_chip_selects = 8;
constexpr uint32_t ebi_csr0 = 0x00;  // EBI_CSRn at 4n
constexpr uint32_t ebi_rcr = 0x20;
constexpr uint32_t ebi_mcr = 0x24;

// EBI_CSRn's fields.
constexpr uint32_t ebi_csr_ba_mask = 0xFFF00000;  // BA, bits 31-20: the base, in megabytes
constexpr uint32_t ebi_csr_csen = 1u << 13;       // chip select enabled
constexpr uint32_t ebi_csr_bat = 1u << 12;        // byte access type: 1 byte-select, 0 byte-write
constexpr unsigned ebi_csr_tdf_shift = 9;         // TDF, bits 11-9: data float cycles
constexpr uint32_t ebi_csr_tdf_mask = 7u << ebi_csr_tdf_shift;
constexpr unsigned ebi_csr_pages_shift = 7;  // PAGES, bits 8-7: 1, 4, 16 or 64 MB
constexpr uint32_t ebi_csr_pages_mask = 3u << ebi_csr_pages_shift;
constexpr uint32_t ebi_csr_wse = 1u << 5;  // wait states enabled
constexpr unsigned ebi_csr_nws_shift = 2;  // NWS, bits 4-2: NWS + 1 wait states when WSE is set
constexpr uint32_t ebi_csr_nws_mask = 7u << ebi_csr_nws_shift;
constexpr uint32_t ebi_csr_dbw_mask = 3u;  // DBW, bits 1-0
constexpr uint32_t ebi_dbw_16 = 1;
constexpr uint32_t ebi_dbw_8 = 2;
constexpr uint32_t ebi_rcr_rcb = 1;  // EBI_RCR bit 0: perform the remap

// Reset values, our reading of the AT91x40 parts (untested on hardware): chip select 0 enabled at
// 0, 16-bit (the board's BMS pin chooses a 16-bit boot), WSE with NWS = 7, so 8 wait states;
// chip selects 1 to 7 disabled at n x 256 MB; the memory control register clear.
constexpr uint32_t ebi_csr0_reset = 0x0000203D;
constexpr uint32_t ebi_mcr_reset = 0;

// One EBI_CSRn value, field by field.
struct ChipSelect {
  uint32_t base = 0;  // BA, as a byte address
  bool enabled = false;
  bool byte_select = false;  // BAT
  unsigned data_float = 0;   // TDF
  uint32_t page_bytes = 0;   // PAGES, in bytes
  bool wait_states_enabled = false;
  unsigned nws = 0;
  unsigned data_bus_width = 0;  // DBW: 16 or 8 bits; 0 for the reserved codes
  unsigned wait_states() const { return wait_states_enabled ? nws + 1 : 0; }
};

ChipSelect decode_chip_select(uint32_t value);
// "EBI_CSR0", "EBI_RCR", "EBI_MCR", or what the offset is when no register answers there.
std::string ebi_register_name(uint32_t offset);
// A register's value in words: "base 0x01000000, enabled, 16-bit, 8 wait states, ...".
std::string describe_ebi_register(uint32_t offset, uint32_t value);

}  // namespace boardsim
