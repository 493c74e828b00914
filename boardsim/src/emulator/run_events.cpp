// What the run records as it goes: bus cycles, LED intervals, delay units, watched calls, and
// the problems that stop it.
#include <cinttypes>

#include "emulator/run_control.hpp"
#include "support/text_format.hpp"

namespace boardsim {
namespace {

void fnv(uint64_t& hash, uint64_t value) {
  for (int i = 0; i < 8; ++i) {
    hash ^= (value >> (8 * i)) & 0xFF;
    hash *= 0x100000001b3ULL;
  }
}

}  // namespace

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
      bool head_in_block = !m.fast_loop_ && m.delay_loop_ >= address && m.delay_loop_ != no_pc &&
                           (m.delay_loop_ - m.clock_.block_address) / 4 < m.clock_.time - m.clock_.block_time;
      m.loop_iterations_ -= head_in_block;
      m.close_delay_unit();
      m.delay_unit_open_ = true;
      m.loop_iterations_ = head_in_block;
      ++m.record_.intervals.back().delay_units;
      m.record_.delay_units.push_back({m.clock_.block_time + (static_cast<uint32_t>(address) - m.clock_.block_address) / 4, 0});
      break;
    }
    case Watch::Role::operation:
      m.operation_entered(uc, watch.name);
      break;
    case Watch::Role::count:
      ++m.record_.intervals.back().hits[watch.name];
      break;
  }
}

// Operations never nest, so one at a time is followed. Its end is the first block at its return
// address: a return always starts a new block there, and nothing inside the operation runs at its
// caller's address.
void Machine::operation_entered(uc_engine* uc, const std::string& name) {
  if (operation_ == &name) return;  // a loop back to its first instruction, not a call
  uint32_t lr = 0;
  uc_reg_read(uc, UC_ARM_REG_LR, &lr);
  operation_ = &name;
  operation_return_ = lr & ~1u;
  counts_ = nullptr;
  ++row_of(record_.intervals.back().flash_by_operation, name).calls;
}

void Machine::operation_left() {
  operation_ = nullptr;
  operation_return_ = no_pc;
  counts_ = nullptr;
}

CycleCounts& Machine::flash_counts(uint32_t pc) {
  if (!counts_ || (!operation_ && pc != counts_pc_)) {
    counts_pc_ = pc;
    counts_ = &row_of(record_.intervals.back().flash_by_operation, operation_ ? *operation_ : function_name(pc)).flash;
  }
  return *counts_;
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
  uint32_t pc = type == UC_MEM_FETCH_UNMAPPED ? static_cast<uint32_t>(address) : m.clock_.pc();
  m.problem(Problem::Kind::fault, format("%d-byte %s at 0x%08" PRIx64 ", where no device answers, by PC 0x%08x (%s)",
                                         size, kind, address, pc, m.function_name(pc).c_str()));
  m.record_.problem.pc = pc;
  return false;
}

void Machine::on_interrupt(uc_engine* uc, uint32_t number, void* self) {
  Machine& m = *static_cast<Machine*>(self);
  uint32_t pc = 0;
  uc_reg_read(uc, UC_ARM_REG_PC, &pc);
  static const char* const names[] = {"reset", "undefined instruction", "software interrupt", "prefetch abort",
                                      "data abort", "reserved", "IRQ", "FIQ"};
  m.problem(Problem::Kind::fault, format("processor exception %u (%s) near PC 0x%08x (%s)", number,
                                         number < 8 ? names[number] : "unknown", pc, m.function_name(pc).c_str()));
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
      record_.problem.text += format(", by PC 0x%08x (%s) at time %" PRIu64, clock_.pc(),
                                     function_name(clock_.pc()).c_str(), clock_.access_time());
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
  // A stop takes effect at the end of the block: what the block does after it is not the run's.
  if (record_.pattern_complete || record_.problem.kind != Problem::Kind::none) return;
  ++record_.bus_cycles;
  if (!options_.bare) {
    fnv(record_.fingerprint, c.time - record_.start_time);
    fnv(record_.fingerprint, (uint64_t{c.address} << 32) | c.value);
    fnv(record_.fingerprint, (c.write ? 0x100u : 0u) | c.size);
    if (options_.trace) trace(c);
    last_was_flash_read_ = c.device == Device::flash && !c.write;
    if (c.device == Device::flash) count_flash_cycle(c);
  }
  // The PIO model keeps only the writes it accepts; a refused one comes as a problem instead.
  if (c.device == Device::pio && c.write && pio_.writes().size() > pio_writes_seen_) pio_written();
}

