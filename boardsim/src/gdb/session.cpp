// The session loop of the GDB server.
#include "gdb/session.hpp"

#include <algorithm>
#include <deque>
#include <vector>

#include "gdb/command_dispatch.hpp"
#include "gdb/packet_codec.hpp"

namespace boardsim::gdb {

namespace {

// gdb sends nothing but the interrupt byte while the board runs; a client that sends more must
// not grow the queue without end.
constexpr size_t max_waiting_events = 32;

class Session {
 public:
  Session(Connection& connection, DebugTarget& target) : connection_(connection), dispatcher_(target) {}

  SessionEnd run() {
    const InterruptPoll interrupted = [this] { return poll_for_interrupt(); };
    while (true) {
      while (pending_.empty()) {  // a read may bring only part of a packet
        if (!receive(-1)) return SessionEnd::disconnect;
      }
      const InputEvent event = std::move(pending_.front());
      pending_.pop_front();
      if (auto end = handle(event, interrupted)) return *end;
    }
  }

 private:
  // Reads what has arrived (waiting up to timeout_ms) into the queue; false once the peer is gone.
  bool receive(int timeout_ms) {
    if (closed_) return false;
    std::string bytes;
    const ReadResult result = connection_.read(bytes, timeout_ms);
    if (result == ReadResult::closed) {
      closed_ = true;
      return false;
    }
    std::vector<InputEvent> events;
    decoder_.feed(bytes.data(), bytes.size(), events);
    for (auto& event : events) pending_.push_back(std::move(event));
    return true;
  }

  // Between emulation slices: an interrupt byte, or a client that went away, stops the run.
  // Anything else that arrives waits in the queue for the stop, the first max_waiting_events of
  // it; the rest is dropped.
  bool poll_for_interrupt() {
    if (!receive(0)) return true;
    const auto interrupt = std::find_if(pending_.begin(), pending_.end(),
                                        [](const InputEvent& event) { return event.kind == InputKind::interrupt; });
    const bool interrupted = interrupt != pending_.end();
    if (interrupted) pending_.erase(interrupt);
    if (pending_.size() > max_waiting_events) pending_.erase(pending_.begin() + max_waiting_events, pending_.end());
    return interrupted;
  }

  bool send(const std::string& payload) {
    last_sent_ = frame_packet(payload);
    return connection_.write(last_sent_);
  }

  bool send_all(const Response& response) {
    for (const auto& payload : response.packets) {
      if (!send(payload)) return false;
    }
    return true;
  }

  std::optional<SessionEnd> handle(const InputEvent& event, const InterruptPoll& interrupted) {
    bool written = true;
    switch (event.kind) {
      case InputKind::packet: {
        if (acknowledge_) written = connection_.write("+");
        const Response response = dispatcher_.handle(event.payload, interrupted);
        if (closed_) return SessionEnd::disconnect;
        written = written && send_all(response);
        if (response.start_no_ack) acknowledge_ = false;
        if (response.end) return response.end;
        break;
      }
      case InputKind::bad_checksum:
        written = acknowledge_ ? connection_.write("-") : send_all(CommandDispatcher::bad_checksum());
        break;
      case InputKind::oversized:
        if (acknowledge_) written = connection_.write("+");
        written = written && send_all(CommandDispatcher::oversized());
        break;
      case InputKind::nak:
        if (acknowledge_ && !last_sent_.empty()) written = connection_.write(last_sent_);
        break;
      case InputKind::ack:
      case InputKind::interrupt:  // the target is halted already; its stop was reported
        break;
    }
    if (!written) return SessionEnd::disconnect;
    return std::nullopt;
  }

  Connection& connection_;
  CommandDispatcher dispatcher_;
  PacketDecoder decoder_;
  std::deque<InputEvent> pending_;
  std::string last_sent_;
  bool acknowledge_ = true;
  bool closed_ = false;
};

}  // namespace

SessionEnd serve_session(Connection& connection, DebugTarget& target) { return Session(connection, target).run(); }

}  // namespace boardsim::gdb
