// The reference board runs without a clock or hooks: any bus cycle or problem ends the call, and
// the core's own instruction count bounds it.
#include "emulator/reference_call.hpp"

namespace boardsim {
namespace {

constexpr uint64_t call_instruction_budget = 100'000;

// A device touched or a problem: the call has no result.
class CallWatch final : public EmulatorObserver {
 public:
  explicit CallWatch(RunControl& control) : control_(control) {}
  void bus_cycle(const BusCycle&) override { fail(); }
  void problem(const Problem&) override { fail(); }
  bool failed = false;

 private:
  void fail() {
    failed = true;
    control_.request_stop();
  }
  RunControl& control_;
};

}  // namespace

std::optional<uint32_t> reference_call(const ElfImage& elf, const Board& board, uint32_t address, uint32_t stack_top) {
  EmulatorOptions options;
  options.clock = false;
  Emulator emulator(elf, board, options);
  CallWatch watch(emulator);
  emulator.add_observer(watch);
  // The return goes to a word of the stack that never ran as code, where the core stops.
  uint32_t return_address = stack_top - 4;
  Registers registers;
  registers.r[13] = return_address;
  registers.r[14] = return_address;
  registers.r[15] = address;
  emulator.start(registers);
  RunLimits limits;
  limits.until = return_address;
  limits.instructions = call_instruction_budget;
  Stop stop = emulator.run(limits);
  if (watch.failed || stop.reason != StopReason::ended || emulator.reg(15) != return_address) return std::nullopt;
  return emulator.reg(0);
}

}  // namespace boardsim
