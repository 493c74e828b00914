// The image source text the board build compiles: its fixed lines and the element line of
// each word, formatted by hand so the bytes are the same on every host and cheap per word.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace romcast {

// An element line is at most "\t\t0x" + four digits + ",\n".
constexpr std::size_t max_element_line_size = 10;

inline constexpr std::string_view image_source_footer = "};\nlong prog_array_size(){return((long)PROG_ARRAY_SIZE);}\n";

// Lines 1 and 2: the word-count macro and the opening of the array.
std::string image_source_header(std::uint64_t word_count);

// Two lowercase hexadecimal digits for every byte value.
struct HexPairs {
  char digits[256][2];
};
constexpr HexPairs make_hex_pairs() {
  HexPairs pairs{};
  const char* hex = "0123456789abcdef";
  for (int value = 0; value < 256; ++value) {
    pairs.digits[value][0] = hex[value >> 4];
    pairs.digits[value][1] = hex[value & 0xf];
  }
  return pairs;
}
inline constexpr HexPairs hex_pairs = make_hex_pairs();

// Writes the element line of `word` at `out` (room for max_element_line_size bytes) and
// returns its length: "\t\t0xhhhh,\n" for a nonzero word, "\t\t0000,\n" for zero.
inline std::size_t format_element_line(std::uint16_t word, char* out) {
  out[0] = '\t';
  out[1] = '\t';
  if (word == 0) {
    out[2] = '0';
    out[3] = '0';
    out[4] = '0';
    out[5] = '0';
    out[6] = ',';
    out[7] = '\n';
    return 8;
  }
  out[2] = '0';
  out[3] = 'x';
  const char* high = hex_pairs.digits[word >> 8];
  const char* low = hex_pairs.digits[word & 0xff];
  out[4] = high[0];
  out[5] = high[1];
  out[6] = low[0];
  out[7] = low[1];
  out[8] = ',';
  out[9] = '\n';
  return 10;
}

}  // namespace romcast
