// The monitor commands (qRcmd). "reset halt" and "reset init" are OpenOCD's words, so that one
// gdb script serves the simulated and the real board. None reads or writes a file.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "gdb/debug_target.hpp"

namespace boardsim::gdb {

struct MonitorResult {
  bool ok;
  std::string console;                           // sent to the client as console output, also on failure
  bool reset = false;                            // the target was reset and is halted
  std::optional<SessionEnd> end = std::nullopt;  // the command ends the session (and the server)
};

MonitorResult run_monitor_command(DebugTarget& target, std::string_view command);

}  // namespace boardsim::gdb
