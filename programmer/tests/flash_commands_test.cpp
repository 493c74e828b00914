// The flash command layer on a recording bus: the exact cycles of every operation, the
// completion poll's rule and its bounds.
#include "flash_commands.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "recording_bus.h"

namespace {

Cycle write_cycle(u_int byte_address, u_short data) { return {CycleKind::write, byte_address, data}; }
Cycle read_cycle(u_int byte_address, u_short data, std::int64_t count = 1) {
  return {CycleKind::read, byte_address, data, count};
}

// The unlock pair and the erase set-up, as they open the erases.
const std::vector<Cycle> erase_setup = {write_cycle(0xAAAA, 0x00AA), write_cycle(0x5554, 0x0055),
                                        write_cycle(0xAAAA, 0x0080), write_cycle(0xAAAA, 0x00AA),
                                        write_cycle(0x5554, 0x0055)};

std::vector<Cycle> erase_then(std::vector<Cycle> rest) {
  std::vector<Cycle> cycles = erase_setup;
  cycles.insert(cycles.end(), rest.begin(), rest.end());
  return cycles;
}

struct CommandCase {
  std::string name;
  std::vector<u_short> reads;  // what the chip answers, in order
  u_short reads_afterwards;
  std::function<void()> operation;
  std::vector<Cycle> expected;
};

std::ostream &operator<<(std::ostream &out, const CommandCase &c) { return out << c.name; }

const std::vector<u_short> none;

std::vector<CommandCase> command_cases() {
  return {
      {"get_flash_id_reads_word_1_then_word_0",
       {0x2780, 0x00BF},
       0x1234,
       [] { get_flash_id(); },
       {write_cycle(0xAAAA, 0x00AA), write_cycle(0x5554, 0x0055), write_cycle(0xAAAA, 0x0090),
        read_cycle(0x0002, 0x2780), read_cycle(0x0000, 0x00BF), write_cycle(0xAAAA, 0x00AA),
        write_cycle(0x5554, 0x0055), write_cycle(0xAAAA, 0x00F0)}},
      {"get_flash_id_whatever_the_reads_give",
       {0xFFFF, 0xFFFF},
       0xFFFF,
       [] { get_flash_id(); },
       {write_cycle(0xAAAA, 0x00AA), write_cycle(0x5554, 0x0055), write_cycle(0xAAAA, 0x0090),
        read_cycle(0x0002, 0xFFFF), read_cycle(0x0000, 0xFFFF), write_cycle(0xAAAA, 0x00AA),
        write_cycle(0x5554, 0x0055), write_cycle(0xAAAA, 0x00F0)}},
      {"chip_erase_erased_at_once", none, 0xFFFF, [] { chip_erase(); },
       erase_then({write_cycle(0xAAAA, 0x0010), read_cycle(0x0000, 0xFFFF, 2)})},
      {"chip_erase_single_match_then_mismatch_is_thrown_away",
       {0xFFFF, 0x0000},
       0xFFFF,
       [] { chip_erase(); },
       erase_then({write_cycle(0xAAAA, 0x0010), read_cycle(0x0000, 0xFFFF), read_cycle(0x0000, 0x0000),
                   read_cycle(0x0000, 0xFFFF, 2)})},
      {"sector_erase_at_0", none, 0xFFFF, [] { sector_erase(0); }, erase_then({write_cycle(0x0000, 0x0030)})},
      {"sector_erase_at_32767", none, 0xFFFF, [] { sector_erase(32767); }, erase_then({write_cycle(0xFFFE, 0x0030)})},
      {"sector_erase_word_address_unscaled", none, 0xFFFF, [] { sector_erase(0x1000); },
       erase_then({write_cycle(0x2000, 0x0030)})},
      {"block_erase_at_0", none, 0xFFFF, [] { block_erase(0); }, erase_then({write_cycle(0x0000, 0x0050)})},
      {"block_erase_at_32767", none, 0xFFFF, [] { block_erase(32767); }, erase_then({write_cycle(0xFFFE, 0x0050)})},
      {"program_word_sample_word_12",
       none,
       0xDA01,
       [] { program_word(12, 0xDA01); },
       {write_cycle(0xAAAA, 0x00AA), write_cycle(0x5554, 0x0055), write_cycle(0xAAAA, 0x00A0),
        write_cycle(0x0018, 0xDA01), read_cycle(0x0018, 0xDA01, 2)}},
      {"program_word_erased_value_on_erased_word",
       none,
       0xFFFF,
       [] { program_word(3, 0xFFFF); },
       {write_cycle(0xAAAA, 0x00AA), write_cycle(0x5554, 0x0055), write_cycle(0xAAAA, 0x00A0),
        write_cycle(0x0006, 0xFFFF), read_cycle(0x0006, 0xFFFF, 2)}},
      {"program_word_high_word_address",
       none,
       0x0000,
       [] { program_word(0x12345, 0x0000); },
       {write_cycle(0xAAAA, 0x00AA), write_cycle(0x5554, 0x0055), write_cycle(0xAAAA, 0x00A0),
        write_cycle(0x2468A, 0x0000), read_cycle(0x2468A, 0x0000, 2)}},
      {"read_word_one_read", none, 0x5A5A, [] { read_word(7); }, {read_cycle(0x000E, 0x5A5A)}},
  };
}

class CommandCycles : public ::testing::TestWithParam<CommandCase> {};

TEST_P(CommandCycles, PutsExactlyTheseCyclesOnTheBus) {
  const CommandCase &c = GetParam();
  RecordingBus bus(c.reads, c.reads_afterwards);
  c.operation();
  EXPECT_EQ(bus.cycles(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(FlashCommands, CommandCycles, ::testing::ValuesIn(command_cases()),
                         [](const auto &info) { return info.param.name; });

TEST(ReadWord, ReturnsTheWordUnsigned) {
  RecordingBus bus(none, 0xFFFF);
  long value = read_word(0);
  EXPECT_EQ(value, 65535);
  EXPECT_EQ(bus.reads(), 1);
}

// Every unlock cycle and command code has a zero high byte; only program_word's data cycle
// carries a full word. The arguments put the unlock addresses' patterns where they could leak.
struct ValueCase {
  std::string name;
  std::function<void()> operation;
  u_short reads_give;
  int data_write;  // 1-based index of the write that carries image data, 0 for none
};

TEST(CommandValues, HaveAZeroHighByte) {
  const std::vector<ValueCase> cases = {{"get_flash_id", [] { get_flash_id(); }, 0xAAAA, 0},
                                        {"chip_erase", [] { chip_erase(); }, 0xFFFF, 0},
                                        {"sector_erase", [] { sector_erase(0x5555); }, 0xFFFF, 0},
                                        {"block_erase", [] { block_erase(0x2AAA); }, 0xFFFF, 0},
                                        {"program_word", [] { program_word(0x5555, 0xAAAA); }, 0xAAAA, 4}};
  for (const ValueCase &c : cases) {
    RecordingBus bus(none, c.reads_give);
    c.operation();
    int writes = 0;
    for (const Cycle &cycle : bus.cycles()) {
      if (cycle.kind != CycleKind::write || ++writes == c.data_write) continue;
      EXPECT_EQ(cycle.data & 0xFF00, 0) << c.name << ": " << cycle;
    }
    EXPECT_GE(writes, 4) << c.name;
  }
}

// The completion poll, seen through chip_erase (word 0, expected 0xFFFF) and program_word.
struct PollCase {
  std::string name;
  std::vector<u_short> reads;
  u_short reads_afterwards;
  std::int64_t expected_reads;
};

std::ostream &operator<<(std::ostream &out, const PollCase &c) { return out << c.name; }

class ChipErasePoll : public ::testing::TestWithParam<PollCase> {};

TEST_P(ChipErasePoll, EndsAtTwoConsecutiveMatchesOfWord0) {
  const PollCase &c = GetParam();
  RecordingBus bus(c.reads, c.reads_afterwards);
  chip_erase();
  EXPECT_EQ(bus.reads(), c.expected_reads);
  for (const Cycle &cycle : bus.cycles()) {
    if (cycle.kind == CycleKind::read) {
      EXPECT_EQ(cycle.byte_address, 0x0000u) << cycle;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    FlashCommands, ChipErasePoll,
    ::testing::Values(
        PollCase{"erased_from_the_first_read", {}, 0xFFFF, 2},
        PollCase{"single_match_reset_by_a_mismatch", {0xFFFF, 0x0123}, 0xFFFF, 4},
        // the value shows from read r = 5 on: r + 1 reads
        PollCase{"shows_from_read_5", {0x0000, 0x8000, 0x7FFF, 0xFF00}, 0xFFFF, 6},
        PollCase{"alternating_matches_never_count_twice", {0xFFFF, 0x0000, 0xFFFF, 0x0000, 0xFFFF, 0x00FF}, 0xFFFF, 8},
        // an unsigned compare: 0xFFFF is not -1 against anything the chip shows but 0xFFFF
        PollCase{"top_bit_alone_is_a_mismatch", {0x7FFF, 0xFFFF, 0x7FFF}, 0xFFFF, 5}),
    [](const auto &info) { return info.param.name; });

class ProgramWordPoll : public ::testing::TestWithParam<PollCase> {};

TEST_P(ProgramWordPoll, EndsAtTwoConsecutiveMatchesOfTheWord) {
  const PollCase &c = GetParam();
  RecordingBus bus(c.reads, c.reads_afterwards);
  program_word(12, 0xDA01);
  EXPECT_EQ(bus.reads(), c.expected_reads);
  for (const Cycle &cycle : bus.cycles()) {
    if (cycle.kind == CycleKind::read) {
      EXPECT_EQ(cycle.byte_address, 0x0018u) << cycle;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(FlashCommands, ProgramWordPoll,
                         ::testing::Values(PollCase{"word_with_top_bit_set_matches_unsigned", {}, 0xDA01, 2},
                                           PollCase{"top_bit_difference_resets", {0xDA01, 0x5A01, 0xDA01}, 0xDA01, 4},
                                           PollCase{"low_byte_difference_resets", {0xDA01, 0xDA00}, 0xDA01, 4},
                                           PollCase{"shows_from_read_3", {0x0000, 0xFFFF}, 0xDA01, 4}),
                         [](const auto &info) { return info.param.name; });

// The bounds (flash_commands.h), on the recording bus: a chip that never shows the expected value
// ends the poll after exactly the bound's reads and the operation returns; a chip that shows it
// from the bound's second-last read on still completes at the last allowed read.
struct BoundCase {
  std::string name;
  std::function<void()> operation;
  std::int64_t bound;
  u_int byte_address;  // of the watched word
  u_short expected;
  u_short busy;  // what the watched word reads as before that
};

std::ostream &operator<<(std::ostream &out, const BoundCase &c) { return out << c.name; }

class PollBound : public ::testing::TestWithParam<BoundCase> {};

TEST_P(PollBound, AChipThatNeverAnswersEndsAfterExactlyTheBoundsReads) {
  const BoundCase &c = GetParam();
  RecordingBus bus(c.busy, c.bound * 2, c.busy);
  c.operation();
  EXPECT_EQ(bus.reads(), c.bound);
  EXPECT_EQ(bus.cycles().back(), read_cycle(c.byte_address, c.busy, c.bound));
}

TEST_P(PollBound, AChipThatAnswersAtTheLastAllowedReadPasses) {
  const BoundCase &c = GetParam();
  RecordingBus bus(c.busy, c.bound - 2, c.expected);
  c.operation();
  EXPECT_EQ(bus.reads(), c.bound);
  EXPECT_EQ(bus.cycles().back(), read_cycle(c.byte_address, c.expected, 2));
}

INSTANTIATE_TEST_SUITE_P(FlashCommands, PollBound,
                         ::testing::Values(BoundCase{"program_word", [] { program_word(1, 0x1234); },
                                                     PROGRAM_WORD_MAX_READS, 0x0002, 0x1234, 0x0000},
                                           BoundCase{"chip_erase", [] { chip_erase(); }, CHIP_ERASE_MAX_READS, 0x0000,
                                                     0xFFFF, 0xFFFE}),
                         [](const auto &info) { return info.param.name; });

// One match short: the expected value shows only at the last allowed read, so the poll gives up.
TEST(ProgramWordPollBound, OneMatchShortOfTheBoundGivesUp) {
  RecordingBus bus(0x0000, PROGRAM_WORD_MAX_READS - 1, 0x1234);
  program_word(1, 0x1234);
  EXPECT_EQ(bus.reads(), PROGRAM_WORD_MAX_READS);
  EXPECT_EQ(bus.cycles().back(), read_cycle(0x0002, 0x1234, 1));
}

}  // namespace
