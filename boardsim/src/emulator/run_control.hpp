// Runs the loaded flasher on the emulated core: hooks that keep the clock, count the delay
// loop and the watched functions, and stop the run at the chosen blink cycle or the budget.
#pragma once
#include <unicorn/unicorn.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "emulator/bus.hpp"
#include "arm/counted_loop.hpp"
#include "elf/elf_image.hpp"
#include "devices/flash_model.hpp"
#include "emulator/memory_map.hpp"
#include "devices/pio_model.hpp"
#include "record/run_record.hpp"

namespace boardsim {

struct RunOptions {
  unsigned blink_cycles = 2;
  // Instructions a start may take to reach its blink pattern, and then each blink cycle afresh:
  // it bounds a start that never gets there or stops making progress, whatever --cycles asks.
  uint64_t budget = 200'000'000;
  std::vector<std::string> watched;  // symbols whose first instruction is counted
  FILE* trace = nullptr;
  // Only the device models, no hooks: Unicorn's own speed for the benchmark. There is no clock,
  // so the flash must be instant and nothing but the bus-cycle count is kept.
  bool bare = false;
  // Hook every iteration of the delay loop instead of counting it from its counter register.
  bool hook_every_loop_iteration = false;
};

// The time a budget that starts now runs out; a budget too large to run out never does.
inline uint64_t budget_end(uint64_t now, uint64_t budget) { return budget > UINT64_MAX - now ? UINT64_MAX : now + budget; }

struct UcCloser {
  void operator()(uc_engine* uc) const { uc_close(uc); }
};
using UcEngine = std::unique_ptr<uc_engine, UcCloser>;

// Throws, naming the option, unless every name is a symbol of code in the ELF.
void check_watchable(const ElfImage& elf, const std::vector<std::string>& names);

// An ARMv4T core (TI925T model), ARM state, little-endian.
UcEngine open_core();

class Machine : private BusListener {
 public:
  Machine(const ElfImage& elf, FlashModel& flash, PioModel& pio, RunOptions options);
  ~Machine() override;
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // One start at the entry: registers garbage from the seed, SP as given.
  RunRecord run(uint32_t sp_at_entry, uint64_t register_seed);
  double last_emulation_seconds() const { return emulation_seconds_; }
  // Calls a function of the image that takes nothing, after the runs and outside their record,
  // and returns r0; nullopt when it touches a device or does not return within a few thousand
  // blocks.
  std::optional<uint32_t> call(uint32_t address);

 private:
  struct Watch {
    Machine* machine;
    std::string name;
    enum class Role { count, main, delay_unit, operation } role;
  };
  void add_hooks();
  void start_record(uint32_t sp_at_entry);
  void seed_registers(uint32_t sp_at_entry, uint64_t register_seed);
  void record_unexplained_stop(uc_err err, uint64_t timeout_us);
  void add_watch(const std::string& name, Watch::Role role);
  void bus_cycle(const BusCycle& cycle) override;
  void problem(Problem::Kind kind, const std::string& text) override;
  void open_interval(const PioWrite* write);
  void close_delay_unit();
  void pio_written();
  void operation_entered(uc_engine* uc, const std::string& name);
  void operation_left();
  CycleCounts& flash_counts(uint32_t pc);
  void count_flash_cycle(const BusCycle& cycle);
  std::string where_it_hangs() const;
  std::string where_the_pattern_stopped() const;
  unsigned blink_cycles_done() const;
  const std::string& function_name(uint32_t pc);
  void trace(const BusCycle& cycle);
  void start_loop(uc_engine* uc, uint32_t block_address, uint32_t size);
  void finish_loop(uc_engine* uc);
  void loop_entered_midway(uint32_t block_address);
  static void on_block(uc_engine*, uint64_t address, uint32_t size, void* self);
  static void on_load_store(uc_engine*, uint64_t address, uint32_t size, void* self);
  static void on_watch(uc_engine*, uint64_t address, uint32_t size, void* watch);
  static bool on_unmapped(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t value, void* self);
  static void on_interrupt(uc_engine*, uint32_t number, void* self);

  const ElfImage& elf_;
  FlashModel& flash_;
  PioModel& pio_;
  RunOptions options_;
  UcEngine uc_;
  Clock clock_;
  std::unique_ptr<MemoryMap> map_;
  std::vector<std::unique_ptr<Watch>> watches_;
  uint32_t delay_loop_ = no_pc;  // address of the delay loop's head, when the ELF has one
  std::optional<CountedLoop> fast_loop_;  // the delay loop, when it runs with no hook inside
  bool loop_running_ = false;
  bool calling_ = false;
  bool call_failed_ = false;
  uint64_t call_blocks_ = 0;
  uint32_t loop_counter_at_head_ = 0;
  bool loop_first_iteration_counted_ = false;
  uint64_t loop_iterations_ = 0;
  bool delay_unit_open_ = false;
  RunRecord record_;
  size_t pio_writes_seen_ = 0;
  unsigned sodr_writes_ = 0;
  // The flash poll in progress: consecutive reads of one address.
  uint32_t poll_address_ = 0;
  uint64_t poll_reads_ = 0;
  uint32_t poll_value_ = 0;
  bool last_was_flash_read_ = false;
  uint64_t budget_end_ = 0;
  double emulation_seconds_ = 0;
  uint32_t last_pc_ = no_pc;
  // The command-layer operation running, and where it returns to: the block starting there ends it.
  const std::string* operation_ = nullptr;
  uint32_t operation_return_ = no_pc;
  // The row the flash cycles go to, cached because a poll makes the same lookup many times over;
  // outside an operation it holds for the PC counts_pc_ only. Reset whenever the row may change.
  CycleCounts* counts_ = nullptr;
  uint32_t counts_pc_ = no_pc;
  std::string last_function_;
};

}  // namespace boardsim
