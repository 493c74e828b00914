// The monitor commands (qRcmd), in OpenOCD's words ("reset", "reset halt", "reset init", "reset
// run", "halt", "resume", "shutdown"), so that one gdb script serves the simulated and the real
// board. As with OpenOCD, an unknown command is said as console output, and the reply is OK, so
// that a gdb script goes on. None reads or writes a file.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "gdb/debug_target.hpp"

namespace boardsim::gdb {

struct MonitorResult {
  bool ok;
  std::string console;  // sent to the client as console output, also on failure
  bool reset = false;   // the target was reset and is halted
  bool run = false;     // the target runs on, as after OpenOCD's resume, until the client's next packet
  std::optional<SessionEnd> end = std::nullopt;  // the command ends the session (and the server)
};

MonitorResult run_monitor_command(DebugTarget& target, std::string_view command);

}  // namespace boardsim::gdb
