// The emulator as its clients use it, on the clock fixture (whose instruction counts are in its
// comments) and on code poked into RAM: breakpoints, steps, slices, stops from a handler,
// watchpoints, function events, peek/poke that leave the board as it was, and another program
// taken between runs.
#include "emulator/emulator.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

#include "elf/elf_image.hpp"
#include "emulator/access_sites.hpp"
#include "emulator/block_costs.hpp"
#include "emulator/reference_call.hpp"

namespace {

using namespace boardsim;

std::string fixture(const std::string& name) {
  const char* dir = std::getenv("FIXTURES");
  return std::string(dir ? dir : ".") + "/" + name + ".elf";
}

struct Events : EmulatorObserver {
  std::vector<BlockEntered> blocks;
  std::vector<BusCycle> cycles;
  std::vector<FunctionEntered> entered;
  std::vector<FunctionReturned> returned;
  std::vector<Problem> problems;
  std::vector<Stop> stops;
  RunControl* stop_on_first_cycle = nullptr;
  void bus_cycle(const BusCycle& c) override {
    cycles.push_back(c);
    if (stop_on_first_cycle) stop_on_first_cycle->request_stop();
  }
  void block_entered(const BlockEntered& b) override { blocks.push_back(b); }
  void function_entered(const FunctionEntered& e) override { entered.push_back(e); }
  void function_returned(const FunctionReturned& r) override { returned.push_back(r); }
  void problem(const Problem& p) override { problems.push_back(p); }
  void stopped(const Stop& s) override { stops.push_back(s); }
};

class ClockFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    elf = load_elf(fixture("clock"));
    emulator = std::make_unique<Emulator>(elf, Board{}, EmulatorOptions{});
    emulator->add_observer(events);
    emulator->start(garbage_registers(1, 0x00301000, elf.entry));
  }
  uint32_t address_of(const char* name) const { return elf.find(name)->address; }
  // Code poked into the RAM at `code`, the PC at its start.
  void place_code(const std::vector<uint8_t>& bytes) {
    ASSERT_EQ(emulator->poke(code, bytes), PokeResult::done);
    emulator->set_reg(15, code);
  }

  static constexpr uint32_t code = ram_base + 0x800, data = ram_base + 0x900;

  ElfImage elf;
  std::unique_ptr<Emulator> emulator;
  Events events;
};

TEST_F(ClockFixture, BreakpointStopsBeforeItsInstructionWithTheClockThere) {
  emulator->add_breakpoint(address_of("helper"));
  Stop stop = emulator->run();
  EXPECT_EQ(stop.reason, StopReason::breakpoint);
  EXPECT_EQ(stop.pc, address_of("helper"));
  EXPECT_EQ(stop.time, 19u);  // the BL was instruction 19; the LDRH at helper is 20
  EXPECT_EQ(events.cycles.size(), 2u);
  // Resumed, the breakpoint's own instruction runs; the next stop is the deadline in the spin.
  emulator->set_deadline(100);
  stop = emulator->run();
  EXPECT_EQ(stop.reason, StopReason::deadline);
  ASSERT_EQ(events.cycles.size(), 4u);
  EXPECT_EQ(events.cycles[2].time, 20u);
  EXPECT_EQ(events.cycles[3].time, 22u);
  EXPECT_EQ(stop.block_address, address_of("spin"));
}

TEST_F(ClockFixture, BreakpointInsideABlockAndOnCodeAlreadyRun) {
  emulator->add_breakpoint(address_of("helper") + 4);  // the BX after the helper's LDRH
  Stop stop = emulator->run();
  EXPECT_EQ(stop.reason, StopReason::breakpoint);
  EXPECT_EQ(stop.pc, address_of("helper") + 4);
  EXPECT_EQ(stop.time, 20u);
  // The entry's block has run and was translated without this breakpoint; it stops all the same.
  emulator->add_breakpoint(elf.entry + 8);
  emulator->start(garbage_registers(1, 0x00301000, elf.entry));
  stop = emulator->run();
  EXPECT_EQ(stop.reason, StopReason::breakpoint);
  EXPECT_EQ(stop.pc, elf.entry + 8);
  EXPECT_EQ(stop.time, 22u);  // the clock runs on across starts
}

TEST_F(ClockFixture, StepRunsOneInstruction) {
  emulator->add_breakpoint(address_of("helper"));
  emulator->run();
  Stop stop = emulator->step();
  EXPECT_EQ(stop.reason, StopReason::step_done);
  EXPECT_EQ(stop.pc, address_of("helper") + 4);
  EXPECT_EQ(stop.time, 20u);
  ASSERT_EQ(events.cycles.size(), 3u);
  EXPECT_EQ(events.cycles[2].address, 2u);  // the helper's flash read
  stop = emulator->step();
  EXPECT_EQ(stop.pc, emulator->reg(14));  // BX LR
  EXPECT_EQ(stop.time, 21u);
}

