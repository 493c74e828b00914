// One debugging session on a connection: packets in, replies out, acknowledgements until the
// client turns them off, and the interrupt byte watched while the target runs.
#pragma once
#include "gdb/debug_target.hpp"
#include "gdb/socket.hpp"

namespace boardsim::gdb {

SessionEnd serve_session(Connection& connection, DebugTarget& target);

}  // namespace boardsim::gdb
