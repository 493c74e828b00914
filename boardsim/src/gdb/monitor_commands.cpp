// The monitor commands of the simulated board.
#include "gdb/monitor_commands.hpp"

#include <array>

namespace boardsim::gdb {

namespace {
// The CPSR's interrupt mask bits: reset-init masks IRQ and FIQ and sets nothing else.
constexpr uint32_t cpsr_irq_fiq_masked = 0xC0;

MonitorResult reset_halt(DebugTarget& target) {
  target.reset_halt();
  return {true, "target halted in reset state\n", true};
}

MonitorResult reset_init(DebugTarget& target) {
  target.reset_halt();
  const uint32_t cpsr = target.read_registers().cpsr;
  if (!target.write_register(register_cpsr, cpsr | cpsr_irq_fiq_masked)) {
    return {false, "reset init: the target refused the CPSR\n", true};
  }
  return {true, "target halted in reset state, IRQ and FIQ masked\n", true};
}

MonitorResult report(DebugTarget& target) { return {true, target.report()}; }
MonitorResult leds(DebugTarget& target) { return {true, target.leds()}; }
MonitorResult help(DebugTarget&);

struct Command {
  std::string_view name;
  std::string_view summary;
  MonitorResult (*run)(DebugTarget&);
};

constexpr std::array<Command, 5> commands{{
    {"reset halt", "reset the board and halt the CPU in its reset state; RAM and flash keep their contents",
     reset_halt},
    {"reset init", "reset halt, then IRQ and FIQ masked in the CPSR", reset_init},
    {"report", "the report of the run so far", report},
    {"leds", "the three LED lines now", leds},
    {"help", "this list", help},
}};

MonitorResult help(DebugTarget&) {
  std::string text = "monitor commands:\n";
  for (const auto& command : commands) {
    text += "  ";
    text += command.name;
    text += " - ";
    text += command.summary;
    text += "\n";
  }
  return {true, text};
}

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}
}  // namespace

MonitorResult run_monitor_command(DebugTarget& target, std::string_view command) {
  const auto name = trim(command);
  for (const auto& known : commands) {
    if (known.name == name) return known.run(target);
  }
  return {false, "unknown monitor command '" + std::string(name) + "' (monitor help lists them)\n"};
}

}  // namespace boardsim::gdb
