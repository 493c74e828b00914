// The GDB server's entry point.
#include "gdb/gdb_server.hpp"

#include "gdb/session.hpp"
#include "gdb/socket.hpp"

namespace boardsim::gdb {

SessionEnd run_gdb_server(const ListenAddress& address, DebugTarget& target, std::ostream& log) {
  Listener listener(address);
  log << "gdb server listening on " << listener.address_text() << std::endl;
  Connection connection = listener.accept_only_client();
  return serve_session(connection, target);
}

}  // namespace boardsim::gdb
