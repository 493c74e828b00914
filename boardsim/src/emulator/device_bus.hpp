// The board map's regions on the emulated core: the on-chip RAM as plain memory, the flash and PIO
// models, and the other peripheral blocks, which exist only to report that they were touched.
#pragma once
#include <unicorn/unicorn.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "arm/data_access.hpp"
#include "board/board_map.hpp"
#include "devices/flash_model.hpp"
#include "devices/pio_model.hpp"
#include "emulator/clock.hpp"
#include "emulator/core.hpp"
#include "events/bus.hpp"
#include "timing/bus_timing.hpp"

namespace boardsim {

// What the memory map tells the emulator of each device access.
class BusListener {
 public:
  virtual ~BusListener() = default;
  virtual void bus_cycle(const BusCycle& cycle) = 0;
  virtual void pio_write(const PioWrite& write) = 0;  // after its bus cycle, a write the PIO model took
  virtual void problem(Problem::Cause cause, const std::string& text) = 0;
};

class DeviceBus {
 public:
  // Without a running clock (a bare run) an access split by the core cannot be told apart.
  // Each device access adds its region's wait states to the clock's board time.
  DeviceBus(uc_engine* uc, const BoardMap& map, FlashModel& flash, PioModel& pio, Clock& clock, BusListener& listener,
            bool clock_runs = true);
  DeviceBus(const DeviceBus&) = delete;
  DeviceBus& operator=(const DeviceBus&) = delete;

  // The access as the program made it, for the part of it at address the core passed on with
  // size: an unaligned access reaches a device as smaller or aligned parts, and a message names
  // the program's access, not a part. The part itself where the accessing instruction is not
  // known (a bare run, code with no load/store hook).
  arm::DataAccess program_access(uint32_t address, unsigned size) const;

 private:
  struct BlockContext {
    DeviceBus* map;
    const Region* block;
  };
  static uint64_t flash_read(uc_engine*, uint64_t offset, unsigned size, void* self);
  static void flash_write(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* self);
  static uint64_t pio_read(uc_engine*, uint64_t offset, unsigned size, void* self);
  static void pio_write(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* self);
  static uint64_t block_read(uc_engine*, uint64_t offset, unsigned size, void* context);
  static void block_write(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* context);
  void touched_block(const Region& block, bool write, uint32_t offset, unsigned size, uint64_t value);
  std::optional<std::string> flash_access_problem(uint32_t address, unsigned size) const;
  BusCycle cycle(Device device, bool write, uint32_t address, unsigned size, uint64_t value);

  uc_engine* uc_;
  const BoardMap& map_;
  FlashModel& flash_;
  PioModel& pio_;
  Clock& clock_;
  timing::BusTiming bus_;
  BusListener& listener_;
  std::vector<BlockContext> contexts_;
  bool clock_runs_;
};

}  // namespace boardsim
