// The clock is kept per block (UC_HOOK_BLOCK): a hook per instruction would cost more than the
// whole emulation. Unicorn does not keep the PC current inside memory callbacks, so a code hook
// sits on the load and store instructions only, naming the accessing instruction exactly.
#include "run_control.hpp"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <stdexcept>

#include "load_store.hpp"
#include "text_format.hpp"

namespace boardsim {
namespace {

constexpr uint64_t call_block_budget = 10000;

uint64_t next_garbage(uint64_t& state) {
  state ^= state << 13;
  state ^= state >> 7;
  state ^= state << 17;
  return state;
}

void load_segments(uc_engine* uc, const ElfImage& elf) {
  for (const Segment& segment : elf.segments)
    check_unicorn(uc_mem_write(uc, segment.address, segment.bytes.data(), segment.bytes.size()), "loading a segment");
}

int unicorn_register(unsigned number) {
  return number <= 12 ? UC_ARM_REG_R0 + static_cast<int>(number) : number == 13 ? UC_ARM_REG_SP : UC_ARM_REG_LR;
}

}  // namespace

UcEngine open_core() {
  uc_engine* raw = nullptr;
  check_unicorn(uc_open(UC_ARCH_ARM, static_cast<uc_mode>(UC_MODE_ARM | UC_MODE_LITTLE_ENDIAN), &raw), "opening the ARM core");
  UcEngine uc(raw);
  check_unicorn(uc_ctl_set_cpu_model(uc.get(), UC_CPU_ARM_TI925T), "selecting the ARMv4T core model");
  return uc;
}

Machine::Machine(const ElfImage& elf, FlashModel& flash, PioModel& pio, RunOptions options)
    : elf_(elf), flash_(flash), pio_(pio), options_(std::move(options)), uc_(open_core()) {
  map_ = std::make_unique<MemoryMap>(uc_.get(), flash_, pio_, clock_, static_cast<BusListener&>(*this),
                                     !options_.bare);
  load_segments(uc_.get(), elf_);
  if (!options_.bare) add_hooks();
}

Machine::~Machine() = default;

// A hook on data or on a value would never fire, and a count of zero would pass for a real one.
void check_watchable(const ElfImage& elf, const std::vector<std::string>& names) {
  for (const std::string& given : names) {
    const Symbol* symbol = elf.find(given);
    std::string name = printable(given);
    if (const Symbol* value = elf.find_absolute(given); !symbol && value)
      throw std::runtime_error("--watch " + name + ": an absolute symbol, " + hex(value->address, 8) +
                               ", not code (only code can be watched)");
    if (!symbol) throw std::runtime_error("--watch " + name + ": no such symbol in the ELF");
    if (symbol->is_object || (!symbol->is_function && !elf.is_code(symbol->address)))
      throw std::runtime_error("--watch " + name + ": a data symbol at " + hex(symbol->address, 8) +
                               ", not code (only code can be watched)");
  }
}

void Machine::add_watch(const std::string& name, Watch::Role role) {
  const Symbol* symbol = elf_.find(name);
  if (!symbol) return;
  watches_.push_back(std::make_unique<Watch>(Watch{this, name, role}));
  uc_hook hook;
  check_unicorn(uc_hook_add(uc_.get(), &hook, UC_HOOK_CODE, reinterpret_cast<void*>(on_watch), watches_.back().get(),
                    symbol->address, symbol->address),
        "hooking a watched symbol");
}

void Machine::add_hooks() {
  uc_hook hook;
  if (const Symbol* loop = elf_.find("delay_unit_loop")) {
    delay_loop_ = loop->address;
    if (!options_.hook_every_loop_iteration) fast_loop_ = recognise_counted_loop(elf_, delay_loop_);
  }
  if (fast_loop_) {
    // Every block but the one that starts at the loop head: that one runs at Unicorn's speed.
    check_unicorn(uc_hook_add(uc_.get(), &hook, UC_HOOK_BLOCK, reinterpret_cast<void*>(on_block), this, 0,
                      fast_loop_->head - 1),
          "hooking blocks");
    check_unicorn(uc_hook_add(uc_.get(), &hook, UC_HOOK_BLOCK, reinterpret_cast<void*>(on_block), this,
                      fast_loop_->head + 1, 0xFFFFFFFF),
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
  add_watch("main", Watch::Role::main);
  add_watch("delay_unit", Watch::Role::delay_unit);
  for (const char* operation : {"get_flash_id", "chip_erase", "sector_erase", "block_erase", "program_word", "read_word"})
    add_watch(operation, Watch::Role::operation);
  std::vector<std::string> counted = options_.watched;
  if (std::find(counted.begin(), counted.end(), "prog_array_size") == counted.end())
    counted.insert(counted.begin(), "prog_array_size");
  for (const std::string& name : counted) add_watch(name, Watch::Role::count);
}

void Machine::on_block(uc_engine* uc, uint64_t address, uint32_t size, void* self) {
  Machine& m = *static_cast<Machine*>(self);
  if (m.calling_) {
    if (++m.call_blocks_ > call_block_budget) m.call_failed_ = true, uc_emu_stop(uc);
    return;
  }
  Clock& clock = m.clock_;
  if (m.loop_running_) m.finish_loop(uc);  // the loop's blocks have no hook: this is the way out
  clock.block_time = clock.time;
  clock.block_address = static_cast<uint32_t>(address);
  clock.access_pc = no_pc;
  clock.time += size >> 2;
  if (clock.block_address == m.operation_return_) m.operation_left();
  if (m.fast_loop_) {
    const CountedLoop& loop = *m.fast_loop_;
    uint32_t end = clock.block_address + size;
    if (clock.block_address < loop.head && loop.head <= end) m.start_loop(uc, clock.block_address, size);
    if (clock.block_address > loop.head && clock.block_address <= loop.branch) m.loop_entered_midway(clock.block_address);
  } else if (m.delay_loop_ - clock.block_address < size) {
    ++m.loop_iterations_;
  }
  if (clock.time > m.budget_end_ && m.record_.problem.kind == Problem::Kind::none) {
    bool in_pattern = m.sodr_writes_ >= pattern_sodr;
    m.record_.problem = {in_pattern ? Problem::Kind::incomplete : Problem::Kind::hang,
                         in_pattern ? m.where_the_pattern_stopped() : m.where_it_hangs(), clock.block_time,
                         clock.block_address};
    uc_emu_stop(uc);
  }
}

// A block either holds the head and runs the first iteration itself, or ends just before it
// and may fall into the unhooked block at the head.
void Machine::start_loop(uc_engine* uc, uint32_t block_address, uint32_t size) {
  const CountedLoop& loop = *fast_loop_;
  uint32_t value = 0;
  uc_reg_read(uc, unicorn_register(loop.counter), &value);
  std::optional<uint32_t> at_head = counter_at_head(elf_, loop, block_address, value);
  bool holds_head = block_address + size > loop.head;
  if ((holds_head && block_address + size != loop.branch + 4) || !at_head) {
    problem(Problem::Kind::fault,
            format("cannot follow the delay loop at 0x%08x entered from the block at 0x%08x; run with --loop-hooks",
                   loop.head, block_address));
    return;
  }
  loop_counter_at_head_ = *at_head;
  loop_first_iteration_counted_ = holds_head;
  loop_running_ = true;
}

void Machine::loop_entered_midway(uint32_t block_address) {
  if (loop_running_) return;
  problem(Problem::Kind::fault,
          format("the delay loop at 0x%08x was entered in its middle, at 0x%08x; run with --loop-hooks",
                 fast_loop_->head, block_address));
}

void Machine::finish_loop(uc_engine* uc) {
  const CountedLoop& loop = *fast_loop_;
  uint32_t value = 0;
  uc_reg_read(uc, unicorn_register(loop.counter), &value);
  uint32_t iterations = loop.step > 0 ? value - loop_counter_at_head_ : loop_counter_at_head_ - value;
  loop_running_ = false;
  // The first iteration may have been counted with the block that entered the loop. A block
  // that ended at the head by a taken branch elsewhere leaves the counter as it was: none ran.
  uint32_t counted = loop_first_iteration_counted_ ? 1 : 0;
  if (iterations < counted) {
    problem(Problem::Kind::fault, "the delay loop's counter went the wrong way; run with --loop-hooks");
    return;
  }
  clock_.time += uint64_t{iterations - counted} * loop.body_instructions;
  loop_iterations_ += iterations;
}

void Machine::on_load_store(uc_engine*, uint64_t address, uint32_t, void* self) {
  static_cast<Machine*>(self)->clock_.access_pc = static_cast<uint32_t>(address);
}

void Machine::start_record(uint32_t sp_at_entry) {
  record_ = RunRecord{};
  record_.fingerprint = 0xcbf29ce484222325ULL;
  record_.sp_at_entry = sp_at_entry;
  // The clock runs on across starts, as the flash chip's busy times do; a record counts from its start.
  record_.start_time = clock_.time;
  budget_end_ = budget_end(clock_.time, options_.budget);
  open_interval(nullptr);
  delay_unit_open_ = false;
  loop_running_ = false;
  loop_iterations_ = 0;
  sodr_writes_ = 0;
  poll_reads_ = 0;
  last_was_flash_read_ = false;
  operation_left();
  pio_writes_seen_ = pio_.writes().size();
}

void Machine::seed_registers(uint32_t sp_at_entry, uint64_t register_seed) {
  uint64_t state = register_seed * 0x9E3779B97F4A7C15ULL + 0x2545F4914F6CDD1DULL;
  for (int reg = UC_ARM_REG_R0; reg <= UC_ARM_REG_R12; ++reg) {
    uint32_t garbage = static_cast<uint32_t>(next_garbage(state) >> 16);
    uc_reg_write(uc_.get(), reg, &garbage);
  }
  uint32_t lr = static_cast<uint32_t>(next_garbage(state) >> 16);
  uc_reg_write(uc_.get(), UC_ARM_REG_LR, &lr);
  uc_reg_write(uc_.get(), UC_ARM_REG_SP, &sp_at_entry);
}

// Why the emulation ended when no hook stopped it: the core gave up, or it returned early.
void Machine::record_unexplained_stop(uc_err err, uint64_t timeout_us) {
  if (record_.problem.kind != Problem::Kind::none) return;
  if (err != UC_ERR_OK) {
    uint32_t pc = 0;
    uc_reg_read(uc_.get(), UC_ARM_REG_PC, &pc);
    std::string text = err == UC_ERR_INSN_INVALID
                           ? format("undefined instruction at PC 0x%08x (%s)", pc, elf_.function_at(pc).c_str())
                           : format("the core stopped at PC 0x%08x (%s): %s", pc, elf_.function_at(pc).c_str(),
                                    uc_strerror(err));
    record_.problem = {Problem::Kind::fault, text, clock_.time, pc};
    return;
  }
  if (record_.pattern_complete || options_.bare) return;
  std::string text =
      loop_running_ ? format("in the delay loop at 0x%08x, which did not end within %" PRIu64 " s of wall time",
                             fast_loop_->head, timeout_us / 1000000)
                    : format("the emulation ended at time %" PRIu64 " with no reason given", clock_.time);
  record_.problem = {Problem::Kind::hang, text, clock_.time, clock_.block_address};
}

RunRecord Machine::run(uint32_t sp_at_entry, uint64_t register_seed) {
  start_record(sp_at_entry);
  seed_registers(sp_at_entry, register_seed);
  auto started = std::chrono::steady_clock::now();
  // The budget is checked between blocks, so only the unhooked delay loop could run past it, if it
  // never ended: wall time catches that, with a margin no real run comes near (ten instructions a
  // microsecond for the start and every cycle asked, each given the whole budget).
  uint64_t periods = uint64_t{options_.blink_cycles} + 1, per_period_us = options_.budget / 10;
  uint64_t timeout_us = std::max<uint64_t>(
      60'000'000, per_period_us > UINT64_MAX / periods ? UINT64_MAX : per_period_us * periods);
  uc_err err = uc_emu_start(uc_.get(), elf_.entry, 0xFFFFFFFF, options_.bare ? 0 : timeout_us, 0);
  emulation_seconds_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  record_unexplained_stop(err, timeout_us);
  close_delay_unit();
  record_.end_time = clock_.time;
  return record_;
}

std::optional<uint32_t> Machine::call(uint32_t address) {
  calling_ = true;
  call_failed_ = false;
  call_blocks_ = 0;
  // Unicorn stops at the `until` address only in blocks translated for this start, so the
  // return goes to a word of the stack that never ran as code, its block dropped to be sure.
  uint32_t return_address = ram_base + ram_size - 4, sp = return_address;
  uc_ctl_remove_cache(uc_.get(), return_address, return_address + 4);
  uc_reg_write(uc_.get(), UC_ARM_REG_LR, &return_address);
  uc_reg_write(uc_.get(), UC_ARM_REG_SP, &sp);
  uc_err err = uc_emu_start(uc_.get(), address, return_address, 0, 0);
  calling_ = false;
  uint32_t pc = 0, r0 = 0;
  uc_reg_read(uc_.get(), UC_ARM_REG_PC, &pc);
  uc_reg_read(uc_.get(), UC_ARM_REG_R0, &r0);
  if (err != UC_ERR_OK || call_failed_ || pc != return_address) return std::nullopt;
  return r0;
}

}  // namespace boardsim