// Stepped one instruction at a time, the program reaches the same point at the same time and
// board time as run there in one go: the last pass's BNE falls through at 1 clock, not 3.
TEST_F(ClockFixture, SteppingAddsUpToRunning) {
  Emulator stepped(elf, Board{}, EmulatorOptions{});
  stepped.start(garbage_registers(1, 0x00301000, elf.entry));
  Stop step;
  for (int n = 0; n < 100 && stepped.reg(15) != address_of("spin"); ++n) {
    step = stepped.step();
    ASSERT_EQ(step.reason, StopReason::step_done);
  }
  emulator->add_breakpoint(address_of("spin"));
  Stop run = emulator->run();
  EXPECT_EQ(step.pc, run.pc);
  EXPECT_EQ(step.time, run.time);
  EXPECT_EQ(step.cycles, run.cycles);
}

// A step whose block would pass the deadline does not run, as a run's block would not: the run
// that goes on counts the block once.
TEST_F(ClockFixture, StepStoppedByTheDeadlineRunsNothing) {
  emulator->add_breakpoint(address_of("helper"));
  emulator->run();
  emulator->set_deadline(20);
  Stop stop = emulator->step();
  EXPECT_EQ(stop.reason, StopReason::deadline);
  EXPECT_EQ(stop.pc, address_of("helper"));
  EXPECT_EQ(events.cycles.size(), 2u);
  emulator->remove_breakpoint(address_of("helper"));
  emulator->set_deadline(100);
  stop = emulator->run();
  EXPECT_EQ(stop.reason, StopReason::deadline);
  ASSERT_EQ(events.cycles.size(), 4u);
  EXPECT_EQ(events.cycles[2].time, 20u);
  EXPECT_EQ(events.cycles[2].cycles, 52u);
  EXPECT_EQ(stop.cycles, 58 + 3 * (stop.time - 22));
}

// Board time by the instruction timings, worked out by hand for the fixture in the on-chip RAM
// (S, N and I one clock each) with the flash at 8 wait states and 16 bits wide and the
// peripherals at one: mov, mov, mov, orr 1 each; strh 2N = 1 + 9; mov 1; five subs 1 and five
// bne 3, the last falling through at 1; strne 1S; str to the PIO 1 + 2; bl 3; ldrh 1S+1N+1I =
// 1 + 9 + 1; bx 3; str 1 + 2; then b 3 a turn. The strne inside its block is costed as if it ran
// (2N, one clock more): a block's cost is worked out once, only its last branch decided at run time.
TEST_F(ClockFixture, BoardTimeFollowsTheInstructionTimingsAndTheWaitStates) {
  emulator->add_breakpoint(address_of("helper"));
  Stop stop = emulator->run();
  EXPECT_EQ(stop.cycles, 41u);  // 4 + 10 + 1 + 18 + 2 + 3 + 3
  ASSERT_EQ(events.cycles.size(), 2u);
  EXPECT_EQ(events.cycles[0].cycles, 14u);  // once the strh is done, its wait states in
  EXPECT_EQ(events.cycles[1].cycles, 38u);
  stop = emulator->step();  // the ldrh
  EXPECT_EQ(stop.cycles, 52u);
  ASSERT_EQ(events.cycles.size(), 3u);
  EXPECT_EQ(events.cycles[2].cycles, 52u);
  emulator->set_deadline(100);
  stop = emulator->run();
  ASSERT_EQ(events.cycles.size(), 4u);
  EXPECT_EQ(events.cycles[3].cycles, 58u);  // bx 3, str 3
  EXPECT_EQ(stop.cycles, 58 + 3 * (stop.time - 22));
  EXPECT_EQ(emulator->cycles(), stop.cycles);
}

// A block's cost settled by what its instructions did, counted by hand (RAM: S, N and I one
// clock each): Unicorn also ends a block without a branch, at a 1 KiB boundary, and a branch
// may be taken to the very next address, so where the next block starts tells neither; a branch
// past the next address is told by it, taken or not.
struct SettleCase {
  const char* name;
  uint32_t at;
  std::vector<uint32_t> words;  // the last one is where the run stops
  uint32_t r0, r1, r2;
  uint64_t clocks;
};

