// The remote_bitbang server: one client over TCP, its bytes decoded and applied to a
// JtagTarget, TDO answered, the board run between the bytes while its core is not halted.
#pragma once
#include <cstdint>
#include <ostream>
#include <string>

#include "gdb/listen_address.hpp"
#include "gdb/socket.hpp"
#include "jtag/jtag_target.hpp"

namespace boardsim::jtag {

enum class BitbangEnd { quit, disconnect, bad_byte };

struct BitbangOutcome {
  BitbangEnd end = BitbangEnd::disconnect;
  uint8_t byte = 0;  // the byte that was not a command, for bad_byte
};

// Serves the connection until the client quits, goes away or sends a byte that is no command.
BitbangOutcome serve_bitbang(gdb::Connection& connection, JtagTarget& target);

// Writes "remote_bitbang listening on HOST:PORT" as one line to log once the socket listens,
// then serves the one client. Throws std::runtime_error when the address cannot be bound.
BitbangOutcome run_bitbang_server(const gdb::ListenAddress& address, JtagTarget& target, std::ostream& log);

// How the session ended, e.g. "OpenOCD quit", or for a byte that is no command, what it was.
std::string bitbang_end_text(const BitbangOutcome& outcome);

}  // namespace boardsim::jtag
