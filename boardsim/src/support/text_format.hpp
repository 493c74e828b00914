// Text as the reports print it: printf-style formatting into a string of any length, grouped
// decimals ("12,000,000"), fixed-width hex, and outside text made printable.
#pragma once
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace boardsim {

// Sized by a first pass, so no message is ever cut short.
__attribute__((format(printf, 1, 2))) inline std::string format(const char* pattern, ...) {
  va_list args, again;
  va_start(args, pattern);
  va_copy(again, args);
  int length = std::vsnprintf(nullptr, 0, pattern, args);
  va_end(args);
  std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
  if (length > 0) std::vsnprintf(text.data(), text.size() + 1, pattern, again);
  va_end(again);
  return text;
}

inline std::string grouped(uint64_t value) {
  std::string digits = std::to_string(value), out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// "1 instruction", "12,000,000 instructions".
inline std::string instructions(uint64_t count) {
  return grouped(count) + (count == 1 ? " instruction" : " instructions");
}

inline std::string hex(uint32_t value, int width) { return format("0x%0*x", width, value); }

// Text from outside, such as a symbol name, as printable ASCII: every other byte, a newline or one
// of UTF-8 among them, becomes \xNN, so it can neither split a line nor break an encoding. Text
// already printable is left as it is.
inline std::string printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7f)
      out += c;
    else
      out += format("\\x%02x", byte);
  }
  return out;
}

}  // namespace boardsim
