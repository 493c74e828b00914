// The board map's regions on the emulated core: the on-chip RAM as plain memory, the flash, PIO
// and EBI models, and the other peripheral blocks, which exist only to report that they were
// touched. The map may move while the board runs (the EBI's remap); follow_map() puts the core's
// mappings where the board map now has them.
#pragma once
#include <unicorn/unicorn.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "arm/data_access.hpp"
#include "board/board_map.hpp"
#include "devices/ebi_model.hpp"
#include "devices/flash_model.hpp"
#include "devices/pio_model.hpp"
#include "emulator/access_sites.hpp"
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
  // The EBI took a write that moves or retimes a memory (a boot image's remap).
  virtual void map_changed() = 0;
  // Code running from the flash wrote to it, which may leave array-read mode.
  virtual void flash_written() = 0;
  // A data read is made now, before its device answers: the clock is to name its instruction.
  virtual void read_made() = 0;
};

class DeviceBus {
 public:
  // Without a running clock (a bare run) an access split by the core cannot be told apart.
  // Each device access adds its region's wait states to the clock's board time. is_program_code
  // tells the program's code (the ELF's) by its PC: the EBI is not the program's to touch.
  DeviceBus(uc_engine* uc, const BoardMap& map, FlashModel& flash, PioModel& pio, EbiModel& ebi, Clock& clock,
            BusListener& listener, std::function<bool(uint32_t)> is_program_code, bool clock_runs = true);
  DeviceBus(const DeviceBus&) = delete;
  DeviceBus& operator=(const DeviceBus&) = delete;

  // The access as the program made it, for the part of it at address the core passed on with
  // size: an unaligned access reaches a device as smaller or aligned parts, and a message names
  // the program's access, not a part. The part itself where the accessing instruction is not
  // known (a bare run, code with no load/store hook).
  arm::DataAccess program_access(uint32_t address, unsigned size) const;
  // The code may have changed where the core did not write it (a load, a poke, another program,
  // the map's move): the accessing instructions are decoded afresh. With keep false (a run whose
  // every instruction is watched, which may write the code it runs), none is kept past its access.
  void forget_sites() { sites_.forget(); }
  void keep_sites(bool keep) {
    keep_sites_ = keep;
    sites_.forget();
  }

  // Fetchable: the core runs code from the flash, which is then mapped as its array reads for the
  // core to fetch from, with hooks that take its data accesses to the chip. Otherwise (code runs
  // from the RAM) the flash is the command-taking device, every access a model's call. Both
  // answer a data access alike, with the same bus cycles.
  void set_flash_fetchable(bool on);
  bool flash_fetchable() const { return fetchable_; }
  // Maps the RAM and the flash where the board map has them now, the RAM's contents kept, and
  // drops the code translated from the places they leave, and from nowhere else.
  void follow_map();
  // Fetchable, the flash's mapped bytes hold what the array reads. A read that the chip
  // answered otherwise (a status, an identification code) or a write the core put there leaves
  // them stale until refresh_array(), which the emulator calls before the next instruction.
  bool array_stale() const { return rewrite_array_ || !dirty_words_.empty(); }
  // The chip took a write from outside the core (a debugger's): its cells may read otherwise.
  void chip_written() { rewrite_array_ = fetchable_; }
  void refresh_array();
  // A fetch from the chip out of array-read mode sees what a read would (a status, an
  // identification code, or the array): the word two 16-bit reads at address give now, which
  // may differ from the mapped bytes; place_fetch() puts it there, its old translation dropped,
  // for the core to fetch, until the refresh puts the array's word back.
  uint32_t fetch_read(uint32_t address, BoardTime now);
  bool fetch_differs(uint32_t address, uint32_t word) const;
  void place_fetch(uint32_t address, uint32_t word);

 private:
  struct BlockContext {
    DeviceBus* map;
    Region block;  // a copy: the map's table is reordered when it moves
  };
  static uint64_t flash_read(uc_engine*, uint64_t offset, unsigned size, void* self);
  static void flash_write(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* self);
  static void array_read(uc_engine*, uc_mem_type, uint64_t address, int size, int64_t, void* self);
  static void array_write(uc_engine*, uc_mem_type, uint64_t address, int size, int64_t value, void* self);
  static uint64_t ebi_read(uc_engine*, uint64_t offset, unsigned size, void* self);
  static void ebi_write(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* self);
  static uint64_t pio_read(uc_engine*, uint64_t offset, unsigned size, void* self);
  static void pio_write(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* self);
  static uint64_t block_read(uc_engine*, uint64_t offset, unsigned size, void* context);
  static void block_write(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* context);
  void touched_block(const Region& block, bool write, uint32_t offset, unsigned size, uint64_t value);
  bool by_program() const;
  std::optional<std::string> flash_access_problem(uint32_t address, unsigned size) const;
  std::optional<std::string> read_problem(uint32_t address, unsigned size) const;
  uint32_t chip_read(uint32_t offset, unsigned size, BoardTime now);
  BusCycle cycle(Device device, bool write, uint32_t address, unsigned size, uint64_t value);
  void map_flash();
  void unmap_flash();
  // Drops the code the core translated from one mapped region's bytes.
  void forget_code(uint32_t address, uint32_t length);

  uc_engine* uc_;
  const BoardMap& map_;
  FlashModel& flash_;
  PioModel& pio_;
  EbiModel& ebi_;
  Clock& clock_;
  timing::BusTiming bus_;  // the map's wait states, as follow_map() last found them
  BusListener& listener_;
  std::vector<BlockContext> contexts_;
  std::function<bool(uint32_t)> is_program_code_;
  bool clock_runs_;
  bool fetchable_ = false;
  // The RAM's bytes live here, so that a remap can map them at another address.
  std::vector<uint8_t> ram_;
  uint32_t ram_mapped_at_;
  // The flash as its array reads, while the core may fetch from it.
  std::vector<uint8_t> array_;
  std::optional<uint32_t> flash_mapped_at_;
  uint32_t flash_mapped_bytes_ = 0;
  uint32_t flash_offset_ = 0;  // the chip's byte at flash_mapped_at_
  uc_hook array_hooks_[2] = {0, 0};
  std::vector<uint32_t> dirty_words_;  // answered otherwise than the array reads
  bool rewrite_array_ = false;         // written: every cell may have changed
  mutable AccessSites sites_;
  bool keep_sites_ = true;
};

}  // namespace boardsim
