// The emulated board: an ARMv4T core (Unicorn) with the memory map, the flash and PIO models, the
// clock and the counted delay loop. Clients start, run, stop and step it, set breakpoints and
// watchpoints, peek and poke memory and registers, and observe it through typed events.
// Emulator is a facade over its parts, each with one job: the core (core.*), the block clock
// (block_clock.*), the loop fast path (loop_fast_path.*), the status polls that run with no hook
// (unhooked_loads.*), the debug hooks (debug_hooks.*) and function tracking (function_tracker.*);
// it orders them in its block hook and sends the events.
#pragma once
#include <unicorn/unicorn.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "arm/counted_loop.hpp"
#include "board/board_map.hpp"
#include "devices/ebi_model.hpp"
#include "devices/flash_model.hpp"
#include "devices/pio_model.hpp"
#include "elf/elf_image.hpp"
#include "elf/function_at_pc.hpp"
#include "emulator/block_clock.hpp"
#include "emulator/clock.hpp"
#include "emulator/core.hpp"
#include "emulator/debug_hooks.hpp"
#include "emulator/device_bus.hpp"
#include "emulator/function_tracker.hpp"
#include "emulator/hook_owner.hpp"
#include "emulator/loop_fast_path.hpp"
#include "emulator/stuck_loop.hpp"
#include "emulator/unhooked_loads.hpp"
#include "events/bus.hpp"
#include "events/events.hpp"
#include "timing/block_cost.hpp"
#include "timing/bus_timing.hpp"
#include "timing/loop_cost.hpp"

namespace boardsim {

// The chip on the board.
struct Board {
  const FlashChip* chip = &default_flash_chip();
  uint32_t flash_words = default_flash_words;
  FlashTiming timing;
  FlashFaults faults;
  // Where the flash answers on a board already remapped, for a program loaded into the RAM at 0
  // (a flasher built for such a board): its chip select's base.
  uint32_t remapped_flash_base = usual_remapped_flash_base;
};

// The ARM reset state: PC 0, ARM state, Supervisor mode, IRQ and FIQ masked.
constexpr uint32_t reset_cpsr = 0xD3;
constexpr uint32_t undefined_vector = 0x04;

// What a run followed to a loop that changes nothing (a boot) watches, before each instruction.
class BootWatch {
 public:
  virtual ~BootWatch() = default;
  // true stops the run before the instruction at pc. from_old_map: one of the two the pipeline
  // had fetched before a store that moved the map, which the map at pc no longer holds.
  virtual bool before_instruction(uint32_t pc, bool from_old_map) = 0;
};

struct EmulatorOptions {
  // false: the device models only, no hooks and no clock (Unicorn's own speed); then only
  // bus_cycle, pio_write and problem events come, and the flash must be instant.
  bool clock = true;
  // The delay loop's head; it runs with no hook inside when its shape allows (see counted_loop).
  uint32_t counted_loop = no_pc;
  // Hook every iteration of that loop instead of counting it from its counter register, and every
  // block of the status polls (unhooked_loads.hpp).
  bool hook_every_loop_iteration = false;
  // Send block_entered for every block: a virtual call per block, off unless a client needs it.
  bool block_events = false;
  // Stop with no_progress at a pass of a loop that changed nothing the pass before. Off under a
  // debugger, which may change what the program itself cannot.
  bool stop_when_stuck = false;
  // A delay-loop pass that would pass the deadline runs hooked, so that the stop falls where
  // hooked execution puts it. Off for a client whose deadlines are slices it goes on from, not
  // ends of the run (a debugger): the fast path then runs such a pass whole, and the deadline is
  // seen at the loop's exit.
  bool loop_passes_within_deadline = true;
  // Without loop_passes_within_deadline, the longest pass, in instructions, that still runs whole
  // on the fast path; a longer one (counters a debugger set to garbage) runs hooked, where a stop
  // request reaches it at its next slice, and is counted alike.
  uint64_t longest_unsliced_pass = UINT64_MAX;
  // The wait states of the board's bus, for board time in clock cycles.
  timing::BusTiming bus;
};

enum class PokeResult { done, outside_ram };

struct RunLimits {
  // Wall time after which run() returns slice_ended; 0: none. A client that must answer within a
  // bound (a debugger's interrupt) runs in slices and polls between them.
  uint64_t slice_us = 0;
  // The core returns, with the stop ended, when the PC reaches until, or after this many
  // instructions (0: no bound).
  uint32_t until = 0xFFFFFFFF;
  uint64_t instructions = 0;
};

class Emulator final : public RunControl, private BusListener, private HookOwner {
 public:
  // Maps the board and loads the ELF's segments into RAM; elf must outlive the emulator.
  Emulator(const ElfImage& elf, const Board& board, EmulatorOptions options);
  ~Emulator() override;
  Emulator(const Emulator&) = delete;
  Emulator& operator=(const Emulator&) = delete;

