// What a part of the emulator asks of the emulator from inside one of its Unicorn hooks.
#pragma once
#include <cstdint>

#include "events/events.hpp"

namespace boardsim {

class HookOwner {
 public:
  virtual ~HookOwner() = default;
  // A stop is on its way: the rest of the block is not the run's.
  virtual bool stopping() const = 0;
  virtual void stop_with(StopReason reason) = 0;
  // A stop inside the block under way, before the instruction at address.
  virtual void place_clock_at(uint32_t address) = 0;
  // The unhooked delay loop is running: the clock stands at its entry.
  virtual bool in_fast_loop() const = 0;
  virtual void function_entered(const FunctionEntered& event) = 0;
};

}  // namespace boardsim