TEST_F(ClockFixture, ABlocksCostIsSettledByTheInstructionsThatRan) {
  constexpr uint32_t cmp_r0_r0 = 0xE1500000, cmp_r0_r1 = 0xE1500001, ldreq_r1 = 0x05921000, ldreq_r3 = 0x05923000;
  constexpr uint32_t beq_next = 0x0AFFFFFF, b_next = 0xEAFFFFFF, spin = 0xEAFFFFFE, mul_r0_r1_r2 = 0xE0000291;
  constexpr uint32_t mov_r2_0 = 0xE3A02000, beq_past_next = 0x0A000000;
  constexpr uint32_t boundary = ram_base + 0x400;
  const SettleCase cases[] = {
      // cmp 1, ldreq 1S+1N+1I = 3 twice: the second, the boundary's last word, ran.
      {"a conditional load run as the last word before a 1 KiB boundary",
       boundary - 12,
       {cmp_r0_r0, ldreq_r1, ldreq_r3, spin},
       0,
       1,
       data,
       7},
      // Skipped: 1S each, but the first, inside the block, is costed as if it ran (the bound).
      {"the same loads skipped", boundary - 12, {cmp_r0_r1, ldreq_r1, ldreq_r3, spin}, 0, 1, data, 1 + 3 + 1},
      // cmp 1, a taken branch 2S+1N = 3, even to the next address; not taken 1S.
      {"a branch taken to the next address", code, {cmp_r0_r0, beq_next, spin}, 0, 1, data, 4},
      {"a branch to the next address not taken", code, {cmp_r0_r1, beq_next, spin}, 0, 1, data, 2},
      // Past the next address: taken 1 + 3 to the spin; not taken 1 + 1, then the mov 1.
      {"a branch taken past the next address", code, {cmp_r0_r0, beq_past_next, mov_r2_0, spin}, 0, 1, data, 4},
      {"a branch past the next address not taken", code, {cmp_r0_r1, beq_past_next, mov_r2_0, spin}, 0, 1, data, 3},
      // MUL 1S+mI with m = 1 for a multiplier of one significant byte, read as the block left it.
      {"a multiply by a small multiplier", code, {mul_r0_r1_r2, b_next, spin}, 0, 3, 0x10, 2 + 3},
      {"a multiply by a full word", code, {mul_r0_r1_r2, b_next, spin}, 0, 3, 0x12345678, 5 + 3},
      // The multiplier overwritten after it in the block: the longest, m = 4, the bound.
      {"a multiply whose multiplier the block then overwrites",
       code,
       {mul_r0_r1_r2, mov_r2_0, b_next, spin},
       0,
       3,
       0x10,
       5 + 1 + 3},
  };
  for (const SettleCase& c : cases) {
    SCOPED_TRACE(c.name);
    Emulator board(elf, Board{}, EmulatorOptions{});
    board.start(garbage_registers(1, 0x00301000, elf.entry));
    std::vector<uint8_t> bytes;
    for (uint32_t word : c.words)
      for (int k = 0; k < 4; ++k) bytes.push_back(static_cast<uint8_t>(word >> (8 * k)));
    ASSERT_EQ(board.poke(c.at, bytes), PokeResult::done);
    board.set_reg(0, c.r0);
    board.set_reg(1, c.r1);
    board.set_reg(2, c.r2);
    board.set_reg(15, c.at);
    uint32_t end = c.at + 4 * static_cast<uint32_t>(c.words.size() - 1);
    board.add_breakpoint(end);
    uint64_t before = board.cycles();
    Stop stop = board.run();
    EXPECT_EQ(stop.reason, StopReason::breakpoint);
    EXPECT_EQ(stop.pc, end);
    EXPECT_EQ(stop.cycles - before, c.clocks);
  }
}

TEST_F(ClockFixture, FlashWaitStatesAreTheBoardsOption) {
  for (unsigned wait_states : {0u, 8u, 20u}) {
    SCOPED_TRACE(wait_states);
    EmulatorOptions options;
    options.bus.flash_wait_states = wait_states;
    Emulator board(elf, Board{}, options);
    Events seen;
    board.add_observer(seen);
    board.start(garbage_registers(1, 0x00301000, elf.entry));
    board.add_breakpoint(address_of("spin"));
    EXPECT_EQ(board.run().cycles, 57u - 2 * 8 + 2 * wait_states + 1);  // two flash accesses, the strne's 1
  }
}

TEST_F(ClockFixture, RemovedBreakpointNoLongerStops) {
  emulator->add_breakpoint(address_of("helper"));
  emulator->remove_breakpoint(address_of("helper"));
  emulator->set_deadline(100);
  EXPECT_EQ(emulator->run().reason, StopReason::deadline);
  EXPECT_EQ(events.cycles.size(), 4u);
}

TEST_F(ClockFixture, SlicesEndAndTheRunGoesOnFromThere) {
  // The program spins for ever: each slice returns, and the next one resumes at the spin.
  for (int slice = 0; slice < 3; ++slice) {
    Stop stop = emulator->run({20000});
    EXPECT_EQ(stop.reason, StopReason::slice_ended);
    EXPECT_EQ(stop.pc, address_of("spin"));
  }
  EXPECT_EQ(events.cycles.size(), 4u);
  EXPECT_EQ(events.stops.size(), 3u);
}

TEST_F(ClockFixture, StopRequestedFromAHandlerDropsTheRestOfTheBlock) {
  events.stop_on_first_cycle = emulator.get();
  Stop stop = emulator->run();
  EXPECT_EQ(stop.reason, StopReason::stop_requested);
  EXPECT_EQ(events.cycles.size(), 1u);
}

TEST_F(ClockFixture, FunctionEnteredAndReturned) {
  emulator->watch_function(address_of("helper"), 7, true);
  emulator->set_deadline(100);
  emulator->run();
  ASSERT_EQ(events.entered.size(), 1u);
  EXPECT_EQ(events.entered[0].id, 7u);
  EXPECT_EQ(events.entered[0].time, 19u);
  EXPECT_EQ(events.entered[0].sp, 0x00301000u);
  ASSERT_EQ(events.returned.size(), 1u);
  EXPECT_EQ(events.returned[0].id, 7u);
  EXPECT_EQ(events.returned[0].time, 21u);
}

