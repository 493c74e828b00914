// The commands of the remote protocol that gdb-multiarch uses on a bare ARM board, turned into
// calls of the debug target. Everything not listed gets the empty reply, which gdb reads as
// "not supported"; there is no file I/O.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gdb/debug_target.hpp"
#include "gdb/packet_codec.hpp"

namespace boardsim::gdb {

struct Response {
  std::vector<std::string> packets;  // payloads to send in order: console output ('O') first
  bool start_no_ack = false;         // acknowledgements end after this response
  std::optional<SessionEnd> end;     // the session ends once the packets are sent
  bool run_on = false;               // the target runs on until the client's next packet (run_on())
};

class CommandDispatcher {
 public:
  explicit CommandDispatcher(DebugTarget& target, size_t max_payload = max_packet_payload)
      : target_(target), max_payload_(max_payload) {}

  // One packet as received (still escaped). interrupted is what the target polls while it runs.
  Response handle(std::string_view packet, const InterruptPoll& interrupted);
  // The reply owed to a packet that was too long to hold.
  static Response oversized();
  // The reply to a packet with a wrong checksum once acknowledgements are off: there is no
  // NAK then, and a damaged command is not to be guessed at.
  static Response bad_checksum();
  // After a response with run_on: runs the target until until_input() is true, then it is halted
  // where it stopped; the client asked for no stop reply.
  void run_on(const InterruptPoll& until_input);

 private:
  Response resume(ResumeMode mode, std::optional<uint32_t> pc, const InterruptPoll& interrupted);
  Response read_memory(std::string_view args);
  using ByteDecoder = std::optional<std::vector<uint8_t>> (*)(std::string_view);
  Response write_memory(std::string_view args, ByteDecoder decode);
  Response write_registers(std::string_view hex);
  Response read_register(std::string_view args);
  Response write_register(std::string_view args);
  Response breakpoint(std::string_view packet);
  Response vcont(std::string_view actions, const InterruptPoll& interrupted);
  Response crc(std::string_view args);
  Response monitor(std::string_view hex);
  Response query(std::string_view packet);
  void add_console(Response& response, std::string_view text) const;

  DebugTarget& target_;
  size_t max_payload_;
  std::string last_stop_ = "S05";  // halted, as the board is before the first resume
  bool extended_ = false;          // the client asked for extended-remote ('!')
};

// The signal gdb is told of a stop: SIGTRAP for the debugger's own stops and the program's end,
// SIGINT for an interrupt, SIGSEGV or SIGILL for a fault by its cause.
int stop_signal(const Stop& stop);
// The stop reply gdb expects: T, the signal, and what caused it.
std::string stop_reply(const Stop& stop);

}  // namespace boardsim::gdb