void Machine::count_flash_cycle(const BusCycle& c) {
  CycleCounts& counts = flash_counts(c.pc);
  CycleCounts& total = record_.intervals.back().flash;
  (c.write ? counts.writes : counts.reads)++;
  (c.write ? total.writes : total.reads)++;
  if (c.write || c.address != poll_address_) poll_reads_ = 0;
  poll_address_ = c.address;
  if (!c.write) {
    ++poll_reads_;
    poll_value_ = c.value;
  }
}

void Machine::open_interval(const PioWrite* write) {
  LedInterval interval;
  interval.start = write ? write->time : record_.start_time;
  if (write) interval.opened_by = *write;
  record_.intervals.push_back(std::move(interval));
  counts_ = nullptr;
}

void Machine::pio_written() {
  pio_writes_seen_ = pio_.writes().size();
  close_delay_unit();
  const PioWrite& write = pio_.writes().back();
  record_.pio_writes.push_back(write);
  open_interval(&write);
  if (write.offset != pio_sodr) return;
  // LEDs on, then one SODR per pattern cycle: the next cycle's SODR ends the last one asked for.
  if (++sodr_writes_ >= options_.blink_cycles + pattern_sodr) {
    record_.pattern_complete = true;
    uc_emu_stop(uc_.get());
    return;
  }
  if (sodr_writes_ >= pattern_sodr) budget_end_ = budget_end(clock_.time, options_.budget);  // a cycle begins
}

unsigned Machine::blink_cycles_done() const { return sodr_writes_ - pattern_sodr; }

// The program reached its pattern, so this is no hang of the start: the cycle under way did not
// finish within its budget, either because the budget is shorter than a cycle or because the
// program stopped making progress inside the pattern.
std::string Machine::where_the_pattern_stopped() const {
  uint32_t pc = clock_.block_address;
  return format("the budget ran out during the blink pattern after %u of %u cycles: cycle %u was still running at "
                "PC 0x%08x in %s when its %s %s spent (the budget bounds the start up to the pattern, "
                "then each blink cycle afresh; see --budget)",
                blink_cycles_done(), options_.blink_cycles, blink_cycles_done() + 1, pc,
                elf_.function_at(pc).c_str(), instructions(options_.budget).c_str(),
                options_.budget == 1 ? "was" : "were");
}

// Names the operation first, as a person at the board thinks of it; the function at the PC only
// when the program stands elsewhere, in a helper or outside every operation.
std::string Machine::where_it_hangs() const {
  uint32_t pc = clock_.block_address;
  std::string function = elf_.function_at(pc);
  std::string budget = "when the budget of " + instructions(options_.budget) + " ran out";
  if (poll_reads_ > 2 && last_was_flash_read_) {
    // The simulator cannot know whether the program bounds its poll; if it does, the bound lies
    // past the budget, which a person should hear before blaming the program.
    return format("polling flash word %u, %s reads, last value 0x%04x, in %s, the chip %s, %s; a poll with a bound "
                  "of its own gives up only past this budget (see --budget)",
                  poll_address_ / 2, grouped(poll_reads_).c_str(), poll_value_,
                  (operation_ ? *operation_ : function).c_str(),
                  flash_.busy(clock_.time) ? "still busy" : "no longer busy", budget.c_str());
  }
  std::string within = operation_ && *operation_ != function ? " within " + *operation_ : "";
  return format("running at PC 0x%08x in %s%s after %s bus cycle%s, %s", pc, function.c_str(), within.c_str(),
                grouped(record_.bus_cycles).c_str(), record_.bus_cycles == 1 ? "" : "s", budget.c_str());
}

}  // namespace boardsim
