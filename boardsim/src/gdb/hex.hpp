// Hex text as the remote protocol writes numbers and bytes: lower-case digits, little-endian
// register words, and parsers that refuse anything else instead of guessing.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace boardsim::gdb {

std::optional<unsigned> hex_digit(char c);

// A bare hex number (gdb writes addresses and lengths so); none for empty, non-hex or over 32 bits.
std::optional<uint32_t> parse_hex_u32(std::string_view text);

// Pairs of hex digits to bytes; none for an odd length or a non-hex character.
std::optional<std::vector<uint8_t>> decode_hex_bytes(std::string_view text);

std::string encode_hex_bytes(const uint8_t* data, size_t length);
std::string encode_hex_text(std::string_view text);

// A register as the g and p packets carry it: its four bytes, least significant first.
std::string encode_le32(uint32_t value);
std::optional<uint32_t> decode_le32(std::string_view eight_digits);

// "ADDR,LEN" as in m, M, X, qCRC and Z packets.
struct AddressLength {
  uint32_t address;
  uint32_t length;
};
std::optional<AddressLength> parse_address_length(std::string_view text);

}  // namespace boardsim::gdb