  // Observers get every event in the order they were added.
  void add_observer(EmulatorObserver& observer);
  void remove_observer(EmulatorObserver& observer);
  // Loads the segments again (a fresh program in RAM; devices keep their state).
  void load();
  // A debugger loaded another program into the RAM (a flasher built beside the ELF, for the board
  // as it is mapped now): from now on the hooks on the code (loads and stores, the instruction
  // checks), the delay loop and the names in messages are that program's, and no function is
  // watched until the client watches that program's. The board (memory, registers, devices,
  // clock) stays as it is, and nothing is loaded. Between runs; elf must outlive the emulator.
  void set_program(const ElfImage& elf, uint32_t counted_loop);
  // A new start: registers as given, the loop and function tracking and the deadline cleared.
  // The clock and the devices run on, as the board's would.
  void start(const Registers& registers);

  // Runs from the PC until a stop. After a breakpoint stop, the breakpoint's instruction runs
  // first, without stopping again.
  Stop run(RunLimits limits = {});
  // Runs exactly one instruction (a breakpoint on it does not stop it), or none when its block
  // would pass the deadline: that stop is a run's deadline stop.
  Stop step();
  void request_stop() override;
  void set_deadline(uint64_t time) override;
  uint64_t now() const override { return clock_.time(); }

  // Breakpoints cost nothing at addresses that have none: each is its own code hook.
  void add_breakpoint(uint32_t address);
  bool remove_breakpoint(uint32_t address);  // false: none there
  bool has_breakpoint(uint32_t address) const;
  // Watchpoints on address ranges (RAM, where nothing else sees the accesses); memory hooks
  // slow every access while any is set.
  void add_watchpoint(uint32_t address, uint32_t length, AccessKind kind);
  bool remove_watchpoint(uint32_t address, uint32_t length, AccessKind kind);  // false: none such
  // A watchpoint of exactly this kind covers address.
  bool watches(uint32_t address, AccessKind kind) const;
  // function_entered on every execution of address, given id; with follow_return, also
  // function_returned when the caller's code resumes at the LR it was entered with. An entry
  // while that function's return is awaited is a loop back to its head, not a call, and is not
  // sent.
  void watch_function(uint32_t address, unsigned id, bool follow_return);

  // Side-effect free: no bus cycle, no status read or toggle, no violation. RAM bytes as the
  // core holds them, flash cells as the array reads, PIO_OSR and PIO_ODSR as their state, other
  // peripheral windows as zeros; nullopt if a byte lies where no device answers.
  std::optional<std::vector<uint8_t>> peek(uint32_t address, uint32_t length) const;
  // Every region that answers, by address: the board map's.
  const std::vector<Region>& regions() const { return board_map_.regions(); }
  const BoardMap& board_map() const { return board_map_; }
  // RAM only; the flash and the peripherals change only through the bus.
  PokeResult poke(uint32_t address, const std::vector<uint8_t>& bytes);
  uint32_t reg(unsigned number) const;  // 0-15
  void set_reg(unsigned number, uint32_t value);
  uint32_t cpsr() const;
  void set_cpsr(uint32_t value);  // a new mode brings in its banked registers
  uint32_t spsr() const;          // the current mode's
  void set_spsr(uint32_t value);
  Registers registers() const;
  // A debugger's access at system speed (JTAG): RAM as the core reaches it; the flash and the PIO
  // through their models, as bus cycles now, a word on the 16-bit flash as two, low half first;
  // the other peripherals read as zeros and ignore writes. None of it is an event of the run.
  // False where nothing answers.
  bool debug_read(uint32_t address, unsigned size, uint32_t& value);
  bool debug_write(uint32_t address, unsigned size, uint32_t value);

