// Framing of the remote protocol: $payload#checksum packets, the +/- acknowledgements, the
// interrupt byte, and the '}' escape of binary data. The decoder holds at most one packet of
// the advertised size: a longer one is skipped to its end and reported, never buffered.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace boardsim::gdb {

// The payload size the server advertises (qSupported PacketSize) and accepts.
constexpr size_t max_packet_payload = 0x4000;

enum class InputKind {
  packet,        // a complete packet with a good checksum; payload holds it, still escaped
  bad_checksum,  // a complete packet whose checksum did not match, or was no hex
  oversized,     // a packet longer than the limit, skipped to its end
  ack,           // '+'
  nak,           // '-': the client wants the last packet again
  interrupt,     // 0x03 outside a packet
};

struct InputEvent {
  InputKind kind;
  std::string payload;
};

class PacketDecoder {
 public:
  explicit PacketDecoder(size_t max_payload = max_packet_payload) : max_payload_(max_payload) {}

  // Appends the events completed by these bytes. Bytes outside a packet that mean nothing are
  // line noise and dropped.
  void feed(const char* data, size_t length, std::vector<InputEvent>& events);

 private:
  enum class State { idle, body, checksum_high, checksum_low };
  void start_packet();
  void finish_packet(std::vector<InputEvent>& events, bool checksum_ok);

  size_t max_payload_;
  State state_ = State::idle;
  std::string body_;
  bool overflowed_ = false;
  uint8_t sum_ = 0;
  unsigned received_checksum_ = 0;
  bool checksum_digits_ok_ = true;
};

uint8_t packet_checksum(std::string_view payload);

// "$payload#cs", escaping the bytes that would otherwise end the packet or read as run-length.
std::string frame_packet(std::string_view payload);

// Binary data as X packets and qXfer replies carry it: '}' then the byte XOR 0x20.
std::string escape_binary(std::string_view data);
std::optional<std::vector<uint8_t>> unescape_binary(std::string_view data);

}  // namespace boardsim::gdb
