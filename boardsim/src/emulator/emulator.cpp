// The clock is kept per block (UC_HOOK_BLOCK): a hook per instruction would cost more than the
// whole emulation. Unicorn does not keep the PC current inside memory callbacks, so a code hook
// sits on the load and store instructions only, naming the accessing instruction exactly; a
// status poll's load, which heads its loop, is named without one (unhooked_loads.hpp).
#include "emulator/emulator.hpp"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstring>
#include <utility>

#include "arm/load_store.hpp"
#include "support/text_format.hpp"

namespace boardsim {

Emulator::Emulator(const ElfImage& elf, const Board& board, EmulatorOptions options)
    : elf_(&elf),
      options_(options),
      board_map_(2 * board.flash_words, options.bus.flash_wait_states, options.bus.peripheral_wait_states),
      flash_(board.flash_words, board.timing, board.faults, *board.chip),
      clock_(
          board_map_, [this](uint32_t address, uint32_t* words, size_t count) { read_code(address, words, count); },
          core_),
      loop_(elf, core_, options.clock ? options.counted_loop : no_pc, options.hook_every_loop_iteration, clock_.bus()),
      hooks_(core_, clock_, *this, board_map_),
      functions_(core_, clock_, *this),
      stuck_(core_, [this](uint32_t address, uint32_t* words, size_t count) { read_code(address, words, count); }),
      function_at_(elf) {
  bus_ = std::make_unique<DeviceBus>(
      core_.engine(), board_map_, flash_, pio_, ebi_, clock_.clock(), static_cast<BusListener&>(*this),
      [this](uint32_t pc) { return elf_->is_code(pc); }, options_.clock);
  follow_unhooked_loop();
  if (elf_->for_remapped_board()) remap(board.remapped_flash_base);
  load();
  if (options_.clock) add_hooks();
}

Emulator::~Emulator() = default;

void Emulator::add_observer(EmulatorObserver& observer) { observers_.push_back(&observer); }

void Emulator::remove_observer(EmulatorObserver& observer) {
  observers_.erase(std::remove(observers_.begin(), observers_.end(), &observer), observers_.end());
}

void Emulator::load() {
  for (const Segment& segment : elf_->segments) {
    check_unicorn(uc_mem_write(core_.engine(), segment.address, segment.bytes.data(), segment.bytes.size()),
                  "loading a segment");
    core_.forget_code(segment.address, segment.bytes.size());
  }
  clock_.forget_costs();
  bus_->forget_sites();
  stuck_.forget();
}

// The hooks go with the code they were set on, the translations made with them too: those of the
// old program's segments and of the new one's, where the block hooks now leave out other loop
// blocks and the code hooks sit on other instructions.
void Emulator::set_program(const ElfImage& elf, uint32_t counted_loop) {
  auto forget_segments = [this] {
    for (const Segment& segment : elf_->segments) core_.forget_code(segment.address, segment.bytes.size());
  };
  for (uc_hook hook : loop_hooks_) core_.remove_hook(hook);
  loop_hooks_.clear();
  for (uc_hook hook : program_hooks_) core_.remove_hook(hook);
  program_hooks_.clear();
  functions_.forget();
  site_table_ = {};
  unhooked_loads_ = {};
  clock_.clock().unhooked_loads = nullptr;
  unhooked_polls_.clear();
  polls_to_hooks_ = false;
  pending_iteration_.reset();
  loop_pass_to_hooks_ = loop_back_to_fast_path_ = false;
  forget_segments();
  elf_ = &elf;
  options_.counted_loop = counted_loop;
  loop_ =
      LoopFastPath(elf, core_, options_.clock ? counted_loop : no_pc, options_.hook_every_loop_iteration, clock_.bus());
  function_at_ = FunctionAtPc(elf);
  follow_unhooked_loop();
  if (options_.clock) add_hooks();
  forget_segments();
  clock_.forget_costs();
  bus_->forget_sites();
  stuck_.forget();
}

// Code in the RAM as the core holds it; elsewhere (the flash) as peek reads it.
void Emulator::read_code(uint32_t address, uint32_t* words, size_t count) const {
  if (uc_mem_read(core_.engine(), address, words, count * 4) == UC_ERR_OK) return;
  std::optional<std::vector<uint8_t>> bytes = peek(address, static_cast<uint32_t>(count * 4));
  if (bytes) std::memcpy(words, bytes->data(), bytes->size());
}

void Emulator::add_hooks() {
  void* block = reinterpret_cast<void*>(on_block);
  add_site_hooks();
  choose_unhooked_polls();
  // Every block but those that start where the loop's own blocks start, and the polls' unhooked
  // blocks: those run at Unicorn's speed. A block that starts anywhere else inside them is still
  // seen.
  std::vector<uint32_t> starts = loop_.block_starts();
  for (const UnhookedPoll& poll : unhooked_polls_) {
    starts.push_back(poll.start);
    if (poll.head_unhooked) starts.push_back(poll.head);
  }
  std::sort(starts.begin(), starts.end());
  uint64_t from = 0;
  for (uint32_t start : starts) {
    if (start > from)
      program_hooks_.push_back(core_.add_hook(UC_HOOK_BLOCK, block, this, from, start - 1, "hooking blocks"));
    from = uint64_t{start} + 1;
  }
  program_hooks_.push_back(core_.add_hook(UC_HOOK_BLOCK, block, this, from, 0xFFFFFFFF, "hooking blocks"));
  program_hooks_.push_back(core_.add_hook(UC_HOOK_MEM_UNMAPPED | UC_HOOK_MEM_FETCH_PROT,
                                          reinterpret_cast<void*>(on_unmapped), this, 1, 0,
                                          "hooking unmapped accesses"));
  program_hooks_.push_back(
      core_.add_hook(UC_HOOK_INTR, reinterpret_cast<void*>(on_interrupt), this, 1, 0, "hooking exceptions"));
  // Every instruction outside the program's code (a boot image's, in the flash or copied to the
  // RAM) is hooked: nothing is known of its loads and stores. The program's own runs at full speed.
  std::vector<std::pair<uint64_t, uint64_t>> code;
  for (const CodeRange& range : elf_->code)
    if (!range.words.empty()) code.emplace_back(range.address, uint64_t{range.address} + 4 * range.words.size());
  std::sort(code.begin(), code.end());
  uint64_t from_code = 0;
  auto outside = [&](uint64_t first, uint64_t last) {
    if (first <= last)
      program_hooks_.push_back(core_.add_hook(UC_HOOK_CODE, reinterpret_cast<void*>(on_outside_instruction), this,
                                              first, last, "hooking the code outside the program"));
  };
  for (auto [begin, end] : code) {
    if (begin > from_code) outside(from_code, begin - 1);
    from_code = std::max(from_code, end);
  }
  outside(from_code, 0xFFFFFFFF);
}

// Unicorn calls every code hook's callback through one list, which it walks whole at each hooked
// instruction: a status poll's load would walk one entry per range of loads and stores, per
// checked instruction and per watched function. One hook per stretch of them, with one callback
// that looks the instruction's jobs up, keeps the list short. Two stretches join across a gap of
// a few instructions, which are then hooked for nothing, but never across an instruction of a
// loop (from a backward branch's target to the branch), where that would cost at every pass.
void Emulator::add_site_hooks() {
  constexpr uint32_t joinable_gap = 32;
  std::vector<AddressRange> accesses = load_store_ranges(*elf_);
  std::vector<uint32_t> checks = checked_instructions();
  const std::vector<AddressRange> loops = loop_ranges(*elf_);
  auto in_a_loop = [&](uint32_t first, uint32_t last) {
    return std::any_of(loops.begin(), loops.end(), [&](auto& l) { return l.first <= last && first <= l.last; });
  };
  std::vector<AddressRange> stretches = accesses;
  for (uint32_t address : checks) stretches.push_back({address, address});
  std::sort(stretches.begin(), stretches.end(), [](auto& a, auto& b) { return a.first < b.first; });
  std::vector<AddressRange> hooked;
  for (const AddressRange& range : stretches) {
    if (!hooked.empty() && range.first <= hooked.back().last + 4)
      hooked.back().last = std::max(hooked.back().last, range.last);
    else if (!hooked.empty() && range.first <= hooked.back().last + joinable_gap &&
             !in_a_loop(hooked.back().last + 4, range.first - 4))
      hooked.back().last = range.last;
    else
      hooked.push_back(range);
  }
  site_table_ = {};
  unhooked_loads_ = {};
  clock_.clock().unhooked_loads = nullptr;
  if (hooked.empty()) return;
  site_table_.base = hooked.front().first;
  site_table_.jobs.assign((hooked.back().last - site_table_.base) / 4 + 1, 0);
  auto job = [&](uint64_t address) -> uint8_t& { return site_table_.jobs[(address - site_table_.base) / 4]; };
  for (const AddressRange& range : hooked)
    for (uint64_t at = range.first; at <= range.last; at += 4) job(at) |= SiteTable::hooked;
  for (const AddressRange& range : accesses)
    for (uint64_t at = range.first; at <= range.last; at += 4) job(at) |= SiteTable::access;
  for (uint32_t address : checks) job(address) |= SiteTable::check;
  // A status poll's load goes unhooked where its reads can be told from the code (unhooked_loads.hpp).
  auto has_job = [&](uint32_t address, uint8_t bit) { return site_hooked(address) && (site_jobs(address) & bit); };
  unhooked_loads_ = choose_unhooked_loads(
      *elf_, [&](uint32_t a) { return has_job(a, SiteTable::access); },
      [&](uint32_t a) { return has_job(a, SiteTable::check); });
  if (!unhooked_loads_.empty()) clock_.clock().unhooked_loads = &unhooked_loads_;
  for (const AddressRange& range : hooked) {
    uint64_t from = range.first;
    for (uint64_t at = range.first; at <= range.last; at += 4) {
      if (!unhooked_loads_.contains(static_cast<uint32_t>(at))) continue;
      job(at) &= static_cast<uint8_t>(~SiteTable::hooked);
      if (at > from)
        program_hooks_.push_back(core_.add_hook(UC_HOOK_CODE, reinterpret_cast<void*>(on_site), this, from, at - 4,
                                                "hooking loads, stores and checked instructions"));
      from = at + 4;
    }
    if (from <= range.last)
      program_hooks_.push_back(core_.add_hook(UC_HOOK_CODE, reinterpret_cast<void*>(on_site), this, from, range.last,
                                              "hooking loads, stores and checked instructions"));
  }
}

void Emulator::choose_unhooked_polls() {
  unhooked_polls_.clear();
  polls_to_hooks_ = false;
  if (!options_.loop_passes_within_deadline || options_.block_events || options_.hook_every_loop_iteration) return;
  const std::optional<CountedLoop> loop = loop_.loop();
  unhooked_polls_ = find_unhooked_polls(
      *elf_, unhooked_loads_, [this](uint32_t a) { return site_hooked(a); },
      // Named: a code hook names it, or (the unhooked loads) the clock does at its read.
      [this](uint32_t a) { return site_jobs(a) & SiteTable::access; },
      // The delay loop's blocks, and where it goes on, are the fast path's to follow.
      [&](uint32_t a) { return loop && a >= loop->head && a <= loop->branch + 4; });
}

// Its block hook would have settled the block before it by this start, counted it whole, and
// seen a return there.
void Emulator::pass_unhooked(uint32_t address, uint32_t size) {
  clock_.settle_block_cost(address);
  ++blocks_entered_;
  if (options_.stop_when_stuck) (void)stuck_.changes_nothing(address, size, clock_.time());
  clock_.enter(address, size, false);
  const uint64_t block_time = clock_.clock().block_time;
  functions_.returns_at(address, [&](unsigned id) {
    for (EmulatorObserver* o : observers_) o->function_returned({id, block_time});
  });
}

// The block before took its branch to the second block, which went on to this one: its loop's
// head, or on past the loop.
void Emulator::count_unhooked_block(uint32_t address) {
  const uint32_t from = clock_.pending_taken_to();
  if (from == no_pc) return;
  for (const UnhookedPoll& poll : unhooked_polls_)
    if (poll.start == from && (address == poll.head || address == poll.start + poll.size))
      return pass_unhooked(poll.start, poll.size);
}

// A read no code hook named in its block, while the block before it in the run (the head's, the
// one that came into the poll) took its branch into an unhooked head's block, straight or through
// the second: the head's load made it, at the head's block's start. The pass after it runs before
// a read tells of it, so a deadline it would pass, or the slice's end, hands the polls to hooks
// first.
void Emulator::read_made() {
  Clock& clock = clock_.clock();
  if (!clock.unhooked_loads || clock.name_read() || unhooked_polls_.empty()) return;
  if (clock.access_in_block() && !unhooked_loads_.contains(clock.access_pc)) return;
  const uint32_t taken = clock_.pending_taken_to(), falls = clock_.pending_falls_to();
  for (const UnhookedPoll& poll : unhooked_polls_) {
    if (!poll.head_unhooked) continue;
    const bool through = taken == poll.start;
    if (!through && taken != poll.head && falls != poll.head) continue;
    if (through) pass_unhooked(poll.start, poll.size);
    pass_unhooked(poll.head, poll.head_size);
    clock.access_pc = poll.head;
    // The core is not stopped here: a stop in a read takes the core back before the load, which
    // would read again. The blocks get their hooks in place, their translations dropped, so that
    // the next block's hook decides the stop, as with every block hooked.
    if (clock_.would_pass(deadline_, poll.head_size + poll.size) || wall_time_over()) {
      blocks_to_wall_check_ = 0;  // a slice that ended is seen at the next block
      hook_unhooked_polls();
    }
    return;
  }
}

void Emulator::hook_unhooked_polls() {
  for (const UnhookedPoll& poll : unhooked_polls_) {
    program_hooks_.push_back(core_.add_hook(UC_HOOK_BLOCK, reinterpret_cast<void*>(on_block), this, poll.start,
                                            poll.start, "hooking a poll's block"));
    core_.forget_code(poll.start, poll.size);
    if (!poll.head_unhooked) continue;
    program_hooks_.push_back(core_.add_hook(UC_HOOK_BLOCK, reinterpret_cast<void*>(on_block), this, poll.head,
                                            poll.head, "hooking a poll's block"));
    core_.forget_code(poll.head, poll.head_size);
  }
  unhooked_polls_.clear();
}

bool Emulator::in_unhooked_poll(uint32_t address) const {
  return std::any_of(unhooked_polls_.begin(), unhooked_polls_.end(), [&](const UnhookedPoll& poll) {
    return (address >= poll.start && address - poll.start < poll.size) ||
           (poll.head_unhooked && address >= poll.head && address - poll.head < poll.head_size);
  });
}

uint8_t Emulator::site_jobs(uint32_t address) const {
  uint64_t index = (uint64_t{address} - site_table_.base) / 4;
  return address >= site_table_.base && address % 4 == site_table_.base % 4 && index < site_table_.jobs.size()
             ? site_table_.jobs[index]
             : 0;
}

bool Emulator::site_hooked(uint32_t address) const { return site_jobs(address) & SiteTable::hooked; }

// A load or store names the accessing instruction for the clock; a checked instruction is judged;
// a watched function is entered: each as its own hook, in that order, would have done.
void Emulator::on_site(uc_engine* uc, uint64_t address, uint32_t size, void* self) {
  Emulator& e = *static_cast<Emulator*>(self);
  uint64_t index = (address - e.site_table_.base) / 4;
  uint8_t jobs = index < e.site_table_.jobs.size() ? e.site_table_.jobs[index] : 0;
  if (jobs & SiteTable::access) e.clock_.access_at(static_cast<uint32_t>(address));
  if (jobs & SiteTable::check) on_checked_instruction(uc, address, size, self);
  if (jobs & SiteTable::function) e.functions_.entered_at(static_cast<uint32_t>(address));
}

void Emulator::follow_unhooked_loop() {
  if (loop_.loop())
    clock_.set_unhooked(loop_.loop()->head, loop_.loop()->branch);
  else
    clock_.set_unhooked(1, 0);
}

void Emulator::watch_function(uint32_t address, unsigned id, bool follow_return) {
  if (in_unhooked_poll(address)) hook_unhooked_polls();
  bool on_site = site_hooked(address);
  if (on_site) site_table_.jobs[(address - site_table_.base) / 4] |= SiteTable::function;
  functions_.watch(address, id, follow_return, !on_site);
}

// A breakpoint or a watched function in a poll's unhooked blocks, or a watchpoint anywhere (its
// stop waits for the next block hook), needs the polls' block hooks.
void Emulator::add_breakpoint(uint32_t address) {
  if (in_unhooked_poll(address)) hook_unhooked_polls();
  hooks_.add_breakpoint(address);
}
bool Emulator::remove_breakpoint(uint32_t address) { return hooks_.remove_breakpoint(address); }
bool Emulator::has_breakpoint(uint32_t address) const { return hooks_.has_breakpoint(address); }
void Emulator::add_watchpoint(uint32_t address, uint32_t length, AccessKind kind) {
  hook_unhooked_polls();
  hooks_.add_watchpoint(address, length, kind);
}
bool Emulator::remove_watchpoint(uint32_t address, uint32_t length, AccessKind kind) {
  return hooks_.remove_watchpoint(address, length, kind);
}
bool Emulator::watches(uint32_t address, AccessKind kind) const { return hooks_.watches(address, kind); }

void Emulator::start(const Registers& registers) {
  core_.set_registers(registers);
  functions_.clear_returns();
  loop_.reset();
  pending_iteration_.reset();
  clock_.start();
  deadline_ = UINT64_MAX;
  hooks_.skip_breakpoint(no_pc);
}

uint32_t Emulator::reg(unsigned number) const { return core_.reg(number); }
void Emulator::set_reg(unsigned number, uint32_t value) { core_.set_reg(number, value); }
uint32_t Emulator::cpsr() const { return core_.cpsr(); }
void Emulator::set_cpsr(uint32_t value) { core_.set_cpsr(value); }
uint32_t Emulator::spsr() const { return core_.spsr(); }
void Emulator::set_spsr(uint32_t value) { core_.set_spsr(value); }
Registers Emulator::registers() const { return core_.registers(); }

// The region that holds the whole access, if one does.
const Region* Emulator::debug_region(uint32_t address, unsigned size) const {
  const Region* region = board_map_.region_at(address);
  if (!region || uint64_t{address} + size > uint64_t{region->base} + region->size) return nullptr;
  return region;
}

// A debugger reaches the bus only while the core is halted, and a halt lasts longer in wall time
// than any operation of the chip: the chip has finished what it had under way.
bool Emulator::debug_read(uint32_t address, unsigned size, uint32_t& value) {
  value = 0;
  flash_.finish_operation();
  const Region* region = debug_region(address, size);
  if (!region) return false;
  if (region->kind == Region::Kind::ram) {
    uint8_t bytes[4] = {};
    if (uc_mem_read(core_.engine(), address, bytes, size) != UC_ERR_OK) return false;
    for (unsigned i = 0; i < size; ++i) value |= uint32_t{bytes[i]} << (8 * i);
    return true;
  }
  if (region->kind == Region::Kind::flash) {
    const BoardTime now{clock_.time(), clock_.cycles()};
    const uint32_t even = region->offset_of(address) & ~1u;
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
  flash_.finish_operation();
  const Region* region = debug_region(address, size);
  if (!region) return false;
  const uint32_t offset = region->offset_of(address);
  const BoardTime now{clock_.time(), clock_.cycles()};
  switch (region->kind) {
    case Region::Kind::ram: {
      uint8_t bytes[4];
      for (unsigned i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
      if (uc_mem_write(core_.engine(), address, bytes, size) != UC_ERR_OK) return false;
      core_.forget_code(address, size);
      clock_.settle_block_cost();
      clock_.forget_costs();
      bus_->forget_sites();
      stuck_.forget();
      return true;
    }
    case Region::Kind::flash:
      bus_->chip_written();  // what the core fetches from the flash follows the chip
      if (size == 1) {       // the core drives the byte on both lanes
        flash_.write(offset & ~1u, static_cast<uint16_t>((value & 0xFF) * 0x0101), now);
        return true;
      }
      for (unsigned half = 0; half < size / 2; ++half)
        flash_.write(offset + 2 * half, static_cast<uint16_t>(value >> (16 * half)), now);
      return true;
    case Region::Kind::pio:
      (void)pio_.write(offset, size, value);  // a debugger's write the model refuses is lost
      return true;
    case Region::Kind::ebi: {
      // A debugger's set-up of the bus (an init script's remap) moves the map as the core's would.
      uint64_t changes = ebi_.map_changes();
      if (ebi_.write(offset, size, value)) return false;
      if (ebi_.map_changes() != changes) follow_ebi();
      return true;
    }
    case Region::Kind::peripheral:
      return true;
  }
  return false;
}

std::optional<std::vector<uint8_t>> Emulator::peek(uint32_t address, uint32_t length) const {
  std::vector<uint8_t> bytes(length);
  for (uint32_t i = 0; i < length; ++i) {
    uint64_t at = uint64_t{address} + i;
    const Region* region = board_map_.region_at(at);
    if (!region) return std::nullopt;
    uint32_t offset = region->offset_of(at);
    switch (region->kind) {
      case Region::Kind::ram:
        if (uc_mem_read(core_.engine(), at, &bytes[i], 1) != UC_ERR_OK) return std::nullopt;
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
      case Region::Kind::ebi: {
        EbiModel::Read read = ebi_.read(offset / 4 * 4, 4);
        bytes[i] = static_cast<uint8_t>(read.value >> (8 * (offset % 4)));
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
  check_unicorn(uc_mem_write(core_.engine(), address, bytes.data(), bytes.size()), "writing RAM");
  core_.forget_code(address, end - address);  // code written there runs as written
  clock_.settle_block_cost();
  clock_.forget_costs();
  bus_->forget_sites();
  stuck_.forget();
  return PokeResult::done;
}

void Emulator::request_stop() {
  if (!stopping()) stop_after_access_ = clock_.clock().access_in_block();
  stop_with(StopReason::stop_requested);
}

// A stop an observer asked for during an instruction's device access (the recorder's, at the last
// blink cycle) finds the core back before that instruction, its access made. A plain store, which
// writes no register, is done by then: the run stands after it, so that going on does not make
// the access again, and the clock takes the block up to there.
void Emulator::stand_after_access() {
  const uint32_t pc = reg(15);
  if (clock_.clock().access_pc != pc) return;
  uint32_t word = 0;
  if (uc_mem_read(core_.engine(), pc, &word, sizeof word) != UC_ERR_OK) return;
  const isa::Instruction insn = isa::decode(word);
  const bool single = insn.kind == isa::Kind::single_transfer || insn.kind == isa::Kind::halfword_transfer;
  if (!single || insn.load || insn.writeback || insn.conditional()) return;
  clock_.place_at(pc + 4);
  set_reg(15, pc + 4);
}

void Emulator::set_deadline(uint64_t time) { deadline_ = time; }

void Emulator::stop_with(StopReason reason) {
  if (!stop_reason_) stop_reason_ = reason;
  core_.stop();
}

Stop Emulator::make_stop(StopReason reason) const {
  Stop stop;
  stop.reason = reason;
  stop.pc = reg(15);
  stop.block_address = clock_.clock().block_address;
  stop.time = clock_.time();
  stop.cycles = clock_.cycles();
  stop.in_counted_loop = loop_.running();
  stop.loop_head = loop_.head();
  stop.flash_busy = flash_.busy({clock_.time(), clock_.cycles()});
  stop.watch = hooks_.watch_hit();
  return stop;
}

Stop Emulator::finish_run(uc_err err) {
  if (stop_reason_ == StopReason::stop_requested && stop_after_access_ && options_.clock && !loop_.running())
    stand_after_access();
  stop_after_access_ = false;
  if (options_.clock && !loop_.running()) clock_.settle_block_cost();
  if (resume_at_ != no_pc) set_reg(15, resume_at_);
  resume_at_ = no_pc;
  settle_iteration(reg(15));
  last_core_error_ = err;
  if (err == UC_ERR_INSN_INVALID && watch_ && stop_reason_ != StopReason::problem) {
    // An undefined instruction under a watch is the core's exception, which the watcher takes.
    stop_reason_ = StopReason::core_error;
  } else if (err != UC_ERR_OK && stop_reason_ != StopReason::problem) {
    uint32_t pc = reg(15);
    std::string text =
        err == UC_ERR_INSN_INVALID
            ? format("undefined instruction at PC 0x%08x (%s)", pc, elf_->function_at(pc).c_str())
            : format("the core stopped at PC 0x%08x (%s): %s", pc, elf_->function_at(pc).c_str(), uc_strerror(err));
    raise({Problem::Kind::fault, text, clock_.time(), pc,
           err == UC_ERR_INSN_INVALID ? Problem::Cause::undefined_instruction : Problem::Cause::core_error});
    stop_reason_ = StopReason::core_error;
  }
  if (!stop_reason_) stop_reason_ = StopReason::ended;
  Stop stop = make_stop(*stop_reason_);
  // The breakpoint it stands on must not stop the next run before its instruction.
  hooks_.skip_breakpoint(stop.reason == StopReason::breakpoint ? stop.pc : no_pc);
  stop_reason_.reset();
  hooks_.clear_watch_hit();
  for (EmulatorObserver* o : observers_) o->stopped(stop);
  return stop;
}

// The block a deadline stopped before runs now, and is counted as it runs.
void Emulator::begin_run() {
  clock_.take_back_deferred();
  stop_reason_.reset();
}

// The wall time is the emulator's own check at a block's start, never Unicorn's timeout, which
// stops the core wherever it stands and gives no reason: a stop at a block's start is one the
// run goes on from without repeating or losing a device access.
Stop Emulator::run(RunLimits limits) {
  auto started = std::chrono::steady_clock::now();
  wall_end_.reset();
  if (limits.slice_us) {
    // A bound past the clock's last time point is no bound: it saturates there, never wraps.
    auto room =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::time_point::max() - started);
    wall_end_ = started + std::chrono::microseconds(std::min<uint64_t>(limits.slice_us, room.count()));
  }
  blocks_to_wall_check_ = 0;
  begin_run();
  // The loop's own blocks have no block hook: a run that starts on one outside a pass the fast
  // path follows (a debugger set the PC there) runs that pass hooked, its iterations counted and
  // its deadlines seen, instead of unseen to its end, however long its counters make it.
  if (loop_.loop() && !loop_.running()) {
    const std::vector<uint32_t> starts = loop_.block_starts();
    if (std::find(starts.begin(), starts.end(), reg(15)) != starts.end()) hook_the_loop();
  }
  // A run that starts in a poll's unhooked blocks has no block before it to count them from.
  if (in_unhooked_poll(reg(15))) hook_unhooked_polls();
  uc_err err = emulate(reg(15), limits.until, limits.instructions);
  wall_end_.reset();
  run_seconds_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return finish_run(err);
}

uc_err Emulator::emulate(uint32_t from, uint32_t until, uint64_t instructions) {
  while (true) {
    if (bus_->array_stale()) bus_->refresh_array();  // before any block is translated from it
    uc_err err = core_.run(from, until, instructions);
    if (err == UC_ERR_FETCH_PROT && flash_fetch_) err = UC_ERR_OK;  // the stop was the fetch's own
    bool to_flash = std::exchange(flash_fetch_, false), from_flash = std::exchange(flash_left_, false);
    bool refetch = std::exchange(refetch_, false);
    // A stop of the run's own (a step's end) that came with a refetch stands at the refetched
    // instruction, and the chip's answer is asked again by the next run.
    const bool to_hooks = std::exchange(polls_to_hooks_, false);
    if (to_hooks) hook_unhooked_polls();
    if ((!loop_pass_to_hooks_ && !loop_back_to_fast_path_ && !to_flash && !from_flash && !refetch && !to_hooks) ||
        err != UC_ERR_OK || (refetch && stopping()) || (to_hooks && stopping())) {
      fetched_as_read_ = no_pc;
      return err;
    }
    if (refetch) hooks_.refetched();
    if (loop_pass_to_hooks_) hook_the_loop();
    if (loop_back_to_fast_path_) unhook_the_loop();
    if (to_flash || from_flash) bus_->set_flash_fetchable(to_flash);
    loop_pass_to_hooks_ = loop_back_to_fast_path_ = false;
    from = resume_at_ != no_pc ? resume_at_ : reg(15);  // a poll's hand-over stands where the core stopped
    set_reg(15, from);
    resume_at_ = no_pc;
    begin_run();
  }
}

// The loop's blocks get the block hook the others have, and their translations made without it
// are dropped: the pass runs as with hook_every_loop_iteration. Once it is over, the hooks go and
// the loop's translations with them, and the fast path takes the passes to come.
void Emulator::hook_the_loop() {
  const CountedLoop loop = *loop_.loop();
  for (uint32_t start : loop_.pass_to_hooks())
    loop_hooks_.push_back(
        core_.add_hook(UC_HOOK_BLOCK, reinterpret_cast<void*>(on_block), this, start, start, "hooking the delay loop"));
  core_.forget_code(loop.head, loop.branch + 4 - loop.head);
}

void Emulator::unhook_the_loop() {
  for (uc_hook hook : loop_hooks_) core_.remove_hook(hook);
  loop_hooks_.clear();
  loop_.back_to_fast_path();
  const CountedLoop& loop = *loop_.loop();
  core_.forget_code(loop.head, loop.branch + 4 - loop.head);
}

bool Emulator::wall_time_over() {
  constexpr unsigned blocks_between_checks = 1024;
  if (!wall_end_ || blocks_to_wall_check_-- > 0) return false;
  blocks_to_wall_check_ = blocks_between_checks;
  return std::chrono::steady_clock::now() >= *wall_end_;
}

// A step stops before the next instruction it reaches: the one after it, a branch's target, whose
// block hook sees it, or a block of the delay loop, which has no block hook. A code hook on those
// few addresses, and their translations dropped so that they call it, cost far less than
// dropping every translation (which Unicorn's own instruction count does when the next run goes
// on without it).
Stop Emulator::step() {
  begin_run();
  uint32_t pc = reg(15);
  hooks_.skip_breakpoint(pc);
  hook_unhooked_polls();  // a step stops wherever the next instruction is, a poll's too
  std::vector<uint32_t> hooked = {pc, pc + 4};
  for (uint32_t start : loop_.block_starts()) hooked.push_back(start);
  hooks_.begin_step(hooked);
  uc_err err = emulate(pc, 0xFFFFFFFF, 0);
  hooks_.end_step();
  if (!stop_reason_ && err == UC_ERR_OK) stop_reason_ = StopReason::step_done;
  return finish_run(err);
}

// Each job in its order: the step's end, the delay loop's exit, the block before settled, the
// watch stop, the deadline, the block counted, its events, the returns it resumes and the loop
// it may enter.
void Emulator::on_block(uc_engine*, uint64_t address64, uint32_t size, void* self) {
  Emulator& e = *static_cast<Emulator*>(self);
  uint32_t address = static_cast<uint32_t>(address64);
  ++e.blocks_entered_;
  e.settle_iteration(no_pc);  // the block before this one has run, the loop's head with it
  if (e.hooks_.stepped_off()) {
    // The step's instruction is done and left its block: this block is the next run's.
    e.stop_with(StopReason::step_done);
    return;
  }
  // The loop's blocks have no hook: this is the way out. The block before this one has run, and
  // unless the loop ran since, this one follows it straight.
  const bool left_loop = e.loop_.running();
  if (left_loop) e.leave_fast_loop();
  if (!left_loop && !e.unhooked_polls_.empty()) e.count_unhooked_block(address);
  e.clock_.settle_block_cost(left_loop ? no_pc : address);
  // A stop decided here comes before the block runs. A block entered by a chained jump has not
  // written its address to the PC yet (a write here would restart the block), so the PC is set
  // once the core has returned, for the run to go on from there.
  if (e.hooks_.watch_hit() && !e.stopping()) {  // the block with the watched access has run
    e.resume_at_ = address;
    e.stop_with(StopReason::watchpoint);
    return;
  }
  // A block that would pass the deadline does not run. The stop shows the clock past it, as the
  // deadline's end, but is decided before the block starts the loop or anything else, and the
  // run that goes on takes the block back and counts it once. So do the wall-time backstop and a
  // hand-over of the delay loop to hooked execution; a pass of a loop that changed nothing the
  // pass before is stopped before, with the clock where the program stands.
  std::optional<StopReason> before;
  if (!e.stopping()) {
    if (e.options_.stop_when_stuck && e.stuck_.changes_nothing(address, size, e.clock_.time()))
      before = StopReason::no_progress;
    else if (e.clock_.would_pass(e.deadline_, size))
      before = StopReason::deadline;
    else if (e.wall_time_over())
      before = StopReason::slice_ended;
  }
  bool to_fast_path = !before && !e.stopping() && e.loop_.pass_over(address);
  const uint64_t pass_bound = e.options_.loop_passes_within_deadline ? e.deadline_
                              : e.clock_.time() > UINT64_MAX - e.options_.longest_unsliced_pass
                                  ? UINT64_MAX
                                  : e.clock_.time() + e.options_.longest_unsliced_pass;
  bool to_hooks = !before && !to_fast_path && !e.stopping() && e.loop_.loop() &&
                  e.loop_.needs_hooks(
                      address, size, e.clock_.time(), pass_bound,
                      e.loop_.reaches_head(address, size) && e.hooks_.may_stop_in(address, e.loop_.loop()->branch + 4));
  // Code from the RAM again after code from the flash: the flash goes back to taking every access
  // as the device, before this block runs.
  bool leave_flash =
      !before && !to_fast_path && !to_hooks && !e.stopping() && e.bus_->flash_fetchable() && !e.in_flash(address);
  // A poll's unhooked blocks that would pass the deadline after this one get their hooks first,
  // for their block hooks to stop the run before them.
  if (!before && !to_fast_path && !to_hooks && !leave_flash && !e.stopping())
    for (const UnhookedPoll& poll : e.unhooked_polls_)
      if (std::find(poll.entered_from.begin(), poll.entered_from.end(), address + size - 4) !=
              poll.entered_from.end() &&
          e.clock_.would_pass(e.deadline_, size + poll.size + (poll.head_unhooked ? poll.head_size : 0)))
        e.polls_to_hooks_ = true;
  const bool polls_to_hooks = e.polls_to_hooks_;
  e.clock_.enter(address, size, before || to_hooks || to_fast_path || leave_flash || polls_to_hooks);
  if (polls_to_hooks) {
    e.resume_at_ = address;
    e.core_.stop();
    return;
  }
  if (before == StopReason::no_progress) e.clock_.take_back_deferred();
  if (to_hooks || to_fast_path || leave_flash) {
    e.resume_at_ = address;
    (to_hooks ? e.loop_pass_to_hooks_ : to_fast_path ? e.loop_back_to_fast_path_ : e.flash_left_) = true;
    e.core_.stop();
    return;
  }
  if (before) {
    e.resume_at_ = address;
    e.stop_with(*before);
    return;
  }
  if (e.stopping()) return;
  uint64_t block_time = e.clock_.clock().block_time;
  if (e.options_.block_events)
    for (EmulatorObserver* o : e.observers_) o->block_entered({address, size, block_time});
  e.functions_.returns_at(address, [&](unsigned id) {
    for (EmulatorObserver* o : e.observers_) o->function_returned({id, block_time});
  });
  if (!e.watch_) e.follow_loop(address, size);  // a boot image's code is not the flasher's
}

void Emulator::follow_loop(uint32_t block_address, uint32_t size) {
  if (loop_.loop()) {
    loop_.block_entered(block_address, size, clock_);
  } else if (std::optional<LoopIterations> one =
                 loop_.hooked_iteration(block_address, size, clock_.clock().block_time)) {
    pending_iteration_ = PendingIteration{*one, block_address, loop_.hooked_head()};
  }
}

// A hooked iteration is one once its head has run: a run that stops in the block before the head
// (a breakpoint or a step there) leaves it to the run that goes on, which counts it again.
void Emulator::settle_iteration(uint32_t stop_pc) {
  if (!pending_iteration_) return;
  PendingIteration pending = *pending_iteration_;
  pending_iteration_.reset();
  if (stop_pc != no_pc && stop_pc >= pending.block_address && stop_pc <= pending.head) return;
  for (EmulatorObserver* o : observers_) o->loop_iterations(pending.iterations);
}

void Emulator::leave_fast_loop() {
  LoopFastPath::Exit exit = loop_.leave(clock_);
  if (exit.fault) return problem(Problem::Cause::untraceable_loop, *exit.fault);
  if (stopping()) return;
  for (EmulatorObserver* o : observers_) o->loop_iterations(exit.pass);
}

void Emulator::function_entered(const FunctionEntered& event) {
  for (EmulatorObserver* o : observers_) o->function_entered(event);
}

bool Emulator::on_unmapped(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t, void* self) {
  Emulator& e = *static_cast<Emulator*>(self);
  const char* kind = type == UC_MEM_FETCH_UNMAPPED || type == UC_MEM_FETCH_PROT ? "instruction fetch"
                     : type == UC_MEM_WRITE_UNMAPPED                            ? "write"
                                                                                : "read";
  if (type == UC_MEM_READ_UNMAPPED || type == UC_MEM_READ_PROT) e.read_made();
  uint32_t pc = type == UC_MEM_FETCH_UNMAPPED ? static_cast<uint32_t>(address) : e.clock_.clock().pc();
  // A data access is named as the program made it; the core may have split it.
  arm::DataAccess access{static_cast<uint32_t>(address), static_cast<unsigned>(size)};
  if (type != UC_MEM_FETCH_UNMAPPED && type != UC_MEM_FETCH_PROT)
    access = e.bus_->program_access(access.address, access.size);
  // The flash is there as the device that takes every access: the core stops before the block,
  // the flash is mapped as its array reads, and the run goes on from the same block.
  const Region* region = e.board_map_.region_at(address);
  if (type == UC_MEM_FETCH_PROT && region && region->kind == Region::Kind::flash && !e.stopping()) {
    e.flash_fetch_ = true;
    e.resume_at_ = static_cast<uint32_t>(address);
    return false;
  }
  e.raise({Problem::Kind::fault,
           format("%u-byte %s at 0x%08x, where no device answers, by PC 0x%08x (%s)", access.size, kind, access.address,
                  pc, e.function_at_(pc).c_str()),
           e.clock_.clock().access_time(), pc, Problem::Cause::unmapped_access});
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
  Problem p{kind, text, clock_.clock().access_time(), clock_.clock().pc(), cause};
  if (kind == Problem::Kind::violation)
    p.text += format(", by PC 0x%08x (%s) at time %" PRIu64, clock_.clock().pc(),
                     function_at_(clock_.clock().pc()).c_str(), clock_.clock().access_time());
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

void Emulator::flash_written() { ahead_ = {clock_.clock().pc(), 0, blocks_entered_}; }

// The map moves with the store that changes it: the next data access finds the new map. The two
// instructions the pipeline had fetched behind the store run as the old map held them, from the
// block translated before; the next fetch is from the new map.
void Emulator::map_changed() {
  follow_ebi();
  remap_ = {clock_.clock().pc(), blocks_entered_};
}

bool Emulator::in_flash(uint32_t address) const {
  const Region* region = board_map_.region_at(address);
  return region && region->kind == Region::Kind::flash;
}

// The map as the EBI sets it, the core's mappings with it. The map's move drops the code
// translated from the places the memories leave; nothing else goes.
void Emulator::follow_ebi() {
  BoardMap::Layout layout;
  ChipSelect flash = ebi_.chip_select(0);
  layout.remapped = ebi_.remapped();
  layout.flash_enabled = flash.enabled;
  layout.flash_base = flash.base;
  layout.flash_page_bytes = flash.page_bytes;
  layout.flash_wait_states = flash.wait_states();
  if (layout == board_map_.layout()) return;
  board_map_.set_layout(layout);
  bus_->follow_map();
  clock_.follow_map();
}

void Emulator::reset() {
  ebi_.reset();
  pio_.reset();
  follow_ebi();
  set_cpsr(reset_cpsr);
  set_reg(15, 0);
}

// The flash keeps the wait states the board was given (--flash-wait-states), as a boot image
// that set them so would have.
void Emulator::remap(uint32_t flash_base) {
  unsigned wait_states = board_map_.layout().flash_wait_states;
  ebi_.write(ebi_csr0, 4, (flash_base & ebi_csr_ba_mask) | (ebi_csr0_reset & ~ebi_csr_ba_mask));
  ebi_.write(ebi_rcr, 4, ebi_rcr_rcb);
  follow_ebi();
  BoardMap::Layout layout = board_map_.layout();
  layout.flash_wait_states = wait_states;
  board_map_.set_layout(layout);
  bus_->follow_map();
  clock_.follow_map();
}

void Emulator::take_undefined_instruction() {
  constexpr uint32_t mode_bits = 0x1F, thumb = 1u << 5, irq_masked = 1u << 7, undefined_mode = 0x1B;
  uint32_t pc = reg(15), old = cpsr();
  set_cpsr((old & ~(mode_bits | thumb)) | irq_masked | undefined_mode);
  set_reg(14, pc + 4);
  set_spsr(old);
  set_reg(15, undefined_vector);
}

// The hooks cost an instruction's worth each, which only a watched run (a boot) pays.
void Emulator::watch_instructions(BootWatch* watch) {
  if (bool(watch) == bool(watch_)) {
    watch_ = watch;
    return;
  }
  watch_ = watch;
  if (watch) {
    watch_hooks_[0] = core_.add_hook(UC_HOOK_CODE, reinterpret_cast<void*>(on_watched_instruction), this, 1, 0,
                                     "hooking every instruction for a watch");
    watch_hooks_[1] = core_.add_hook(UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(on_watched_write), this, 1, 0,
                                     "hooking every write for a watch");
  } else {
    for (uc_hook& hook : watch_hooks_) core_.remove_hook(hook), hook = 0;
  }
  clock_.forget_costs();
  bus_->keep_sites(!watch);  // watched code may write the code it runs
}

// Code outside the program: its accesses are its own, the flash's mapped bytes are made what the
// array reads before it, and a fetch from a chip out of array-read mode sees what a read would,
// but for the two instructions the pipeline had fetched before a write to the flash.
void Emulator::on_outside_instruction(uc_engine*, uint64_t address, uint32_t, void* self) {
  Emulator& e = *static_cast<Emulator*>(self);
  if (e.stopping() || e.refetch_) return;
  uint32_t pc = static_cast<uint32_t>(address);
  // Past the two instructions the pipeline held when the map moved, the block translated from
  // the old map ends: the core stops before this instruction and fetches it from the new map.
  if (e.remap_.blocks == e.blocks_entered_) {
    if (pc == e.remap_.store_pc + 4 || pc == e.remap_.store_pc + 8) {
      e.clock_.access_at(pc);
    } else {
      e.remap_ = {};
      e.refetch_ = true;
      e.resume_at_ = pc;
      e.place_clock_at(pc);
      e.core_.stop();
      return;
    }
  }
  e.clock_.access_at(pc);
  if (e.bus_->array_stale()) e.bus_->refresh_array();
  bool fetched_ahead = false;
  if (e.ahead_.run < 2 && pc == e.ahead_.store_pc + 4 * (e.ahead_.run + 1)) {
    ++e.ahead_.run;
    fetched_ahead = true;
  } else {
    e.ahead_.run = 2;
  }
  if (!e.in_flash(pc) || fetched_ahead) return;
  if (std::exchange(e.ahead_.blocks, UINT64_MAX) == e.blocks_entered_) {
    // Past the two the pipeline held, the block translated before the write ends: the core stops
    // and fetches this instruction from the chip as the write left it.
    e.refetch_ = true;
    e.resume_at_ = pc;
    e.place_clock_at(pc);
    e.core_.stop();
    return;
  }
  if (std::exchange(e.fetched_as_read_, no_pc) == pc) return;  // the word a read gave, fetched just now
  const BoardTime now{e.clock_.clock().access_time(), e.clock_.clock().access_cycles()};
  if (!e.flash_.not_in_array_read(now)) return;
  // The chip answers the fetch as it answers a read; a word other than the array's is put where
  // the core fetches from, and the core stops to fetch it there.
  uint32_t word = e.bus_->fetch_read(pc, now);
  if (!e.bus_->fetch_differs(pc, word)) return;
  e.bus_->place_fetch(pc, word);
  e.fetched_as_read_ = pc;
  e.refetch_ = true;
  e.resume_at_ = pc;
  e.place_clock_at(pc);
  e.core_.stop();
}

void Emulator::on_watched_instruction(uc_engine*, uint64_t address, uint32_t, void* self) {
  Emulator& e = *static_cast<Emulator*>(self);
  if (!e.watch_ || e.stopping() || e.refetch_) return;
  uint32_t pc = static_cast<uint32_t>(address);
  bool from_old_map =
      e.remap_.blocks == e.blocks_entered_ && (pc == e.remap_.store_pc + 4 || pc == e.remap_.store_pc + 8);
  if (e.watch_->before_instruction(pc, from_old_map)) {
    e.place_clock_at(pc);
    e.stop_with(StopReason::stop_requested);
  }
}

void Emulator::on_watched_write(uc_engine*, uc_mem_type, uint64_t, int, int64_t, void* self) {
  Emulator& e = *static_cast<Emulator*>(self);
  if (e.watch_) ++e.watched_writes_;
}

}  // namespace boardsim