  uint64_t time() const { return clock_.time(); }
  // Board time in clock cycles, by the ARM7TDMI's instruction timings and the bus's wait states;
  // complete between runs (during one, up to the block under way).
  uint64_t cycles() const { return clock_.cycles(); }
  // Every instruction shown to watch before it runs (nullptr: none), for a run followed to a loop
  // that changes nothing (a boot); under a watch an undefined instruction stops the run with
  // StopReason::core_error for the watcher to take. The core runs the same either way: it fetches
  // from whatever the map has at the PC, the RAM or the flash as its array reads.
  void watch_instructions(BootWatch* watch);
  // The map as the EBI now sets it.
  void follow_ebi();
  // The board's reset (NRST): the EBI, the PIO and the CPU (PC 0, CPSR 0xD3) to their reset
  // state, the map with them; RAM and flash keep what they hold, other registers are as they were.
  void reset();
  // The remap a boot image makes, made at once: the flash's chip select at flash_base, the RAM at 0.
  void remap(uint32_t flash_base);
  // The undefined-instruction exception at the PC, taken as the core takes it: LR_und the next
  // instruction, SPSR_und the CPSR, Undefined mode in ARM state with IRQ masked, PC the vector.
  void take_undefined_instruction();
  // Memory writes of every kind while watched, counted: a loop that writes changes something.
  uint64_t watched_writes() const { return watched_writes_; }
  // The core's error that ended the last run (UC_ERR_OK when none).
  uc_err last_core_error() const { return last_core_error_; }
  const EbiModel& ebi() const { return ebi_; }
  FlashModel& flash() { return flash_; }
  const FlashModel& flash() const { return flash_; }
  // The program's loads whose reads are named without a code hook.
  const UnhookedLoads& unhooked_loads() const { return unhooked_loads_; }
  const PioModel& pio() const { return pio_; }
  const ElfImage& elf() const { return *elf_; }
  double last_run_seconds() const { return run_seconds_; }

 private:
  const Region* debug_region(uint32_t address, unsigned size) const;
  void add_hooks();
  void begin_run();
  Stop finish_run(uc_err err);
  // The core from `from` until a stop of the run's own: a stop to hand the delay loop to hooked
  // execution is none, and the core goes on.
  uc_err emulate(uint32_t from, uint32_t until, uint64_t instructions);
  bool wall_time_over();
  void hook_the_loop();
  void unhook_the_loop();
  Stop make_stop(StopReason reason) const;
  void raise(Problem problem);
  // HookOwner: what the parts' hooks ask.
  bool stopping() const override { return stop_reason_.has_value(); }
  void stop_with(StopReason reason) override;
  void stand_after_access();
  void place_clock_at(uint32_t address) override { clock_.place_at(address); }
  bool in_fast_loop() const override { return loop_.running(); }
  void function_entered(const FunctionEntered& event) override;
  // BusListener: the device bus's accesses.
  void bus_cycle(const BusCycle& cycle) override;
  void pio_write(const PioWrite& write) override;
  void problem(Problem::Cause cause, const std::string& text) override;
  void map_changed() override;
  void flash_written() override;
  bool in_flash(uint32_t address) const;
  static void on_outside_instruction(uc_engine*, uint64_t address, uint32_t size, void* self);
  static void on_watched_instruction(uc_engine*, uint64_t address, uint32_t size, void* self);
  static void on_watched_write(uc_engine*, uc_mem_type, uint64_t address, int size, int64_t value, void* self);
  // The block hook's jobs, in their order.
  void leave_fast_loop();
  void follow_loop(uint32_t block_address, uint32_t size);
  // The hooked iteration of the block under way, sent unless the run stopped at stop_pc before
  // its head (no_pc: the block ran whole).
  void settle_iteration(uint32_t stop_pc);
  void read_code(uint32_t address, uint32_t* words, size_t count) const;
  static void on_block(uc_engine*, uint64_t address, uint32_t size, void* self);
  void add_site_hooks();
  // Which of the polls' blocks go without a block hook: only on a run no debugger steers, whose
  // deadline is its end and which asks for no block events.
  void choose_unhooked_polls();
  // A poll's second block the run came through with no hook, counted before the block after it
  // (this one).
  void count_unhooked_block(uint32_t address);
  // A block that ran with no hook, counted as its block hook would have counted it.
  void pass_unhooked(uint32_t address, uint32_t size);
  // The polls' blocks get their block hooks, for the rest of the run and after it.
  void hook_unhooked_polls();
  bool in_unhooked_poll(uint32_t address) const;
  void read_made() override;
  // The clock told where the delay loop runs with no block hook.
  void follow_unhooked_loop();
  uint8_t site_jobs(uint32_t address) const;  // 0 where the site hooks do not reach
  bool site_hooked(uint32_t address) const;
  static void on_site(uc_engine*, uint64_t address, uint32_t size, void* self);
  static bool on_unmapped(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t value, void* self);
  static void on_interrupt(uc_engine*, uint32_t number, void* self);
  // instruction_checks.cpp: what the core would run though an ARM7TDMI cannot, by address.
  std::vector<uint32_t> checked_instructions() const;
  static void on_checked_instruction(uc_engine*, uint64_t address, uint32_t size, void* self);

