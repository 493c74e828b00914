// gdb's CRC-32 for qCRC.
#include "gdb/crc32.hpp"

#include <array>

namespace boardsim::gdb {

namespace {
constexpr uint32_t polynomial = 0x04c11db7;

constexpr std::array<uint32_t, 256> make_table() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    // Entry 1 starts as 0x01000000; seven plain shifts bring its bit to the top, the eighth yields
    // 0x04c11db7.
    uint32_t c = i << 24;
    for (int bit = 0; bit < 8; ++bit) c = (c & 0x80000000) ? (c << 1) ^ polynomial : c << 1;
    table[i] = c;
  }
  return table;
}
constexpr auto table = make_table();
}  // namespace

// The result can be passed back as crc to continue over further data; length 0 returns it
// unchanged.
uint32_t crc32_update(uint32_t crc, const uint8_t* data, size_t length) {
  for (size_t i = 0; i < length; ++i) crc = (crc << 8) ^ table[((crc >> 24) ^ data[i]) & 0xff];
  return crc;
}

}  // namespace boardsim::gdb