TEST_F(ClockFixture, BlockEventsOnlyWhenAskedFor) {
  emulator->set_deadline(30);
  emulator->run();
  EXPECT_TRUE(events.blocks.empty());
  EmulatorOptions options;
  options.block_events = true;
  Emulator with_blocks(elf, Board{}, options);
  Events seen;
  with_blocks.add_observer(seen);
  with_blocks.start(garbage_registers(1, 0x00301000, elf.entry));
  with_blocks.set_deadline(30);
  with_blocks.run();
  // The entry's block runs to the loop's first pass; each block starts where the last one ended.
  ASSERT_GE(seen.blocks.size(), 4u);
  EXPECT_EQ(seen.blocks[0].address, elf.entry);
  EXPECT_EQ(seen.blocks[0].time, 0u);
  for (size_t i = 1; i < seen.blocks.size(); ++i)
    EXPECT_EQ(seen.blocks[i].time, seen.blocks[i - 1].time + seen.blocks[i - 1].size / 4);
  auto helper = std::find_if(seen.blocks.begin(), seen.blocks.end(),
                             [&](const BlockEntered& b) { return b.address == address_of("helper"); });
  ASSERT_NE(helper, seen.blocks.end());
  EXPECT_EQ(helper->time, 19u);
}

TEST_F(ClockFixture, PeekHasNoSideEffects) {
  emulator->set_deadline(100);
  emulator->run();
  size_t cycles = events.cycles.size();
  auto pio = emulator->peek(pio_base + pio_osr, 4);
  ASSERT_TRUE(pio);
  EXPECT_EQ(*pio, (std::vector<uint8_t>{0x16, 0, 0, 0}));
  auto high = emulator->peek(pio_base + pio_odsr, 4);
  EXPECT_EQ(*high, (std::vector<uint8_t>{0x16, 0, 0, 0}));
  auto flash = emulator->peek(0, 4);
  EXPECT_EQ(*flash, (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF}));
  auto code = emulator->peek(elf.entry, 4);
  EXPECT_EQ(*code, std::vector<uint8_t>(elf.segments[0].bytes.begin(), elf.segments[0].bytes.begin() + 4));
  EXPECT_FALSE(emulator->peek(0x10000000, 4));
  EXPECT_FALSE(emulator->peek(0x002FFFFE, 4));  // past the flash, before the RAM
  EXPECT_EQ(events.cycles.size(), cycles);
  EXPECT_TRUE(events.problems.empty());
}

TEST_F(ClockFixture, RegionsAreThoseThatAnswer) {
  std::vector<Region> regions = emulator->regions();
  ASSERT_GE(regions.size(), 3u);
  EXPECT_STREQ(regions[0].name, "flash");
  // Chip select 0's window as EBI_CSR0's reset value sets it: 1 MB of the 2 MB chip.
  EXPECT_EQ(regions[0].size, std::min<uint32_t>(default_flash_page_bytes, 2 * default_flash_words));
  EXPECT_FALSE(emulator->peek(default_flash_page_bytes, 2));  // past the window: no flash data there
  for (size_t i = 1; i < regions.size(); ++i) EXPECT_GE(regions[i].base, regions[i - 1].base + regions[i - 1].size);
  for (const Region& region : regions) {
    SCOPED_TRACE(region.name);
    EXPECT_TRUE(emulator->peek(region.base, 4));
    EXPECT_TRUE(emulator->peek(region.base + region.size - 4, 4));
    EXPECT_EQ(emulator->poke(region.base, {0}) == PokeResult::done, region.kind == Region::Kind::ram);
  }
}

TEST_F(ClockFixture, PokeOnlyInRam) {
  EXPECT_EQ(emulator->poke(0, {0, 0}), PokeResult::outside_ram);
  EXPECT_EQ(emulator->poke(pio_base + pio_sodr, {1, 0, 0, 0}), PokeResult::outside_ram);
  EXPECT_EQ(emulator->poke(ram_base + ram_size - 2, {1, 2, 3, 4}), PokeResult::outside_ram);
  EXPECT_EQ(*emulator->peek(0, 2), (std::vector<uint8_t>{0xFF, 0xFF}));
  EXPECT_EQ(emulator->poke(ram_base + 0x800, {1, 2, 3, 4}), PokeResult::done);
  EXPECT_EQ(*emulator->peek(ram_base + 0x800, 4), (std::vector<uint8_t>{1, 2, 3, 4}));
  EXPECT_TRUE(events.cycles.empty());
}

TEST_F(ClockFixture, RegistersReadAndWritten) {
  emulator->set_reg(3, 0x12345678);
  EXPECT_EQ(emulator->reg(3), 0x12345678u);
  EXPECT_EQ(emulator->reg(13), 0x00301000u);
  EXPECT_EQ(emulator->reg(15), elf.entry);
  uint32_t cpsr = emulator->cpsr();
  emulator->set_cpsr(cpsr | 0x80000000u);
  EXPECT_EQ(emulator->cpsr() & 0x80000000u, 0x80000000u);
  Registers all = emulator->registers();
  EXPECT_EQ(all.r[3], 0x12345678u);
}

TEST_F(ClockFixture, WatchpointOnRamStopsWithTheAccess) {
  place_code({0x00, 0x10, 0x82, 0xE5, 0xFE, 0xFF, 0xFF, 0xEA});  // str r1,[r2]; b .
  emulator->set_reg(1, 0x1234);
  emulator->set_reg(2, data);
  emulator->add_watchpoint(data, 4, AccessKind::write);
  emulator->set_deadline(1000);
  Stop stop = emulator->run();
  EXPECT_EQ(stop.reason, StopReason::watchpoint);
  ASSERT_TRUE(stop.watch);
  EXPECT_EQ(stop.watch->address, data);
  EXPECT_TRUE(stop.watch->write);
  EXPECT_EQ(stop.watch->value, 0x1234u);
  EXPECT_EQ(*emulator->peek(data, 2), (std::vector<uint8_t>{0x34, 0x12}));
  // A read watch does not see the write.
  emulator->remove_watchpoint(data, 4, AccessKind::write);
  emulator->add_watchpoint(data, 4, AccessKind::read);
  emulator->set_reg(15, code);
  EXPECT_EQ(emulator->run().reason, StopReason::deadline);
}

