// The Unicorn core alone: an ARMv4T (TI925T model), ARM state, little-endian, with its registers,
// its start and stop, and its hooks. Everything the board adds lives in the emulator's other parts.
#pragma once
#include <unicorn/unicorn.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace boardsim {

// Unicorn's calls fail only on a set-up the simulator got wrong; the message says which.
inline void check_unicorn(uc_err err, const char* what) {
  if (err != UC_ERR_OK) throw std::runtime_error(std::string(what) + ": " + uc_strerror(err));
}

struct UcCloser {
  void operator()(uc_engine* uc) const { uc_close(uc); }
};
using UcEngine = std::unique_ptr<uc_engine, UcCloser>;

UcEngine open_core();

// Registers r0-r15 and the CPSR.
struct Registers {
  std::array<uint32_t, 16> r{};
  std::optional<uint32_t> cpsr;  // none: left as it is
};

// r0-r12 and LR garbage from the seed, SP as given, PC at the entry.
Registers garbage_registers(uint64_t seed, uint32_t sp, uint32_t entry);

class Core {
 public:
  Core() : uc_(open_core()) {}
  uc_engine* engine() const { return uc_.get(); }

  uint32_t reg(unsigned number) const;  // 0-15
  void set_reg(unsigned number, uint32_t value);
  uint32_t cpsr() const;
  void set_cpsr(uint32_t value);  // a new mode brings in its banked registers
  uint32_t spsr() const;          // the current mode's
  void set_spsr(uint32_t value);
  Registers registers() const;
  void set_registers(const Registers& registers);

  // Runs from `from` until the PC reaches until, a hook stops it or `instructions` have run (0: no
  // bound). The wall time is the emulator's own matter, checked at a block's start.
  uc_err run(uint32_t from, uint32_t until, uint64_t instructions);
  void stop() { uc_emu_stop(uc_.get()); }

  uc_hook add_hook(int type, void* callback, void* user, uint64_t first, uint64_t last, const char* what);
  void remove_hook(uc_hook hook) { uc_hook_del(uc_.get(), hook); }
  // Unicorn looks at code hooks when it translates a block: a block translated before a hook was
  // added or removed would not see the change until its translation is dropped.
  void forget_code(uint64_t address, uint64_t length) { uc_ctl_remove_cache(uc_.get(), address, address + length); }

 private:
  UcEngine uc_;
};

}  // namespace boardsim
