// The GDB server as boardsim starts it: listen, print where, serve the one client, and say how
// the session ended so that the caller can print its report and exit with the run's status.
#pragma once
#include <ostream>

#include "gdb/debug_target.hpp"
#include "gdb/listen_address.hpp"

namespace boardsim::gdb {

// Writes "gdb server listening on HOST:PORT" as one line to log (boardsim's standard error)
// once the socket listens, then blocks until the session ends. Throws std::runtime_error when
// the address cannot be bound.
SessionEnd run_gdb_server(const ListenAddress& address, DebugTarget& target, std::ostream& log);

}  // namespace boardsim::gdb