// A debugger's watchpoint must not take the block's other accesses from the run's record.
TEST_F(ClockFixture, WatchpointStopKeepsTheRestOfItsBlock) {
  // str r1,[r2]; str r1,[r3,#0x10]; b .
  place_code({0x00, 0x10, 0x82, 0xE5, 0x10, 0x10, 0x83, 0xE5, 0xFE, 0xFF, 0xFF, 0xEA});
  emulator->set_reg(1, 0x16);
  emulator->set_reg(2, data);
  emulator->set_reg(3, pio_base);
  emulator->add_watchpoint(data, 4, AccessKind::write);
  emulator->set_deadline(1000);
  Stop stop = emulator->run();
  EXPECT_EQ(stop.reason, StopReason::watchpoint);
  EXPECT_EQ(stop.pc, code + 8);  // at the end of the block, the watched store's and the PIO write's
  ASSERT_EQ(events.cycles.size(), 1u);
  EXPECT_EQ(events.cycles[0].address, pio_base + pio_oer);
  ASSERT_TRUE(stop.watch);
  EXPECT_EQ(stop.watch->pc, code);
}

TEST_F(ClockFixture, ProblemStopsTheRun) {
  place_code({0x00, 0x10, 0x92, 0xE5});  // ldr r1, [r2]
  emulator->set_reg(2, pio_base + pio_odsr);
  Stop stop = emulator->run();
  EXPECT_EQ(stop.reason, StopReason::problem);
  ASSERT_EQ(events.problems.size(), 1u);
  EXPECT_EQ(events.problems[0].kind, Problem::Kind::violation);
}

// A device access is judged by the instruction that made it, decoded once per site and afresh
// once the code there is rewritten: a word load poked where the helper's halfword load ran makes
// the next access from that PC the word's, which the 16-bit flash refuses.
TEST_F(ClockFixture, AnAccessSiteIsDecodedAfreshOnceItsCodeIsRewritten) {
  emulator->add_breakpoint(address_of("spin"));
  EXPECT_EQ(emulator->run().reason, StopReason::breakpoint);
  EXPECT_TRUE(events.problems.empty());
  EXPECT_EQ(std::count_if(events.cycles.begin(), events.cycles.end(),
                          [&](const BusCycle& c) { return c.pc == address_of("helper"); }),
            1);
  ASSERT_EQ(emulator->poke(address_of("helper"), {0x02, 0x40, 0x90, 0xE5}), PokeResult::done);  // ldr r4, [r0, #2]
  emulator->set_reg(15, address_of("helper"));
  EXPECT_EQ(emulator->run().reason, StopReason::problem);
  ASSERT_EQ(events.problems.size(), 1u);
  EXPECT_NE(events.problems[0].text.find("4-byte access at 0x00000002"), std::string::npos) << events.problems[0].text;
}

// The cache itself: one read of a site's word however often it is asked for, none kept past
// forget(), and no site where no word can be read.
TEST(AccessSites, DecodeEachSiteOnceUntilForgotten) {
  std::vector<uint32_t> reads;
  uint32_t word_at_0x100 = 0xE1D210B0;  // ldrh r1, [r2]
  AccessSites sites([&](uint32_t pc, uint32_t& word) {
    reads.push_back(pc);
    word = pc == 0x100 ? word_at_0x100 : 0xE7921061;  // ldr r1, [r2, r1, rrx]
    return pc != 0x200;
  });
  for (int i = 0; i < 3; ++i) {
    ASSERT_NE(sites.at(0x100), nullptr);
    ASSERT_NE(sites.at(0x104), nullptr);
  }
  EXPECT_EQ(reads, (std::vector<uint32_t>{0x100, 0x104}));
  EXPECT_EQ(sites.at(0x100)->instruction.kind, isa::Kind::halfword_transfer);
  EXPECT_FALSE(sites.at(0x100)->takes_carry);
  EXPECT_TRUE(sites.at(0x104)->takes_carry);
  EXPECT_EQ(sites.at(0x200), nullptr);
  EXPECT_EQ(sites.at(0x200), nullptr);
  EXPECT_EQ(reads.size(), 3u);
  word_at_0x100 = 0xE5921000;  // ldr r1, [r2]
  sites.forget();
  EXPECT_EQ(sites.at(0x100)->instruction.kind, isa::Kind::single_transfer);
  EXPECT_EQ(reads.size(), 4u);
}

