// A stop decided in a hook takes effect through the emulator, which ends the run at once or, for
// a watchpoint, at the end of the block.
#include "emulator/debug_hooks.hpp"

#include <algorithm>

namespace boardsim {

void DebugHooks::add_breakpoint(uint32_t address) {
  if (has_breakpoint(address)) return;
  breakpoints_.push_back(std::make_unique<Breakpoint>(Breakpoint{this, address, 0}));
  breakpoints_.back()->hook = core_.add_hook(UC_HOOK_CODE, reinterpret_cast<void*>(on_breakpoint),
                                             breakpoints_.back().get(), address, address, "setting a breakpoint");
  core_.forget_code(address, 4);
}

bool DebugHooks::remove_breakpoint(uint32_t address) {
  auto it = std::find_if(breakpoints_.begin(), breakpoints_.end(), [&](auto& b) { return b->address == address; });
  if (it == breakpoints_.end()) return false;
  core_.remove_hook((*it)->hook);
  breakpoints_.erase(it);
  core_.forget_code(address, 4);
  return true;
}

bool DebugHooks::has_breakpoint(uint32_t address) const {
  return std::any_of(breakpoints_.begin(), breakpoints_.end(), [&](auto& b) { return b->address == address; });
}

void DebugHooks::add_watchpoint(uint32_t address, uint32_t length, AccessKind kind) {
  if (length == 0) return;
  int types =
      (static_cast<int>(kind) & 1 ? UC_HOOK_MEM_READ : 0) | (static_cast<int>(kind) & 2 ? UC_HOOK_MEM_WRITE : 0);
  watchpoints_.push_back(std::make_unique<Watchpoint>(Watchpoint{this, address, length, kind, 0}));
  uint64_t last = uint64_t{address} + length - 1;
  watchpoints_.back()->hook = core_.add_hook(types, reinterpret_cast<void*>(on_watchpoint), watchpoints_.back().get(),
                                             address, last, "setting a watchpoint");
  forget_ram_code();
}

bool DebugHooks::remove_watchpoint(uint32_t address, uint32_t length, AccessKind kind) {
  auto it = std::find_if(watchpoints_.begin(), watchpoints_.end(),
                         [&](auto& w) { return w->address == address && w->length == length && w->kind == kind; });
  if (it == watchpoints_.end()) return false;
  core_.remove_hook((*it)->hook);
  watchpoints_.erase(it);
  forget_ram_code();
  return true;
}

bool DebugHooks::watches(uint32_t address, AccessKind kind) const {
  return std::any_of(watchpoints_.begin(), watchpoints_.end(), [&](auto& w) {
    return w->kind == kind && address >= w->address && address - w->address < w->length;
  });
}

bool DebugHooks::may_stop_in(uint32_t begin, uint32_t end) const {
  if (!step_addresses_.empty() || !watchpoints_.empty()) return true;
  return std::any_of(breakpoints_.begin(), breakpoints_.end(),
                     [&](auto& b) { return b->address >= begin && b->address < end; });
}

// A block's memory accesses call the memory hooks that were set when it was translated. Code runs
// from the RAM and the flash (the peripherals are no memory the core fetches from), so dropping
// their translations is enough, where a flush of every translation would cost the better part of
// a gigabyte for Unicorn to set up anew.
void DebugHooks::forget_ram_code() {
  core_.forget_code(map_.ram().base, map_.ram().size);
  if (map_.flash().size) core_.forget_code(map_.flash().base, map_.flash().size);
}

void DebugHooks::begin_step(const std::vector<uint32_t>& addresses) {
  step_addresses_ = addresses;
  for (uint32_t address : addresses) {
    step_hooks_.push_back(
        core_.add_hook(UC_HOOK_CODE, reinterpret_cast<void*>(on_step), this, address, address, "hooking a step"));
    core_.forget_code(address, 4);
  }
}

void DebugHooks::end_step() {
  for (uc_hook hook : step_hooks_) core_.remove_hook(hook);
  for (uint32_t address : step_addresses_) core_.forget_code(address, 4);  // and no block keeps calling the hooks
  step_hooks_.clear();
  step_addresses_.clear();
  step_instructions_ = 0;
}

// The block hook counted the whole block the step began: the clock goes back to the second
// instruction, as for a breakpoint there. A step that left its block stops at the next one's hook.
void DebugHooks::on_step(uc_engine*, uint64_t address, uint32_t, void* self) {
  DebugHooks& h = *static_cast<DebugHooks*>(self);
  if (h.step_instructions_++ == 0) return;
  if (!h.owner_.in_fast_loop()) h.owner_.place_clock_at(static_cast<uint32_t>(address));
  h.owner_.stop_with(StopReason::step_done);
}

void DebugHooks::on_breakpoint(uc_engine*, uint64_t address, uint32_t, void* context) {
  Breakpoint& b = *static_cast<Breakpoint*>(context);
  DebugHooks& h = *b.hooks;
  if (h.skip_breakpoint_ == address) {
    h.skip_breakpoint_ = no_pc;
    return;
  }
  h.owner_.place_clock_at(static_cast<uint32_t>(address));
  h.owner_.stop_with(StopReason::breakpoint);
}

void DebugHooks::on_watchpoint(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t value, void* context) {
  Watchpoint& w = *static_cast<Watchpoint*>(context);
  DebugHooks& h = *w.hooks;
  if (h.owner_.stopping()) return;
  // The first hit is the one reported. The stop waits for the next block: stopped here, the core
  // would finish this block all the same, and its other accesses would be lost to the observers.
  if (!h.watch_hit_)
    h.watch_hit_ = WatchHit{static_cast<uint32_t>(address), static_cast<unsigned>(size), type == UC_MEM_WRITE,
                            static_cast<uint32_t>(value),
                            type == UC_MEM_WRITE ? h.clock_.clock().pc() : h.clock_.clock().read_pc()};
}

}  // namespace boardsim
