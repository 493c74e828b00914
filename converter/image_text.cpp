// Lines 1 and 2 of the image source; the count is written in plain decimal, no sign, no padding.
#include "image_text.hpp"

#include <charconv>

namespace romcast {

std::string image_source_header(std::uint64_t word_count) {
  char digits[24];
  auto [end, error] = std::to_chars(digits, digits + sizeof digits, word_count);
  (void)error;  // 24 characters always hold a 64-bit count
  std::string text = "#define PROG_ARRAY_SIZE\t";
  text.append(digits, end);
  text += "\nunsigned short prog_array[PROG_ARRAY_SIZE] = {\n";
  return text;
}

}  // namespace romcast