// The costs by where a block starts in its memory: each block's own, in the RAM, the flash, or
// neither (unmapped or off a word), until a block of another size at the same start or a forget()
// takes it; and after the map's move, by the memories' new places.
TEST(BlockCosts, EachBlockKeepsItsOwnCostUntilReplacedOrForgotten) {
  BoardMap map(0x200000);
  BlockCosts costs(map);
  auto costed = [](unsigned instructions) {
    CostedBlock block;
    block.cost.instructions = instructions;
    return block;
  };
  struct Block {
    uint32_t address, size;
  };
  // The RAM's first word and the flash's share the offset 0; the flash's last word; a Thumb
  // start; an address where no memory is.
  const uint32_t flash_last = map.flash().base + map.flash().size - 4;
  const std::vector<Block> blocks = {{ram_base, 8},     {ram_base + ram_size - 4, 4},
                                     {flash_base, 12},  {flash_last, 4},
                                     {ram_base + 2, 8}, {0x00500000, 16}};
  for (size_t i = 0; i < blocks.size(); ++i) {
    EXPECT_EQ(costs.find(blocks[i].address, blocks[i].size), nullptr) << i;
    EXPECT_EQ(costs.keep(blocks[i].address, blocks[i].size, costed(i + 1)).cost.instructions, i + 1);
  }
  for (size_t i = 0; i < blocks.size(); ++i) {
    const CostedBlock* kept = costs.find(blocks[i].address, blocks[i].size);
    ASSERT_NE(kept, nullptr) << i;
    EXPECT_EQ(kept->cost.instructions, i + 1) << i;
    EXPECT_EQ(costs.find(blocks[i].address, blocks[i].size + 4), nullptr) << i;
  }
  // A block cut short at the same start is costed in its place.
  costs.keep(ram_base, 4, costed(40));
  EXPECT_EQ(costs.find(ram_base, 8), nullptr);
  EXPECT_EQ(costs.find(ram_base, 4)->cost.instructions, 40u);
  EXPECT_EQ(costs.find(flash_base, 12)->cost.instructions, 3u);
  costs.forget(map);
  for (size_t i = 0; i < blocks.size(); ++i) EXPECT_EQ(costs.find(blocks[i].address, blocks[i].size), nullptr) << i;
  // Remapped, the RAM answers at 0 and the flash at its new base.
  BoardMap::Layout layout;
  layout.remapped = true;
  layout.flash_base = usual_remapped_flash_base;
  map.set_layout(layout);
  costs.forget(map);
  costs.keep(remapped_ram_base, 8, costed(7));
  costs.keep(usual_remapped_flash_base, 8, costed(8));
  EXPECT_EQ(costs.find(remapped_ram_base, 8)->cost.instructions, 7u);
  EXPECT_EQ(costs.find(usual_remapped_flash_base, 8)->cost.instructions, 8u);
  EXPECT_EQ(costs.find(ram_base, 8), nullptr);
}

TEST_F(ClockFixture, ReferenceCallReturnsR0OfTheImagesFunctionOnly) {
  EXPECT_EQ(reference_call(elf, Board{}, address_of("answer"), 0x00301000), 42u);
  EXPECT_EQ(reference_call(elf, Board{}, address_of("answer_literal"), 0x00301000), 0x12345678u);
  EXPECT_EQ(reference_call(elf, Board{}, address_of("answer_inverted"), 0x00301000), 0x00FFFFFFu);
  EXPECT_EQ(reference_call(elf, Board{}, address_of("answer_rotated"), 0x00301000), 0x3FC00u);
  EXPECT_EQ(reference_call(elf, Board{}, address_of("answer_computed"), 0x00301000), 42u);
  // A function that touches a device, or never returns, gives no count.
  EXPECT_FALSE(reference_call(elf, Board{}, address_of("helper"), 0x00301000));
  EXPECT_FALSE(reference_call(elf, Board{}, address_of("spin"), 0x00301000));
  // The RAM the run holds is not what the call runs: the ELF's code is.
  ASSERT_EQ(emulator->poke(address_of("answer"), {0x07, 0x00, 0xA0, 0xE3}), PokeResult::done);  // mov r0, #7
  EXPECT_EQ(reference_call(elf, Board{}, address_of("answer"), 0x00301000), 42u);
}

// A client that runs in slices (a debugger polling its peer) stops at a deadline again and again:
// the run, resumed after each stop, must be the run made in one go, delay loop and clock alike.
TEST(DeadlineSlices, ResumedRunsAddUpToOneRun) {
  ElfImage elf = load_elf(fixture("counted_loop_up"));
  EmulatorOptions options;
  options.counted_loop = elf.find("delay_unit_loop")->address;
  auto run = [&](uint64_t slice) {
    Emulator emulator(elf, Board{}, options);
    struct Seen : EmulatorObserver {
      uint64_t iterations = 0;
      std::vector<uint64_t> cycle_times;
      void loop_iterations(const LoopIterations& l) override { iterations += l.iterations; }
      void bus_cycle(const BusCycle& c) override { cycle_times.push_back(c.time); }
    } seen;
    emulator.add_observer(seen);
    emulator.start(garbage_registers(1, 0x00301000, elf.entry));
    Stop stop;
    for (uint64_t deadline = slice;; deadline += slice) {
      emulator.set_deadline(std::min<uint64_t>(deadline, 100));
      stop = emulator.run();
      if (stop.reason != StopReason::deadline || stop.time > 100) break;
    }
    return std::tuple{seen.iterations, seen.cycle_times, stop.pc};
  };
  const auto whole = run(100);
  EXPECT_EQ(std::get<0>(whole), 20u);
  ASSERT_EQ(std::get<1>(whole).size(), 2u);
  for (uint64_t slice : {1, 2, 3, 5}) EXPECT_EQ(run(slice), whole) << "deadlines every " << slice << " instructions";
}

