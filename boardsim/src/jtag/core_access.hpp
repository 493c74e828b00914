// What the debug logic needs of the core it is built into: the registers of the current mode,
// the program status registers and the board's bus at system speed. The board's adapter
// implements it on the emulator; the debug logic knows nothing else of the emulator.
#pragma once
#include <cstdint>

namespace boardsim::jtag {

class CoreAccess {
 public:
  virtual ~CoreAccess() = default;
  // r0-r14 of the mode the CPSR names.
  virtual uint32_t reg(unsigned number) const = 0;
  virtual void set_reg(unsigned number, uint32_t value) = 0;
  virtual uint32_t cpsr() const = 0;
  // A new mode brings in its own banked registers.
  virtual void set_cpsr(uint32_t value) = 0;
  // The current mode's SPSR; user and system mode have none (0, writes are lost).
  virtual uint32_t spsr() const = 0;
  virtual void set_spsr(uint32_t value) = 0;
  // One access of 1, 2 or 4 bytes at system speed through the board's memory map, as the
  // devices see a bus cycle; false when nothing answers there (the core takes a data abort).
  virtual bool bus_read(uint32_t address, unsigned size, uint32_t& value) = 0;
  virtual bool bus_write(uint32_t address, unsigned size, uint32_t value) = 0;
};

}  // namespace boardsim::jtag
