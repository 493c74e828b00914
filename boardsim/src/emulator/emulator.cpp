// The clock is kept per block (UC_HOOK_BLOCK): a hook per instruction would cost more than the
// whole emulation. Unicorn does not keep the PC current inside memory callbacks, so a code hook
// sits on the load and store instructions only, naming the accessing instruction exactly.
#include "emulator/emulator.hpp"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstring>

#include "arm/load_store.hpp"
#include "emulator/translation_buffer.hpp"
#include "support/garbage.hpp"
#include "support/text_format.hpp"

namespace boardsim {
namespace {

int unicorn_register(unsigned number) {
  return number <= 12   ? UC_ARM_REG_R0 + static_cast<int>(number)
         : number == 13 ? UC_ARM_REG_SP
         : number == 14 ? UC_ARM_REG_LR
                        : UC_ARM_REG_PC;
}

}  // namespace

UcEngine open_core() {
  check_translation_buffer_fits();
  uc_engine* raw = nullptr;
  check_unicorn(uc_open(UC_ARCH_ARM, static_cast<uc_mode>(UC_MODE_ARM | UC_MODE_LITTLE_ENDIAN), &raw),
                "opening the ARM core");
  UcEngine uc(raw);
  check_unicorn(uc_ctl_set_cpu_model(uc.get(), UC_CPU_ARM_TI925T), "selecting the ARMv4T core model");
  return uc;
}

Registers garbage_registers(uint64_t seed, uint32_t sp, uint32_t entry) {
  Registers registers;
  uint64_t state = seed * 0x9E3779B97F4A7C15ULL + 0x2545F4914F6CDD1DULL;
  for (unsigned r = 0; r <= 12; ++r) registers.r[r] = static_cast<uint32_t>(next_garbage(state) >> 16);
  registers.r[14] = static_cast<uint32_t>(next_garbage(state) >> 16);
  registers.r[13] = sp;
  registers.r[15] = entry;
  return registers;
}

Emulator::Emulator(const ElfImage& elf, const Board& board, EmulatorOptions options)
    : elf_(elf),
      options_(options),
      board_map_(2 * board.flash_words, options.bus.flash_wait_states, options.bus.peripheral_wait_states),
      bus_(timing::bus_timing(board_map_)),
      flash_(board.flash_words, board.timing, board.faults),
      uc_(open_core()),
      function_at_(elf) {
  map_ = std::make_unique<DeviceBus>(uc_.get(), board_map_, flash_, pio_, clock_, static_cast<BusListener&>(*this),
                                     options_.clock);
  load();
  if (options_.clock) add_hooks();
}

Emulator::~Emulator() = default;

void Emulator::add_observer(EmulatorObserver& observer) { observers_.push_back(&observer); }

void Emulator::remove_observer(EmulatorObserver& observer) {
  observers_.erase(std::remove(observers_.begin(), observers_.end(), &observer), observers_.end());
}

void Emulator::load() {
  for (const Segment& segment : elf_.segments) {
    check_unicorn(uc_mem_write(uc_.get(), segment.address, segment.bytes.data(), segment.bytes.size()),
                  "loading a segment");
    uc_ctl_remove_cache(uc_.get(), segment.address, segment.address + segment.bytes.size());
  }
  forget_block_costs();
}

void Emulator::forget_block_costs() {
  block_costs_.clear();
  clock_.block_cost = nullptr;
}

// Code in the RAM is read as the core holds it; a block in flash costs its fetches from there.
// A cost is kept until the program is loaded or poked again: the flasher writes no code itself.
const timing::BlockCost& Emulator::block_cost_at(uint32_t address, uint32_t size) {
  uint64_t key = uint64_t{address} << 32 | size;
  auto it = block_costs_.find(key);
  if (it != block_costs_.end()) return it->second;
  std::vector<uint32_t> words(size / 4);
  if (uc_mem_read(uc_.get(), address, words.data(), words.size() * 4) != UC_ERR_OK) {
    std::optional<std::vector<uint8_t>> bytes = peek(address, size / 4 * 4);
    if (bytes) std::memcpy(words.data(), bytes->data(), bytes->size());
  }
  const Region* from = board_map_.region_at(address);
  timing::Region region =
      from && from->kind == Region::Kind::flash ? timing::Region::flash : timing::Region::on_chip_ram;
  return block_costs_.emplace(key, timing::block_cost(words.data(), words.size(), bus_, region)).first->second;
}

// The block before ended by its last instruction: a branch to anywhere but the next address was
// taken. Its device accesses' wait states were added as they came.
void Emulator::settle_block(uint32_t next_pc) {
  const timing::BlockCost* cost = clock_.block_cost;
  bool fell_through = cost && next_pc == clock_.block_address + 4 * cost->instructions;
  add_block_cycles(!cost ? 0 : fell_through ? cost->not_taken.clocks : cost->taken.clocks);
}

// The current block's board time, up to where it ended, with its device accesses' wait states.
void Emulator::add_block_cycles(uint64_t clocks) {
  clock_.block_cycles += clocks + clock_.device_cycles;
  clock_.device_cycles = 0;
  clock_.block_cost = nullptr;
}

void Emulator::add_hooks() {
  uc_hook hook;
  if (options_.counted_loop != no_pc && !options_.hook_every_loop_iteration)
    fast_loop_ = recognise_counted_loop(elf_, options_.counted_loop);
  if (fast_loop_) {
    loop_cost_ = timing::loop_cost(elf_, *fast_loop_, bus_);
    // Every block but those that start where the loop's own blocks start: those run at Unicorn's
    // speed. A block that starts anywhere else inside the body is still seen.
    uint64_t from = 0;
    for (uint32_t start : fast_loop_->block_starts()) {
      if (start > from)
        check_unicorn(
            uc_hook_add(uc_.get(), &hook, UC_HOOK_BLOCK, reinterpret_cast<void*>(on_block), this, from, start - 1),
            "hooking blocks");
      from = uint64_t{start} + 1;
    }
    check_unicorn(
        uc_hook_add(uc_.get(), &hook, UC_HOOK_BLOCK, reinterpret_cast<void*>(on_block), this, from, 0xFFFFFFFF),
        "hooking blocks");
  } else {
    check_unicorn(uc_hook_add(uc_.get(), &hook, UC_HOOK_BLOCK, reinterpret_cast<void*>(on_block), this, 1, 0),
                  "hooking blocks");
  }
  for (const AddressRange& range : load_store_ranges(elf_))
    check_unicorn(uc_hook_add(uc_.get(), &hook, UC_HOOK_CODE, reinterpret_cast<void*>(on_load_store), this, range.first,
                              range.last),
                  "hooking loads and stores");
  check_unicorn(uc_hook_add(uc_.get(), &hook, UC_HOOK_MEM_UNMAPPED | UC_HOOK_MEM_FETCH_PROT,
                            reinterpret_cast<void*>(on_unmapped), this, 1, 0),
                "hooking unmapped accesses");
  check_unicorn(uc_hook_add(uc_.get(), &hook, UC_HOOK_INTR, reinterpret_cast<void*>(on_interrupt), this, 1, 0),
                "hooking exceptions");
  add_instruction_checks();
}

void Emulator::watch_function(uint32_t address, unsigned id, bool follow_return) {
  functions_.push_back(std::make_unique<FunctionWatch>(FunctionWatch{this, id, follow_return, 0}));
  check_unicorn(uc_hook_add(uc_.get(), &functions_.back()->hook, UC_HOOK_CODE, reinterpret_cast<void*>(on_function),
                            functions_.back().get(), address, address),
                "hooking a watched function");
  forget_code(address, 4);
}

// Unicorn looks at code hooks when it translates a block: a block translated before a hook was
// added would never call it.
void Emulator::forget_code(uint32_t address, uint32_t length) {
  uc_ctl_remove_cache(uc_.get(), address, uint64_t{address} + length);
}

void Emulator::add_breakpoint(uint32_t address) {
  for (const auto& b : breakpoints_)
    if (b->address == address) return;
  breakpoints_.push_back(std::make_unique<Breakpoint>(Breakpoint{this, address, 0}));
  check_unicorn(uc_hook_add(uc_.get(), &breakpoints_.back()->hook, UC_HOOK_CODE, reinterpret_cast<void*>(on_breakpoint),
                            breakpoints_.back().get(), address, address),
                "setting a breakpoint");
  forget_code(address, 4);
}

bool Emulator::remove_breakpoint(uint32_t address) {
  auto it = std::find_if(breakpoints_.begin(), breakpoints_.end(), [&](auto& b) { return b->address == address; });
  if (it == breakpoints_.end()) return false;
  uc_hook_del(uc_.get(), (*it)->hook);
  breakpoints_.erase(it);
  forget_code(address, 4);
  return true;
}

bool Emulator::has_breakpoint(uint32_t address) const {
  return std::any_of(breakpoints_.begin(), breakpoints_.end(), [&](auto& b) { return b->address == address; });
}

void Emulator::add_watchpoint(uint32_t address, uint32_t length, AccessKind kind) {
  if (length == 0) return;
  int types =
      (static_cast<int>(kind) & 1 ? UC_HOOK_MEM_READ : 0) | (static_cast<int>(kind) & 2 ? UC_HOOK_MEM_WRITE : 0);
  watchpoints_.push_back(std::make_unique<Watchpoint>(Watchpoint{this, address, length, kind, 0}));
  uint64_t last = uint64_t{address} + length - 1;
  check_unicorn(uc_hook_add(uc_.get(), &watchpoints_.back()->hook, types, reinterpret_cast<void*>(on_watchpoint),
                            watchpoints_.back().get(), address, last),
                "setting a watchpoint");
  forget_ram_code();
}

bool Emulator::remove_watchpoint(uint32_t address, uint32_t length, AccessKind kind) {
  auto it = std::find_if(watchpoints_.begin(), watchpoints_.end(),
                         [&](auto& w) { return w->address == address && w->length == length && w->kind == kind; });
  if (it == watchpoints_.end()) return false;
  uc_hook_del(uc_.get(), (*it)->hook);
  watchpoints_.erase(it);
  forget_ram_code();
  return true;
}

bool Emulator::watches(uint32_t address, AccessKind kind) const {
  return std::any_of(watchpoints_.begin(), watchpoints_.end(), [&](auto& w) {
    return w->kind == kind && address >= w->address && address - w->address < w->length;
  });
}

// A block's memory accesses call the memory hooks that were set when it was translated. Code runs
// from the RAM only (the flash and the peripherals are no memory the core fetches from), so
// dropping the RAM's translations is enough, where a flush of every translation would cost the
// better part of a gigabyte for Unicorn to set up anew.
void Emulator::forget_ram_code() { forget_code(ram_base, ram_size); }

void Emulator::start(const Registers& registers) {
  if (registers.cpsr) set_cpsr(*registers.cpsr);
  for (unsigned r = 0; r < 16; ++r) set_reg(r, registers.r[r]);
  returns_.clear();
  loop_running_ = false;
  settle_block(reg(15));
  deadline_ = UINT64_MAX;
  skip_breakpoint_ = no_pc;
  clock_.access_pc = no_pc;
  uncounted_ = {};  // a new start: the block a deadline stopped before is not run
}

uint32_t Emulator::reg(unsigned number) const {
  uint32_t value = 0;
  uc_reg_read(uc_.get(), unicorn_register(number), &value);
  return value;
}

void Emulator::set_reg(unsigned number, uint32_t value) { uc_reg_write(uc_.get(), unicorn_register(number), &value); }

uint32_t Emulator::cpsr() const {
  uint32_t value = 0;
  uc_reg_read(uc_.get(), UC_ARM_REG_CPSR, &value);
  return value;
}

void Emulator::set_cpsr(uint32_t value) { uc_reg_write(uc_.get(), UC_ARM_REG_CPSR, &value); }

uint32_t Emulator::spsr() const {
  uint32_t value = 0;
  uc_reg_read(uc_.get(), UC_ARM_REG_SPSR, &value);
  return value;
}

void Emulator::set_spsr(uint32_t value) { uc_reg_write(uc_.get(), UC_ARM_REG_SPSR, &value); }

// The region that holds the whole access, if one does.
const Region* Emulator::debug_region(uint32_t address, unsigned size) const {
  const Region* region = board_map_.region_at(address);
  if (!region || uint64_t{address} + size > uint64_t{region->base} + region->size) return nullptr;
  return region;
}

bool Emulator::debug_read(uint32_t address, unsigned size, uint32_t& value) {
  value = 0;
  const Region* region = debug_region(address, size);
  if (!region) return false;
  if (region->kind == Region::Kind::ram) {
    uint8_t bytes[4] = {};
    if (uc_mem_read(uc_.get(), address, bytes, size) != UC_ERR_OK) return false;
    for (unsigned i = 0; i < size; ++i) value |= uint32_t{bytes[i]} << (8 * i);
    return true;
  }
  if (region->kind == Region::Kind::flash) {
    const BoardTime now{clock_.time, clock_.board_cycles()};
    const uint32_t even = (address - region->base) & ~1u;
    for (unsigned half = 0; half < (size + 1) / 2; ++half)
      value |= uint32_t{flash_.read(even + 2 * half, now)} << (16 * half);
    if (size == 1) value = (value >> (8 * (address & 1))) & 0xFF;
    return true;
  }
  std::optional<std::vector<uint8_t>> seen = peek(address, size);
  if (!seen) return false;
  for (unsigned i = 0; i < size; ++i) value |= uint32_t{(*seen)[i]} << (8 * i);
  return true;
}

bool Emulator::debug_write(uint32_t address, unsigned size, uint32_t value) {
  const Region* region = debug_region(address, size);
  if (!region) return false;
  const uint32_t offset = address - region->base;
  const BoardTime now{clock_.time, clock_.board_cycles()};
  switch (region->kind) {
    case Region::Kind::ram: {
      uint8_t bytes[4];
      for (unsigned i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
      if (uc_mem_write(uc_.get(), address, bytes, size) != UC_ERR_OK) return false;
      uc_ctl_remove_cache(uc_.get(), address, uint64_t{address} + size);
      settle_block(reg(15));
      forget_block_costs();
      return true;
    }
    case Region::Kind::flash:
      if (size == 1) {  // the core drives the byte on both lanes
        flash_.write(offset & ~1u, static_cast<uint16_t>((value & 0xFF) * 0x0101), now);
        return true;
      }
      for (unsigned half = 0; half < size / 2; ++half)
        flash_.write(offset + 2 * half, static_cast<uint16_t>(value >> (16 * half)), now);
      return true;
    case Region::Kind::pio:
      (void)pio_.write(offset, size, value);  // a debugger's write the model refuses is lost
      return true;
    case Region::Kind::peripheral:
      return true;
  }
  return false;
}

Registers Emulator::registers() const {
  Registers registers;
  for (unsigned r = 0; r < 16; ++r) registers.r[r] = reg(r);
  registers.cpsr = cpsr();
  return registers;
}

std::optional<std::vector<uint8_t>> Emulator::peek(uint32_t address, uint32_t length) const {
  std::vector<uint8_t> bytes(length);
  for (uint32_t i = 0; i < length; ++i) {
    uint64_t at = uint64_t{address} + i;
    const Region* region = board_map_.region_at(at);
    if (!region) return std::nullopt;
    uint32_t offset = static_cast<uint32_t>(at - region->base);
    switch (region->kind) {
      case Region::Kind::ram:
        if (uc_mem_read(uc_.get(), at, &bytes[i], 1) != UC_ERR_OK) return std::nullopt;
        break;
      case Region::Kind::flash:
        bytes[i] = static_cast<uint8_t>(flash_.array_word(offset / 2) >> (8 * (offset % 2)));
        break;
      case Region::Kind::pio: {
        uint32_t word = offset / 4 * 4 == pio_osr    ? pio_.output_enabled()
                        : offset / 4 * 4 == pio_odsr ? pio_.output_high()
                                                     : 0;
        bytes[i] = static_cast<uint8_t>(word >> (8 * (offset % 4)));
        break;
      }
      case Region::Kind::peripheral:
        bytes[i] = 0;
        break;
    }
  }
  return bytes;
}

PokeResult Emulator::poke(uint32_t address, const std::vector<uint8_t>& bytes) {
  uint64_t end = uint64_t{address} + bytes.size();
  if (!board_map_.in_ram(address, bytes.size())) return PokeResult::outside_ram;
  if (bytes.empty()) return PokeResult::done;
  check_unicorn(uc_mem_write(uc_.get(), address, bytes.data(), bytes.size()), "writing RAM");
  uc_ctl_remove_cache(uc_.get(), address, end);  // code written there runs as written
  settle_block(reg(15));
  forget_block_costs();
  return PokeResult::done;
}

void Emulator::request_stop() { stop_with(StopReason::stop_requested); }

void Emulator::set_deadline(uint64_t time) { deadline_ = time; }

void Emulator::stop_with(StopReason reason) {
  if (!stop_reason_) stop_reason_ = reason;
  uc_emu_stop(uc_.get());
}

// A stop inside a block: the clock had counted the whole block at its start. Board time takes
// the instructions before the stopping one.
void Emulator::place_clock_at(uint32_t address) {
  if (address >= clock_.block_address && (address - clock_.block_address) / 4 < clock_.time - clock_.block_time) {
    uint32_t index = (address - clock_.block_address) / 4;
    clock_.time = clock_.block_time + index;
    const timing::BlockCost* cost = clock_.block_cost;
    add_block_cycles(cost && index > 0 && index <= cost->clocks_through.size() ? cost->clocks_through[index - 1] : 0);
  }
}

Stop Emulator::make_stop(StopReason reason) const {
  Stop stop;
  stop.reason = reason;
  stop.pc = reg(15);
  stop.block_address = clock_.block_address;
  stop.time = clock_.time;
  stop.cycles = clock_.board_cycles();
  stop.in_counted_loop = loop_running_;
  stop.loop_head = fast_loop_ ? fast_loop_->head : no_pc;
  stop.flash_busy = flash_.busy({clock_.time, clock_.board_cycles()});
  stop.watch = watch_hit_;
  return stop;
}

Stop Emulator::finish_run(uc_err err, uint64_t slice_us) {
  if (options_.clock && !loop_running_) settle_block(reg(15));
  if (resume_at_ != no_pc) set_reg(15, resume_at_);
  resume_at_ = no_pc;
  if (err != UC_ERR_OK && stop_reason_ != StopReason::problem) {
    uint32_t pc = reg(15);
    std::string text =
        err == UC_ERR_INSN_INVALID
            ? format("undefined instruction at PC 0x%08x (%s)", pc, elf_.function_at(pc).c_str())
            : format("the core stopped at PC 0x%08x (%s): %s", pc, elf_.function_at(pc).c_str(), uc_strerror(err));
    raise({Problem::Kind::fault, text, clock_.time, pc,
           err == UC_ERR_INSN_INVALID ? Problem::Cause::undefined_instruction : Problem::Cause::core_error});
    stop_reason_ = StopReason::core_error;
  }
  if (!stop_reason_) {
    size_t timed_out = 0;
    if (slice_us) uc_query(uc_.get(), UC_QUERY_TIMEOUT, &timed_out);
    stop_reason_ = timed_out ? StopReason::slice_ended : StopReason::ended;
  }
  Stop stop = make_stop(*stop_reason_);
  // The breakpoint it stands on must not stop the next run before its instruction.
  skip_breakpoint_ = stop.reason == StopReason::breakpoint ? stop.pc : no_pc;
  stop_reason_.reset();
  watch_hit_.reset();
  for (EmulatorObserver* o : observers_) o->stopped(stop);
  return stop;
}

// The block a deadline stopped before runs now, and is counted as it runs.
void Emulator::begin_run() {
  clock_.time -= uncounted_.time;
  clock_.block_cycles -= uncounted_.cycles;
  uncounted_ = {};
  stop_reason_.reset();
}

Stop Emulator::run(RunLimits limits) {
  auto started = std::chrono::steady_clock::now();
  begin_run();
  uc_err err = uc_emu_start(uc_.get(), reg(15), limits.until, limits.slice_us, limits.instructions);
  run_seconds_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return finish_run(err, limits.slice_us);
}

// A step stops before the next instruction it reaches: the one after it, a branch's target, whose
// block hook sees it, or a block of the delay loop, which has no block hook. A code hook on those
// few addresses, and their translations dropped so that they call it, cost far less than
// dropping every translation (which Unicorn's own instruction count does when the next run goes
// on without it).
Stop Emulator::step() {
  begin_run();
  uint32_t pc = reg(15);
  skip_breakpoint_ = pc;
  std::vector<uint32_t> hooked = {pc, pc + 4};
  if (fast_loop_)
    for (uint32_t start : fast_loop_->block_starts()) hooked.push_back(start);
  std::vector<uc_hook> hooks;
  for (uint32_t address : hooked) {
    uc_hook hook;
    check_unicorn(uc_hook_add(uc_.get(), &hook, UC_HOOK_CODE, reinterpret_cast<void*>(on_step), this, address, address),
                  "hooking a step");
    hooks.push_back(hook);
    forget_code(address, 4);
  }
  uc_err err = uc_emu_start(uc_.get(), pc, 0xFFFFFFFF, 0, 0);
  for (uc_hook hook : hooks) uc_hook_del(uc_.get(), hook);
  for (uint32_t address : hooked) forget_code(address, 4);  // and no block keeps calling the hooks
  step_instructions_ = 0;
  if (!stop_reason_ && err == UC_ERR_OK) stop_reason_ = StopReason::step_done;
  return finish_run(err, 0);
}

// The block hook counted the whole block the step began: the clock goes back to the second
// instruction, as for a breakpoint there. A step that left its block stops at the next one's hook.
void Emulator::on_step(uc_engine*, uint64_t address, uint32_t, void* self) {
  Emulator& e = *static_cast<Emulator*>(self);
  if (e.step_instructions_++ == 0) return;
  if (!e.loop_running_) e.place_clock_at(static_cast<uint32_t>(address));
  e.stop_with(StopReason::step_done);
}

void Emulator::on_block(uc_engine*, uint64_t address, uint32_t size, void* self) {
  Emulator& e = *static_cast<Emulator*>(self);
  if (e.step_instructions_ > 0) {
    // The step's instruction is done and left its block: this block is the next run's.
    e.stop_with(StopReason::step_done);
    return;
  }
  Clock& clock = e.clock_;
  if (e.loop_running_) e.finish_loop();            // the loop's blocks have no hook: this is the way out
  e.settle_block(static_cast<uint32_t>(address));  // the block before this one has run
  // A stop decided here comes before the block runs. A block entered by a chained jump has not
  // written its address to the PC yet (a write here would restart the block), so the PC is set
  // once the core has returned, for the run to go on from there.
  if (e.watch_hit_ && !e.stopping()) {  // the block with the watched access has run
    e.resume_at_ = static_cast<uint32_t>(address);
    e.stop_with(StopReason::watchpoint);
    return;
  }
  // A block that would pass the deadline does not run. The stop shows the clock past it, as the
  // deadline's end, but is decided before the block starts the loop or anything else, and the
  // run that goes on takes the block back and counts it once.
  bool past_deadline = clock.time + (size >> 2) > e.deadline_ && !e.stopping();
  const timing::BlockCost& cost = e.block_cost_at(static_cast<uint32_t>(address), size);
  clock.block_time = clock.time;
  clock.block_address = static_cast<uint32_t>(address);
  clock.access_pc = no_pc;
  clock.time += size >> 2;
  if (past_deadline) {
    e.resume_at_ = static_cast<uint32_t>(address);
    // Both clocks show the block, so a stop's time and board time agree.
    e.uncounted_ = {size >> 2, cost.taken.clocks};
    clock.block_cycles += cost.taken.clocks;
    e.stop_with(StopReason::deadline);
    return;
  }
  clock.block_cost = &cost;
  if (e.stopping()) return;
  if (e.options_.block_events)
    for (EmulatorObserver* o : e.observers_) o->block_entered({clock.block_address, size, clock.block_time});
  while (!e.returns_.empty() && e.returns_.back().address == clock.block_address) {
    unsigned id = e.returns_.back().id;
    e.returns_.pop_back();
    for (EmulatorObserver* o : e.observers_) o->function_returned({id, clock.block_time});
  }
  if (e.fast_loop_) {
    const CountedLoop& loop = *e.fast_loop_;
    uint32_t end = clock.block_address + size;
    if (clock.block_address < loop.head && loop.head <= end) e.start_loop(clock.block_address, size);
    if (clock.block_address > loop.head && clock.block_address <= loop.branch)
      e.loop_entered_midway(clock.block_address);
  } else if (e.options_.counted_loop - clock.block_address < size) {
    LoopIterations one{1, clock.block_time + (e.options_.counted_loop - clock.block_address) / 4};
    for (EmulatorObserver* o : e.observers_) o->loop_iterations(one);
  }
}

// A block either holds the head and runs the first iteration itself, or ends just before it
// and may fall into the unhooked block at the head.
void Emulator::start_loop(uint32_t block_address, uint32_t size) {
  const CountedLoop& loop = *fast_loop_;
  std::optional<uint32_t> at_head = counter_at_head(elf_, loop, block_address, reg(loop.counter));
  bool holds_head = block_address + size > loop.head;
  uint32_t first_branch = loop.inner ? loop.inner->branch : loop.branch;  // where the loop's first block ends
  if ((holds_head && block_address + size != first_branch + 4) || !at_head) {
    problem(Problem::Cause::untraceable_loop,
            format("cannot follow the delay loop at 0x%08x entered from the block at 0x%08x; run with --loop-hooks",
                   loop.head, block_address));
    return;
  }
  loop_counter_at_head_ = *at_head;
  loop_first_iteration_counted_ = holds_head;
  // The entering block's board time up to the head: the loop's own cost counts from there.
  uint32_t index = (loop.head - block_address) / 4;
  const timing::BlockCost* entering = clock_.block_cost;
  loop_entry_clocks_ = !entering ? 0 : holds_head ? entering->clocks_through[index - 1] : entering->not_taken.clocks;
  loop_entry_time_ = clock_.block_time + (loop.head - block_address) / 4;
  loop_running_ = true;
}

void Emulator::loop_entered_midway(uint32_t block_address) {
  if (loop_running_) return;
  problem(Problem::Cause::untraceable_loop,
          format("the delay loop at 0x%08x was entered in its middle, at 0x%08x; run with --loop-hooks",
                 fast_loop_->head, block_address));
}

void Emulator::finish_loop() {
  const CountedLoop& loop = *fast_loop_;
  uint32_t value = reg(loop.counter);
  uint32_t iterations = loop.step > 0 ? value - loop_counter_at_head_ : loop_counter_at_head_ - value;
  loop_running_ = false;
  // The first iteration may have been counted with the block that entered the loop. A block
  // that ended at the head by a taken branch elsewhere leaves the counter as it was: none ran.
  uint32_t counted = loop_first_iteration_counted_ ? 1 : 0;
  if (iterations < counted) {
    problem(Problem::Cause::untraceable_loop, "the delay loop's counter went the wrong way; run with --loop-hooks");
    return;
  }
  // The block that entered counted its part of the first iteration too: the whole of the loop
  // runs from its head.
  clock_.time = loop_entry_time_ + uint64_t{iterations} * loop.body_instructions;
  if (iterations > 0) add_block_cycles(loop_entry_clocks_ + loop_cost_.clocks(iterations));
  if (stopping()) return;
  for (EmulatorObserver* o : observers_) o->loop_iterations({iterations, loop_entry_time_});
}

void Emulator::on_load_store(uc_engine*, uint64_t address, uint32_t, void* self) {
  static_cast<Emulator*>(self)->clock_.access_pc = static_cast<uint32_t>(address);
}

void Emulator::on_function(uc_engine*, uint64_t address, uint32_t, void* context) {
  FunctionWatch& watch = *static_cast<FunctionWatch*>(context);
  Emulator& e = *watch.emulator;
  if (e.stopping()) return;
  if (watch.follow_return && !e.returns_.empty() && e.returns_.back().id == watch.id) return;  // a loop back
  const Clock& clock = e.clock_;
  FunctionEntered entered{watch.id, static_cast<uint32_t>(address),
                          clock.block_time + (static_cast<uint32_t>(address) - clock.block_address) / 4, e.reg(13),
                          e.reg(14)};
  if (watch.follow_return) {
    constexpr size_t deepest = 64;  // a runaway recursion must not grow this without bound
    if (e.returns_.size() == deepest) e.returns_.erase(e.returns_.begin());
    e.returns_.push_back({watch.id, entered.lr & ~1u});
  }
  for (EmulatorObserver* o : e.observers_) o->function_entered(entered);
}

void Emulator::on_breakpoint(uc_engine*, uint64_t address, uint32_t, void* context) {
  Breakpoint& b = *static_cast<Breakpoint*>(context);
  Emulator& e = *b.emulator;
  if (e.skip_breakpoint_ == address) {
    e.skip_breakpoint_ = no_pc;
    return;
  }
  e.place_clock_at(static_cast<uint32_t>(address));
  e.stop_with(StopReason::breakpoint);
}

void Emulator::on_watchpoint(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t value, void* context) {
  Watchpoint& w = *static_cast<Watchpoint*>(context);
  Emulator& e = *w.emulator;
  if (e.stopping()) return;
  // The first hit is the one reported. The stop waits for the next block: stopped here, the core
  // would finish this block all the same, and its other accesses would be lost to the observers.
  if (!e.watch_hit_)
    e.watch_hit_ = WatchHit{static_cast<uint32_t>(address), static_cast<unsigned>(size), type == UC_MEM_WRITE,
                            static_cast<uint32_t>(value), e.clock_.pc()};
}

bool Emulator::on_unmapped(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t, void* self) {
  Emulator& e = *static_cast<Emulator*>(self);
  const char* kind = type == UC_MEM_FETCH_UNMAPPED || type == UC_MEM_FETCH_PROT ? "instruction fetch"
                     : type == UC_MEM_WRITE_UNMAPPED                            ? "write"
                                                                                : "read";
  uint32_t pc = type == UC_MEM_FETCH_UNMAPPED ? static_cast<uint32_t>(address) : e.clock_.pc();
  // A data access is named as the program made it; the core may have split it.
  arm::DataAccess access{static_cast<uint32_t>(address), static_cast<unsigned>(size)};
  if (type != UC_MEM_FETCH_UNMAPPED && type != UC_MEM_FETCH_PROT)
    access = e.map_->program_access(access.address, access.size);
  e.raise({Problem::Kind::fault,
           format("%u-byte %s at 0x%08x, where no device answers, by PC 0x%08x (%s)", access.size, kind, access.address,
                  pc, e.function_at_(pc).c_str()),
           e.clock_.access_time(), pc, Problem::Cause::unmapped_access});
  return false;
}

void Emulator::on_interrupt(uc_engine* uc, uint32_t number, void* self) {
  Emulator& e = *static_cast<Emulator*>(self);
  uint32_t pc = e.reg(15);
  static const char* const names[] = {
      "reset", "undefined instruction", "software interrupt", "prefetch abort", "data abort", "reserved", "IRQ", "FIQ"};
  constexpr uint32_t undefined_instruction_exception = 1;
  e.problem(
      number == undefined_instruction_exception ? Problem::Cause::undefined_instruction : Problem::Cause::exception,
      format("processor exception %u (%s) near PC 0x%08x (%s)", number, number < 8 ? names[number] : "unknown", pc,
             e.function_at_(pc).c_str()));
  uc_emu_stop(uc);
}

void Emulator::raise(Problem p) {
  if (!stopping())
    for (EmulatorObserver* o : observers_) o->problem(p);
  stop_with(StopReason::problem);
}

void Emulator::problem(Problem::Cause cause, const std::string& text) {
  Problem::Kind kind = cause == Problem::Cause::forbidden_access ? Problem::Kind::violation : Problem::Kind::fault;
  Problem p{kind, text, clock_.access_time(), clock_.pc(), cause};
  if (kind == Problem::Kind::violation)
    p.text += format(", by PC 0x%08x (%s) at time %" PRIu64, clock_.pc(), function_at_(clock_.pc()).c_str(),
                     clock_.access_time());
  raise(std::move(p));
}

void Emulator::bus_cycle(const BusCycle& c) {
  // A stop takes effect at the end of the block: what the block does after it is not the run's.
  if (stopping()) return;
  for (EmulatorObserver* o : observers_) o->bus_cycle(c);
}

void Emulator::pio_write(const PioWrite& write) {
  for (EmulatorObserver* o : observers_) {
    if (stopping()) return;  // a handler of the write's bus cycle, or of this one, stopped the run
    o->pio_write(write);
  }
}

}  // namespace boardsim