// A debugger that loads another program (a flasher build for another map) has the emulator take
// that program's code: its delay loop, its hooks, none of the old program's watched functions.
// The run is then the new program's as it runs on an emulator of its own, in both loop modes.
TEST(ProgramChange, TheRunIsTheNewProgramsAsOnAnEmulatorOfItsOwn) {
  const ElfImage first = load_elf(fixture("counted_loop_up"));
  const ElfImage second = load_elf(fixture("counted_loop_count_down"));
  const uint32_t first_loop = first.find("delay_unit_loop")->address, loop = second.find("delay_unit_loop")->address;
  ASSERT_NE(first_loop, loop);
  struct Seen : EmulatorObserver {
    uint64_t iterations = 0;
    std::vector<uint64_t> cycle_times;
    std::vector<FunctionEntered> entered;
    void loop_iterations(const LoopIterations& l) override { iterations += l.iterations; }
    void bus_cycle(const BusCycle& c) override { cycle_times.push_back(c.time); }
    void function_entered(const FunctionEntered& e) override { entered.push_back(e); }
  };
  auto run = [&](Emulator& emulator, Seen& seen) {
    emulator.add_observer(seen);
    emulator.start(garbage_registers(1, 0x00301000, second.entry));
    emulator.set_deadline(100);
    const Stop stop = emulator.run();
    return std::tuple{seen.iterations, seen.cycle_times, stop.reason, stop.pc, stop.time, stop.cycles};
  };
  for (bool hooked : {false, true}) {
    SCOPED_TRACE(hooked ? "every iteration hooked" : "the loop's fast path");
    EmulatorOptions options;
    options.hook_every_loop_iteration = hooked;
    options.counted_loop = loop;
    Emulator alone(second, Board{}, options);
    Seen seen_alone;
    const auto expected = run(alone, seen_alone);
    ASSERT_EQ(std::get<0>(expected), 20u);

    options.counted_loop = first_loop;
    Emulator emulator(first, Board{}, options);
    emulator.watch_function(first.find("delay_unit")->address + 4, 0, false);  // code of the new program too
    for (const Segment& segment : second.segments)
      ASSERT_EQ(emulator.poke(segment.address, segment.bytes), PokeResult::done);
    emulator.set_program(second, loop);
    Seen seen;
    EXPECT_EQ(run(emulator, seen), expected);
    EXPECT_TRUE(seen.entered.empty());
    EXPECT_EQ(&emulator.elf(), &second);
  }
}

// The wall-time slices a client runs in end at a block's start, with their reason, and the run
// goes on from there: no device access is repeated, lost or made up at a slice's end, and the
// bus cycles of many slices are those of one run.
TEST(WallTimeSlices, EndAtABlockWithTheirReasonAndRepeatNoAccess) {
  ElfImage elf = load_elf(fixture("flash_reads"));
  Emulator emulator(elf, Board{}, EmulatorOptions{});
  Events events;
  emulator.add_observer(events);
  emulator.start(garbage_registers(1, 0x00301000, elf.entry));
  constexpr unsigned slices = 20;
  for (unsigned i = 0; i < slices; ++i) {
    Stop stop = emulator.run({2000});  // 2 ms
    ASSERT_EQ(stop.reason, StopReason::slice_ended) << "slice " << i;
    EXPECT_EQ(stop.pc, stop.block_address);
  }
  EXPECT_TRUE(events.problems.empty()) << events.problems.front().text;
  ASSERT_GT(events.cycles.size(), 1000u);
  // Reads at 2 and 3, 5 and 6, ...: every pass's two, and nothing else.
  for (size_t n = 0; n < events.cycles.size(); ++n) {
    ASSERT_EQ(events.cycles[n].time, 2 + 3 * (n / 2) + n % 2) << "cycle " << n;
    ASSERT_FALSE(events.cycles[n].write);
    ASSERT_EQ(events.cycles[n].address, 0u);
  }
}

// The poll loops' heads that go without their code hook: those whose reads the code tells apart
// from those of the instruction named before them, a store, a literal load or a branch before
// them; a head after another read keeps its hook.
TEST(PollLoops, HeadsGoUnhookedWhereTheCodeTellsTheirReadsApart) {
  const ElfImage elf = load_elf(fixture("poll_loops"));
  Emulator emulator(elf, Board{}, EmulatorOptions{});
  std::vector<uint32_t> unhooked;
  for (const UnhookedLoad& load : emulator.unhooked_loads().loads()) unhooked.push_back(load.address);
  std::vector<uint32_t> expected;
  for (const char* head : {"after_store", "after_literal", "after_branch", "flasher_shaped", "matching",
                           "after_ram_store", "after_unmapped_store"})
    expected.push_back(elf.find(head)->address);
  EXPECT_EQ(unhooked, expected);
}

// What a run reports of the program's data accesses, to compare with the same program stepped.
struct Accesses : EmulatorObserver {
  std::vector<std::tuple<uint32_t, uint64_t, uint64_t, uint32_t, bool, uint32_t>> cycles;
  std::vector<std::tuple<uint32_t, uint64_t, std::string>> problems;
  void bus_cycle(const BusCycle& c) override {
    cycles.emplace_back(c.pc, c.time, c.cycles, c.address, c.write, c.value);
  }
  void problem(const Problem& p) override { problems.emplace_back(p.pc, p.time, p.text); }
};

