// The CRC gdb's compare-sections asks for with qCRC: CRC-32 with polynomial 0x04c11db7, most
// significant bit first, started at 0xffffffff and not inverted at the end.
#pragma once
#include <cstddef>
#include <cstdint>

namespace boardsim::gdb {

constexpr uint32_t crc32_start = 0xffffffff;
uint32_t crc32_update(uint32_t crc, const uint8_t* data, size_t length);

}  // namespace boardsim::gdb
