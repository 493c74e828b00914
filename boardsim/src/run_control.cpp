// The clock is kept per block (UC_HOOK_BLOCK): a hook per instruction would cost more than the
// whole emulation. Unicorn does not keep the PC current inside memory callbacks, so a code hook
// sits on the load and store instructions only, naming the accessing instruction exactly.
#include "run_control.hpp"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstring>
#include <stdexcept>

namespace boardsim {
namespace {

constexpr uint32_t never_pc = 1;  // ARM code never runs at an odd address
constexpr uint64_t call_block_budget = 10000;

void check(uc_err err, const char* what) {
  if (err != UC_ERR_OK) throw std::runtime_error(std::string(what) + ": " + uc_strerror(err));
}

bool is_load_store(uint32_t word) {
  if (word >> 28 == 0xF) return false;                               // no such ARMv4 instruction
  if ((word & 0x0C000000) == 0x04000000) return true;                // LDR, STR, LDRB, STRB
  if ((word & 0x0E000000) == 0x08000000) return true;                // LDM, STM
  if ((word & 0x0E000090) == 0x00000090 && (word & 0x60)) return true;  // LDRH, STRH, LDRSB, LDRSH
  if ((word & 0x0FB00FF0) == 0x01000090) return true;                // SWP, SWPB
  return false;
}

struct AddressRange {
  uint32_t first, last;
};

// Load/store instructions grouped into few ranges: every code hook costs a little on every
// hooked instruction, so a short gap of other instructions is cheaper to hook than to split.
std::vector<AddressRange> load_store_ranges(const ElfImage& elf) {
  constexpr uint32_t joinable_gap = 12;
  std::vector<AddressRange> ranges;
  for (const CodeRange& code : elf.code)
    for (size_t i = 0; i < code.words.size(); ++i) {
      if (!is_load_store(code.words[i])) continue;
      uint32_t address = code.address + static_cast<uint32_t>(4 * i);
      if (!ranges.empty() && address - ranges.back().last <= joinable_gap)
        ranges.back().last = address;
      else
        ranges.push_back({address, address});
    }
  return ranges;
}

uint64_t next_garbage(uint64_t& state) {
  state ^= state << 13;
  state ^= state >> 7;
  state ^= state << 17;
  return state;
}

void fnv(uint64_t& hash, uint64_t value) {
  for (int i = 0; i < 8; ++i) {
    hash ^= (value >> (8 * i)) & 0xFF;
    hash *= 0x100000001b3ULL;
  }
}

void load_segments(uc_engine* uc, const ElfImage& elf) {
  for (const Segment& segment : elf.segments)
    check(uc_mem_write(uc, segment.address, segment.bytes.data(), segment.bytes.size()), "loading a segment");
}

}  // namespace

UcEngine open_core() {
  uc_engine* raw = nullptr;
  check(uc_open(UC_ARCH_ARM, static_cast<uc_mode>(UC_MODE_ARM | UC_MODE_LITTLE_ENDIAN), &raw), "opening the ARM core");
  UcEngine uc(raw);
  check(uc_ctl_set_cpu_model(uc.get(), UC_CPU_ARM_TI925T), "selecting the ARMv4T core model");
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

void Machine::add_watch(const std::string& name, Watch::Role role) {
  const Symbol* symbol = elf_.find(name);
  if (!symbol) {
    if (role == Watch::Role::count && std::find(options_.watched.begin(), options_.watched.end(), name) != options_.watched.end())
      throw std::runtime_error("--watch " + name + ": no such symbol in the ELF");
    return;
  }
  watches_.push_back(std::make_unique<Watch>(Watch{this, name, role}));
  uc_hook hook;
  check(uc_hook_add(uc_.get(), &hook, UC_HOOK_CODE, reinterpret_cast<void*>(on_watch), watches_.back().get(),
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
    check(uc_hook_add(uc_.get(), &hook, UC_HOOK_BLOCK, reinterpret_cast<void*>(on_block), this, 0,
                      fast_loop_->head - 1),
          "hooking blocks");
    check(uc_hook_add(uc_.get(), &hook, UC_HOOK_BLOCK, reinterpret_cast<void*>(on_block), this,
                      fast_loop_->head + 1, 0xFFFFFFFF),
          "hooking blocks");
  } else {
    check(uc_hook_add(uc_.get(), &hook, UC_HOOK_BLOCK, reinterpret_cast<void*>(on_block), this, 1, 0),
          "hooking blocks");
  }
  for (const AddressRange& range : load_store_ranges(elf_))
    check(uc_hook_add(uc_.get(), &hook, UC_HOOK_CODE, reinterpret_cast<void*>(on_load_store), this, range.first,
                      range.last),
          "hooking loads and stores");
  check(uc_hook_add(uc_.get(), &hook, UC_HOOK_MEM_UNMAPPED | UC_HOOK_MEM_FETCH_PROT,
                    reinterpret_cast<void*>(on_unmapped), this, 1, 0),
        "hooking unmapped accesses");
  check(uc_hook_add(uc_.get(), &hook, UC_HOOK_INTR, reinterpret_cast<void*>(on_interrupt), this, 1, 0),
        "hooking exceptions");
  add_watch("main", Watch::Role::main);
  add_watch("delay_unit", Watch::Role::delay_unit);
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
  clock.access_pc = never_pc;
  clock.time += size >> 2;
  if (m.fast_loop_) {
    const CountedLoop& loop = *m.fast_loop_;
    uint32_t end = clock.block_address + size;
    if (clock.block_address < loop.head && loop.head <= end) m.start_loop(uc, clock.block_address, size);
    if (clock.block_address > loop.head && clock.block_address <= loop.branch) m.loop_entered_midway(clock.block_address);
  } else if (m.delay_loop_ - clock.block_address < size) {
    ++m.loop_iterations_;
  }
  if (clock.time > m.budget_end_ && m.record_.problem.kind == Problem::Kind::none) {
    m.record_.problem = {Problem::Kind::hang, m.where_it_hangs(), clock.block_time, clock.block_address};
    uc_emu_stop(uc);
  }
}

namespace {
int unicorn_register(unsigned number) {
  return number <= 12 ? UC_ARM_REG_R0 + static_cast<int>(number) : number == 13 ? UC_ARM_REG_SP : UC_ARM_REG_LR;
}
}  // namespace

// The block holding the head runs the first iteration; later ones run in the unhooked block at
// the head, so the block must end at the back branch for the counter to tell them all.
// A block either holds the head and runs the first iteration itself, or ends just before it
// and may fall into the unhooked block at the head.
void Machine::start_loop(uc_engine* uc, uint32_t block_address, uint32_t size) {
  const CountedLoop& loop = *fast_loop_;
  uint32_t value = 0;
  uc_reg_read(uc, unicorn_register(loop.counter), &value);
  std::optional<uint32_t> at_head = counter_at_head(elf_, loop, block_address, value);
  bool holds_head = block_address + size > loop.head;
  if ((holds_head && block_address + size != loop.branch + 4) || !at_head) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "cannot follow the delay loop at 0x%08x entered from the block at 0x%08x; run with --loop-hooks",
                  loop.head, block_address);
    problem(Problem::Kind::fault, text);
    return;
  }
  loop_counter_at_head_ = *at_head;
  loop_first_iteration_counted_ = holds_head;
  loop_running_ = true;
}

void Machine::loop_entered_midway(uint32_t block_address) {
  if (loop_running_) return;
  char text[160];
  std::snprintf(text, sizeof text, "the delay loop at 0x%08x was entered in its middle, at 0x%08x; run with --loop-hooks",
                fast_loop_->head, block_address);
  problem(Problem::Kind::fault, text);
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

void Machine::on_watch(uc_engine* uc, uint64_t address, uint32_t, void* context) {
  Watch& watch = *static_cast<Watch*>(context);
  Machine& m = *watch.machine;
  if (m.calling_) return;
  switch (watch.role) {
    case Watch::Role::main:
      if (!m.record_.sp_at_main) {
        uint32_t sp = 0;
        uc_reg_read(uc, UC_ARM_REG_SP, &sp);
        m.record_.sp_at_main = sp;
      }
      break;
    case Watch::Role::delay_unit: {
      // The block that holds this entry may hold the loop head too, already counted by the
      // block hook: that iteration belongs to the unit starting here, not to the one before.
      bool head_in_block = !m.fast_loop_ && m.delay_loop_ >= address && m.delay_loop_ != never_pc &&
                           (m.delay_loop_ - m.clock_.block_address) / 4 < m.clock_.time - m.clock_.block_time;
      m.loop_iterations_ -= head_in_block;
      m.close_delay_unit();
      m.delay_unit_open_ = true;
      m.loop_iterations_ = head_in_block;
      ++m.record_.intervals.back().delay_units;
      m.record_.delay_units.push_back({m.clock_.block_time + (static_cast<uint32_t>(address) - m.clock_.block_address) / 4, 0});
      break;
    }
    case Watch::Role::count:
      ++m.record_.intervals.back().hits[watch.name];
      break;
  }
}

void Machine::close_delay_unit() {
  if (!delay_unit_open_) return;
  record_.delay_units.back().iterations = loop_iterations_;
  delay_unit_open_ = false;
}

bool Machine::on_unmapped(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t, void* self) {
  Machine& m = *static_cast<Machine*>(self);
  const char* kind = type == UC_MEM_FETCH_UNMAPPED || type == UC_MEM_FETCH_PROT ? "instruction fetch"
                     : type == UC_MEM_WRITE_UNMAPPED                              ? "write"
                                                                                  : "read";
  char text[160];
  uint32_t pc = type == UC_MEM_FETCH_UNMAPPED ? static_cast<uint32_t>(address) : m.clock_.pc();
  std::snprintf(text, sizeof text, "%d-byte %s at 0x%08" PRIx64 ", where no device answers, by PC 0x%08x (%s)", size,
                kind, address, pc, m.function_name(pc).c_str());
  m.problem(Problem::Kind::fault, text);
  m.record_.problem.pc = pc;
  return false;
}

void Machine::on_interrupt(uc_engine* uc, uint32_t number, void* self) {
  Machine& m = *static_cast<Machine*>(self);
  uint32_t pc = 0;
  uc_reg_read(uc, UC_ARM_REG_PC, &pc);
  static const char* const names[] = {"reset", "undefined instruction", "software interrupt", "prefetch abort",
                                      "data abort", "reserved", "IRQ", "FIQ"};
  char text[160];
  std::snprintf(text, sizeof text, "processor exception %u (%s) near PC 0x%08x (%s)", number,
                number < 8 ? names[number] : "unknown", pc, m.function_name(pc).c_str());
  m.problem(Problem::Kind::fault, text);
  uc_emu_stop(uc);
}

void Machine::problem(Problem::Kind kind, const std::string& text) {
  if (calling_) {
    call_failed_ = true;
    uc_emu_stop(uc_.get());
    return;
  }
  if (record_.problem.kind == Problem::Kind::none) {
    record_.problem = {kind, text, clock_.access_time(), clock_.pc()};
    if (kind == Problem::Kind::violation) {
      char where[96];
      std::snprintf(where, sizeof where, ", by PC 0x%08x (%s) at time %" PRIu64, clock_.pc(),
                    function_name(clock_.pc()).c_str(), clock_.access_time());
      record_.problem.text += where;
    }
  }
  uc_emu_stop(uc_.get());
}

const std::string& Machine::function_name(uint32_t pc) {
  if (pc != last_pc_) {
    last_pc_ = pc;
    last_function_ = elf_.function_at(pc);
  }
  return last_function_;
}

void Machine::trace(const BusCycle& c) {
  fprintf(options_.trace, "%" PRIu64 " %c 0x%08x 0x%0*x %s\n", c.time, c.write ? 'W' : 'R', c.address,
          static_cast<int>(2 * c.size), c.value, function_name(c.pc).c_str());
}

void Machine::bus_cycle(const BusCycle& c) {
  if (calling_) {
    call_failed_ = true;
    uc_emu_stop(uc_.get());
    return;
  }
  ++record_.bus_cycles;
  if (options_.bare) {
    if (c.device == Device::pio && c.write && pio_.writes().size() > pio_writes_seen_) {
      pio_writes_seen_ = pio_.writes().size();
      pio_written(c);
    }
    return;
  }
  fnv(record_.fingerprint, c.time - record_.start_time);
  fnv(record_.fingerprint, (uint64_t{c.address} << 32) | c.value);
  fnv(record_.fingerprint, (c.write ? 0x100u : 0u) | c.size);
  if (options_.trace) trace(c);
  last_was_flash_read_ = c.device == Device::flash && !c.write;
  if (c.device == Device::flash) {
    LedInterval& interval = record_.intervals.back();
    CycleCounts& counts = interval.flash_by_function[function_name(c.pc)];
    (c.write ? counts.writes : counts.reads)++;
    (c.write ? interval.flash.writes : interval.flash.reads)++;
    if (c.write || c.address != poll_address_) poll_reads_ = 0;
    poll_address_ = c.address;
    if (!c.write) {
      ++poll_reads_;
      poll_value_ = c.value;
    }
  }
  if (c.device == Device::pio && c.write && pio_.writes().size() > pio_writes_seen_) {
    pio_writes_seen_ = pio_.writes().size();
    pio_written(c);
  }
}

void Machine::open_interval(const PioWrite* write) {
  LedInterval interval;
  interval.start = write ? write->time : record_.start_time;
  if (write) interval.opened_by = *write;
  record_.intervals.push_back(std::move(interval));
}

void Machine::pio_written(const BusCycle& c) {
  close_delay_unit();
  const PioWrite& write = pio_.writes().back();
  record_.pio_writes.push_back(write);
  open_interval(&write);
  if (write.offset == pio_sodr && ++sodr_writes_ >= options_.blink_cycles + 2) {
    // LEDs on, then one SODR per pattern cycle: the next cycle's SODR ends the last one asked for.
    record_.pattern_complete = true;
    uc_emu_stop(uc_.get());
  }
  (void)c;
}

std::string Machine::where_it_hangs() const {
  char text[200];
  uint32_t pc = clock_.block_address;
  std::string function = elf_.function_at(pc);
  if (poll_reads_ > 2 && last_was_flash_read_) {
    std::string reads = std::to_string(poll_reads_);
    for (int at = static_cast<int>(reads.size()) - 3; at > 0; at -= 3) reads.insert(static_cast<size_t>(at), ",");
    std::snprintf(text, sizeof text, "polling flash word %u, %s reads, last value 0x%04x, in %s", poll_address_ / 2,
                  reads.c_str(), poll_value_, function.c_str());
  } else {
    std::snprintf(text, sizeof text, "running at PC 0x%08x in %s after %" PRIu64 " bus cycle%s", pc, function.c_str(),
                  record_.bus_cycles, record_.bus_cycles == 1 ? "" : "s");
  }
  return text;
}

RunRecord Machine::run(uint32_t sp_at_entry, uint64_t register_seed) {
  record_ = RunRecord{};
  record_.fingerprint = 0xcbf29ce484222325ULL;
  record_.sp_at_entry = sp_at_entry;
  // The clock runs on across starts, as the flash chip's busy times do; a record counts from its start.
  record_.start_time = clock_.time;
  budget_end_ = clock_.time + options_.budget;
  open_interval(nullptr);
  delay_unit_open_ = false;
  loop_iterations_ = 0;
  sodr_writes_ = 0;
  poll_reads_ = 0;
  last_was_flash_read_ = false;
  pio_writes_seen_ = pio_.writes().size();

  uint64_t state = register_seed * 0x9E3779B97F4A7C15ULL + 0x2545F4914F6CDD1DULL;
  for (int reg = UC_ARM_REG_R0; reg <= UC_ARM_REG_R12; ++reg) {
    uint32_t garbage = static_cast<uint32_t>(next_garbage(state) >> 16);
    uc_reg_write(uc_.get(), reg, &garbage);
  }
  uint32_t lr = static_cast<uint32_t>(next_garbage(state) >> 16);
  uc_reg_write(uc_.get(), UC_ARM_REG_LR, &lr);
  uc_reg_write(uc_.get(), UC_ARM_REG_SP, &sp_at_entry);

  auto started = std::chrono::steady_clock::now();
  // The budget is checked between blocks; a loop with no hook that never ends is caught by time.
  uint64_t timeout_us = std::max<uint64_t>(5'000'000, options_.budget / 10);
  loop_running_ = false;
  uc_err err = uc_emu_start(uc_.get(), elf_.entry, 0xFFFFFFFF, options_.bare ? 0 : timeout_us, 0);
  emulation_seconds_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (err != UC_ERR_OK && record_.problem.kind == Problem::Kind::none) {
    uint32_t pc = 0;
    uc_reg_read(uc_.get(), UC_ARM_REG_PC, &pc);
    char text[160];
    if (err == UC_ERR_INSN_INVALID)
      std::snprintf(text, sizeof text, "undefined instruction at PC 0x%08x (%s)", pc, elf_.function_at(pc).c_str());
    else
      std::snprintf(text, sizeof text, "the core stopped at PC 0x%08x (%s): %s", pc, elf_.function_at(pc).c_str(),
                    uc_strerror(err));
    record_.problem = {Problem::Kind::fault, text, clock_.time, pc};
  }
  if (err == UC_ERR_OK && record_.problem.kind == Problem::Kind::none && !record_.pattern_complete && !options_.bare) {
    char text[160];
    if (loop_running_)
      std::snprintf(text, sizeof text, "in the delay loop at 0x%08x, which did not end within %" PRIu64 " s of wall time",
                    fast_loop_->head, timeout_us / 1000000);
    else
      std::snprintf(text, sizeof text, "the emulation ended at time %" PRIu64 " with no reason given", clock_.time);
    record_.problem = {Problem::Kind::hang, text, clock_.time, clock_.block_address};
  }
  close_delay_unit();
  record_.end_time = clock_.time;
  return record_;
}

}  // namespace boardsim

namespace boardsim {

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