  const ElfImage* elf_;
  EmulatorOptions options_;
  BoardMap board_map_;
  FlashModel flash_;
  PioModel pio_;
  EbiModel ebi_;
  Core core_;
  BlockClock clock_;
  std::unique_ptr<DeviceBus> bus_;
  LoopFastPath loop_;
  DebugHooks hooks_;
  FunctionTracker functions_;
  std::vector<EmulatorObserver*> observers_;
  uint64_t deadline_ = UINT64_MAX;
  std::optional<StopReason> stop_reason_;
  uint32_t resume_at_ = no_pc;      // the block a stop at its start leaves the PC at
  bool stop_after_access_ = false;  // request_stop() came during an instruction's device access
  // The fast path handed a pass to hooked execution: the core stopped before the entering block.
  bool loop_pass_to_hooks_ = false;
  // The pass given to hooked execution is over: the core stopped before the block after it, to go
  // on with the fast path again.
  bool loop_back_to_fast_path_ = false;
  std::vector<uc_hook> loop_hooks_;     // the loop's block hooks while a pass runs hooked
  std::vector<uc_hook> program_hooks_;  // add_hooks(): they follow the program's code and its loop
  // The jobs of each instruction the site hooks cover, from base on, a word each.
  struct SiteTable {
    // hooked: the site hooks cover it; access, check, function: its jobs there.
    static constexpr uint8_t hooked = 1, access = 2, check = 4, function = 8;
    uint32_t base = 0;
    std::vector<uint8_t> jobs;
  } site_table_;
  UnhookedLoads unhooked_loads_;  // the loads among them whose code hook is left off
  // The status polls whose blocks run with no block hook, until a run must hand them to hooks
  // (a deadline they may pass, a run or a step that starts in them, a breakpoint or watchpoint).
  std::vector<UnhookedPoll> unhooked_polls_;
  bool polls_to_hooks_ = false;
  struct PendingIteration {
    LoopIterations iterations;
    uint32_t block_address, head;
  };
  std::optional<PendingIteration> pending_iteration_;  // of the block under way, hooked
  // The wall-time backstop of the run under way (RunLimits::slice_us), checked every few blocks.
  std::optional<std::chrono::steady_clock::time_point> wall_end_;
  unsigned blocks_to_wall_check_ = 0;
  StuckLoop stuck_;
  double run_seconds_ = 0;
  FunctionAtPc function_at_;  // names the PC in a problem's text
  uc_err last_core_error_ = UC_ERR_OK;
  BootWatch* watch_ = nullptr;
  uint64_t watched_writes_ = 0;
  uc_hook watch_hooks_[2] = {0, 0};
  // The core stopped at a fetch from the flash while it took every access as the device, or at
  // code from the RAM after code from the flash: the flash's mapping changes, and the run goes on.
  bool flash_fetch_ = false;
  bool flash_left_ = false;
  // Blocks entered, so that an instruction can tell whether its block was translated before the
  // map last moved: the store that moved it and its block's count (no_pc: no move under way).
  uint64_t blocks_entered_ = 0;
  struct Remap {
    uint32_t store_pc = no_pc;
    uint64_t blocks = UINT64_MAX;
  } remap_;
  bool refetch_ = false;              // the core stopped to fetch the instruction at resume_at_ afresh
  uint32_t fetched_as_read_ = no_pc;  // the PC whose word the chip's read answer just replaced
  // A write to the flash by code running from it: the two instructions the pipeline had fetched
  // run; the next fetch finds the chip as the write left it.
  struct FetchedAhead {
    uint32_t store_pc = no_pc;
    unsigned run = 2;
    uint64_t blocks = UINT64_MAX;  // the block of the write, translated before it
  } ahead_;
};

}  // namespace boardsim
