// Numbers as the reports print them: grouped decimals ("12,000,000") and fixed-width hex.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

namespace boardsim {

inline std::string grouped(uint64_t value) {
  std::string digits = std::to_string(value), out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

inline std::string hex(uint32_t value, int width) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*x", width, value);
  return text;
}

}  // namespace boardsim
