// Framing of the remote protocol.
#include "gdb/packet_codec.hpp"

#include "gdb/hex.hpp"

namespace boardsim::gdb {

namespace {
constexpr char packet_start = '$';
constexpr char checksum_mark = '#';
constexpr char escape_mark = '}';
constexpr char run_length_mark = '*';
constexpr uint8_t escape_xor = 0x20;
constexpr char interrupt_byte = 0x03;

bool needs_escape(char c) {
  return c == packet_start || c == checksum_mark || c == escape_mark || c == run_length_mark;
}
}  // namespace

void PacketDecoder::start_packet() {
  state_ = State::body;
  body_.clear();
  overflowed_ = false;
  sum_ = 0;
  received_checksum_ = 0;
  checksum_digits_ok_ = true;
}

void PacketDecoder::finish_packet(std::vector<InputEvent>& events, bool checksum_ok) {
  state_ = State::idle;
  if (overflowed_) {
    events.push_back({InputKind::oversized, {}});
  } else if (!checksum_ok) {
    events.push_back({InputKind::bad_checksum, {}});
  } else {
    events.push_back({InputKind::packet, std::move(body_)});
  }
  body_.clear();
}

void PacketDecoder::feed(const char* data, size_t length, std::vector<InputEvent>& events) {
  for (size_t i = 0; i < length; ++i) {
    const char c = data[i];
    switch (state_) {
      case State::idle:
        if (c == packet_start)
          start_packet();
        else if (c == '+')
          events.push_back({InputKind::ack, {}});
        else if (c == '-')
          events.push_back({InputKind::nak, {}});
        else if (c == interrupt_byte)
          events.push_back({InputKind::interrupt, {}});
        break;
      case State::body:
        if (c == packet_start) {
          // The client gave up on the packet and sent a new one; only an overlong one is owed a reply.
          if (overflowed_) events.push_back({InputKind::oversized, {}});
          start_packet();
        } else if (c == checksum_mark) {
          state_ = State::checksum_high;
        } else {
          sum_ = uint8_t(sum_ + uint8_t(c));
          if (body_.size() < max_payload_)
            body_ += c;
          else
            overflowed_ = true;
        }
        break;
      case State::checksum_high:
      case State::checksum_low: {
        auto digit = hex_digit(c);
        if (!digit) checksum_digits_ok_ = false;
        received_checksum_ = received_checksum_ * 16 + digit.value_or(0);
        if (state_ == State::checksum_high) {
          state_ = State::checksum_low;
        } else {
          finish_packet(events, checksum_digits_ok_ && received_checksum_ == sum_);
        }
        break;
      }
    }
  }
}

uint8_t packet_checksum(std::string_view payload) {
  uint8_t sum = 0;
  for (char c : payload) sum = uint8_t(sum + uint8_t(c));
  return sum;
}

std::string escape_binary(std::string_view data) {
  std::string out;
  out.reserve(data.size());
  for (char c : data) {
    if (needs_escape(c)) {
      out += escape_mark;
      out += char(uint8_t(c) ^ escape_xor);
    } else {
      out += c;
    }
  }
  return out;
}

std::optional<std::vector<uint8_t>> unescape_binary(std::string_view data) {
  std::vector<uint8_t> out;
  out.reserve(data.size());
  for (size_t i = 0; i < data.size(); ++i) {
    if (data[i] != escape_mark) {
      out.push_back(uint8_t(data[i]));
      continue;
    }
    if (++i == data.size()) return std::nullopt;  // an escape with nothing after it
    out.push_back(uint8_t(data[i]) ^ escape_xor);
  }
  return out;
}

std::string frame_packet(std::string_view payload) {
  const std::string body = escape_binary(payload);
  static constexpr char digits[] = "0123456789abcdef";
  const uint8_t sum = packet_checksum(body);
  std::string out;
  out.reserve(body.size() + 4);
  out += packet_start;
  out += body;
  out += checksum_mark;
  out += digits[sum >> 4];
  out += digits[sum & 0xf];
  return out;
}

}  // namespace boardsim::gdb