// Stepped, every instruction starts a block of its own, which names it; run, a poll's head reads
// with no code hook. Each read is still its own instruction's, at its own time and board time:
// the run's bus cycles and its fault (the last loop reads where no device answers) are the
// stepped program's, run straight, from a breakpoint between a store and the head, and with a
// watch on the RAM word a head reads, which names the head.
TEST(PollLoops, EveryReadIsItsOwnInstructionsAsWhenStepped) {
  const ElfImage elf = load_elf(fixture("poll_loops"));
  const Registers start = garbage_registers(1, 0x00301000, elf.entry);
  const uint32_t head = elf.find("after_store")->address, ram_word = 0x00300F00;
  Emulator stepped(elf, Board{}, EmulatorOptions{});
  Accesses by_step;
  stepped.add_observer(by_step);
  stepped.start(start);
  Stop step;
  for (int n = 0; n < 1000 && (n == 0 || step.reason == StopReason::step_done); ++n) step = stepped.step();
  ASSERT_EQ(step.reason, StopReason::problem);
  ASSERT_EQ(by_step.problems.size(), 1u);
  EXPECT_EQ(std::get<0>(by_step.problems[0]), elf.find("after_unmapped_store")->address);
  ASSERT_GT(by_step.cycles.size(), 20u);

  enum class Way { straight, from_a_breakpoint, watched };
  for (Way way : {Way::straight, Way::from_a_breakpoint, Way::watched}) {
    SCOPED_TRACE(static_cast<int>(way));
    Emulator run(elf, Board{}, EmulatorOptions{});
    Accesses by_run;
    run.add_observer(by_run);
    run.start(start);
    if (way == Way::from_a_breakpoint) {
      run.add_breakpoint(head - 8);
      ASSERT_EQ(run.run().reason, StopReason::breakpoint);
      run.remove_breakpoint(head - 8);
    }
    if (way == Way::watched) {
      run.add_watchpoint(ram_word, 4, AccessKind::read);
      Stop stop = run.run();
      ASSERT_EQ(stop.reason, StopReason::watchpoint);
      ASSERT_TRUE(stop.watch);
      EXPECT_EQ(stop.watch->pc, elf.find("after_ram_store")->address);
      run.remove_watchpoint(ram_word, 4, AccessKind::read);
    }
    EXPECT_EQ(run.run().reason, StopReason::problem);
    EXPECT_EQ(by_run.cycles, by_step.cycles);
    EXPECT_EQ(by_run.problems, by_step.problems);
  }
}

// A deadline anywhere in the polls stops the run where it stops with every block hooked (the
// delay loop's and the polls' hooked with hook_every_loop_iteration): a block that would pass it
// does not run, the unhooked one included, and the run that goes on ends as one run does.
TEST(PollLoops, DeadlinesStopWhereEveryBlockHookedStops) {
  const ElfImage elf = load_elf(fixture("poll_loops"));
  const Registers start = garbage_registers(1, 0x00301000, elf.entry);
  EmulatorOptions hooked_options;
  hooked_options.hook_every_loop_iteration = true;
  for (uint64_t deadline = 1; deadline < 130; ++deadline) {
    SCOPED_TRACE(deadline);
    Emulator fast(elf, Board{}, EmulatorOptions{}), hooked(elf, Board{}, hooked_options);
    Accesses by_fast, by_hooked;
    fast.add_observer(by_fast);
    hooked.add_observer(by_hooked);
    fast.start(start);
    hooked.start(start);
    for (Emulator* e : {&fast, &hooked}) e->set_deadline(deadline);
    Stop a = fast.run(), b = hooked.run();
    ASSERT_EQ(std::tie(a.reason, a.pc, a.time, a.cycles), std::tie(b.reason, b.pc, b.time, b.cycles));
    for (Emulator* e : {&fast, &hooked}) e->set_deadline(UINT64_MAX);
    a = fast.run(), b = hooked.run();
    ASSERT_EQ(std::tie(a.reason, a.pc, a.time, a.cycles), std::tie(b.reason, b.pc, b.time, b.cycles));
    ASSERT_EQ(by_fast.cycles, by_hooked.cycles);
    ASSERT_EQ(by_fast.problems, by_hooked.problems);
  }
  // Wall-time slices end wherever the machine's speed puts them; the run they make up is the same.
  Emulator sliced(elf, Board{}, EmulatorOptions{}), hooked(elf, Board{}, hooked_options);
  Accesses by_slices, by_hooked;
  sliced.add_observer(by_slices);
  hooked.add_observer(by_hooked);
  sliced.start(start);
  hooked.start(start);
  Stop stop;
  for (int n = 0; n < 100000 && (n == 0 || stop.reason == StopReason::slice_ended); ++n) stop = sliced.run({5});
  EXPECT_EQ(stop.reason, StopReason::problem);
  EXPECT_EQ(hooked.run().reason, StopReason::problem);
  EXPECT_EQ(by_slices.cycles, by_hooked.cycles);
  EXPECT_EQ(by_slices.problems, by_hooked.problems);
}

}  // namespace
