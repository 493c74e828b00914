// Hex text of the remote protocol.
#include "gdb/hex.hpp"

namespace boardsim::gdb {

namespace {
constexpr char digits[] = "0123456789abcdef";
}

std::optional<unsigned> hex_digit(char c) {
  if (c >= '0' && c <= '9') return unsigned(c - '0');
  if (c >= 'a' && c <= 'f') return unsigned(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return unsigned(c - 'A' + 10);
  return std::nullopt;
}

// Leading zeros are accepted in any number, since the value is limited and not the digit count.
std::optional<uint32_t> parse_hex_u32(std::string_view text) {
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    auto digit = hex_digit(c);
    if (!digit) return std::nullopt;
    value = value * 16 + *digit;
    // Tested after each digit, so value stays below 2^36 and cannot wrap: 100000000 is refused at
    // its ninth digit.
    if (value > UINT32_MAX) return std::nullopt;
  }
  return uint32_t(value);
}

// Empty text gives an empty vector, not nullopt.
std::optional<std::vector<uint8_t>> decode_hex_bytes(std::string_view text) {
  // An even size is also what keeps text[i + 1] inside the text in the loop below.
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<uint8_t> bytes;
  bytes.reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    auto high = hex_digit(text[i]), low = hex_digit(text[i + 1]);
    if (!high || !low) return std::nullopt;
    bytes.push_back(uint8_t(*high << 4 | *low));
  }
  return bytes;
}

std::string encode_hex_bytes(const uint8_t* data, size_t length) {
  std::string text;
  text.reserve(length * 2);
  for (size_t i = 0; i < length; ++i) {
    text += digits[data[i] >> 4];
    text += digits[data[i] & 0xf];
  }
  return text;
}

std::string encode_hex_text(std::string_view text) {
  return encode_hex_bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// Shifts pick the bytes, so the host's byte order does not matter: 0x12345678 becomes "78563412".
std::string encode_le32(uint32_t value) {
  const uint8_t bytes[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
  return encode_hex_bytes(bytes, 4);
}

std::optional<uint32_t> decode_le32(std::string_view eight_digits) {
  // Exactly eight digits decode to four bytes, which the indexing of b[0] to b[3] below relies on.
  if (eight_digits.size() != 8) return std::nullopt;
  auto bytes = decode_hex_bytes(eight_digits);
  if (!bytes) return std::nullopt;
  const auto& b = *bytes;
  return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

std::optional<AddressLength> parse_address_length(std::string_view text) {
  // Splits at the first comma; a second one falls into the length part, where parse_hex_u32
  // refuses it. An empty part on either side is refused too, while a length of 0 passes.
  auto comma = text.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  auto address = parse_hex_u32(text.substr(0, comma));
  auto length = parse_hex_u32(text.substr(comma + 1));
  if (!address || !length) return std::nullopt;
  return AddressLength{*address, *length};
}

}  // namespace boardsim::gdb
