// The remote_bitbang command byte decoded.
#include "jtag/bitbang_protocol.hpp"

namespace boardsim::jtag {
namespace {
constexpr uint8_t tck_bit = 4, tms_bit = 2, tdi_bit = 1;  // of a write's digit
constexpr uint8_t trst_bit = 2, srst_bit = 1;             // of a reset's letter past 'r'
}  // namespace

BitbangCommand decode_bitbang(uint8_t byte) {
  BitbangCommand c;
  using K = BitbangCommand::Kind;
  if (byte >= '0' && byte <= '7') {
    const uint8_t pins = byte - '0';
    c.kind = K::write;
    c.tck = pins & tck_bit;
    c.tms = pins & tms_bit;
    c.tdi = pins & tdi_bit;
  } else if (byte >= 'r' && byte <= 'u') {
    const uint8_t lines = byte - 'r';
    c.kind = K::reset;
    c.trst = lines & trst_bit;
    c.srst = lines & srst_bit;
  } else if (byte == 'R') {
    c.kind = K::read;
  } else if (byte == 'B' || byte == 'b') {
    c.kind = K::blink;
    c.led_on = byte == 'B';
  } else if (byte == 'Z' || byte == 'z') {
    c.kind = K::sleep;
  } else if (byte == 'Q') {
    c.kind = K::quit;
  }
  return c;
}

}  // namespace boardsim::jtag
