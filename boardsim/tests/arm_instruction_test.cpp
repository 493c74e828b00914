// The ARM decoder on words the cross assembler gives for each instruction class (the assembly is
// beside each word), with the fields a cycle model and the code analyses read.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "arm/counted_loop.hpp"
#include "arm/data_access.hpp"
#include "arm/instruction.hpp"

namespace {

using boardsim::arm::decode;
using boardsim::arm::Kind;

struct Row {
  uint32_t word;
  const char* assembly;
  Kind kind;
  bool memory;  // accesses_memory()
  bool writes_pc;
  unsigned writes;  // a register it writes (other than PC), or 16 for none checked
};

TEST(ArmInstruction, EveryClass) {
  const std::vector<Row> rows = {
      {0xe0821003, "add r1, r2, r3", Kind::data_processing, false, false, 1},
      {0xe2900001, "adds r0, r0, #1", Kind::data_processing, false, false, 0},
      {0xe1a04615, "mov r4, r5, lsl r6", Kind::data_processing, false, false, 4},
      {0xe1500001, "cmp r0, r1", Kind::data_processing, false, false, 16},
      {0xe1a0f00e, "mov pc, lr", Kind::data_processing, false, true, 16},
      {0x12433001, "subne r3, r3, #1", Kind::data_processing, false, false, 3},
      {0xe10f0000, "mrs r0, cpsr", Kind::psr_transfer, false, false, 0},
      {0xe321f0d3, "msr cpsr_c, #0xd3", Kind::psr_transfer, false, false, 16},
      {0xe0010392, "mul r1, r2, r3", Kind::multiply, false, false, 1},
      {0xe0214392, "mla r1, r2, r3, r4", Kind::multiply, false, false, 1},
      {0xe0821493, "umull r1, r2, r3, r4", Kind::multiply_long, false, false, 2},
      {0xe0e21493, "smlal r1, r2, r3, r4", Kind::multiply_long, false, false, 1},
      {0xe5910004, "ldr r0, [r1, #4]", Kind::single_transfer, true, false, 0},
      {0xe4810004, "str r0, [r1], #4", Kind::single_transfer, true, false, 1},
      {0xe7d10002, "ldrb r0, [r1, r2]", Kind::single_transfer, true, false, 0},
      {0xe59f0008, "ldr r0, [pc, #8]", Kind::single_transfer, true, false, 0},
      {0xe49df004, "ldr pc, [sp], #4", Kind::single_transfer, true, true, 13},
      {0xe1d100b2, "ldrh r0, [r1, #2]", Kind::halfword_transfer, true, false, 0},
      {0xe16100b2, "strh r0, [r1, #-2]!", Kind::halfword_transfer, true, false, 1},
      {0xe1d100d0, "ldrsb r0, [r1]", Kind::halfword_transfer, true, false, 0},
      {0xe19100f2, "ldrsh r0, [r1, r2]", Kind::halfword_transfer, true, false, 0},
      {0xe8bd8030, "ldmia sp!, {r4, r5, pc}", Kind::block_transfer, true, true, 5},
      {0xe92d4ff0, "stmdb sp!, {r4-r11, lr}", Kind::block_transfer, true, false, 13},
      {0xe1020091, "swp r0, r1, [r2]", Kind::swap, true, false, 0},
      {0xe1420091, "swpb r0, r1, [r2]", Kind::swap, true, false, 0},
      {0xeafffffe, "b .", Kind::branch, false, true, 16},
      {0xeb000002, "bl .+16", Kind::branch, false, true, 14},
      {0xe12fff1e, "bx lr", Kind::branch_exchange, false, true, 16},
      {0xef000010, "swi 0x10", Kind::software_interrupt, false, true, 14},
      {0xee010f10, "mcr p15, 0, r0, c1, c0, 0", Kind::coprocessor, false, false, 16},
      {0xee110f10, "mrc p15, 0, r0, c1, c0, 0", Kind::coprocessor, false, false, 0},
      {0xe7f000f0, "the undefined space", Kind::undefined, false, true, 16},
      {0xfa000000, "condition 0xF (BLX on ARMv5)", Kind::undefined, false, true, 16},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.assembly);
    auto i = decode(row.word);
    EXPECT_EQ(i.kind, row.kind);
    EXPECT_EQ(i.accesses_memory(), row.memory);
    EXPECT_EQ(i.writes_pc(), row.writes_pc);
    if (row.writes != 16) {
      EXPECT_TRUE(i.writes_register(row.writes));
    }
  }
}

TEST(ArmInstruction, Fields) {
  auto shift = decode(0xe1a04615);  // mov r4, r5, lsl r6
  EXPECT_TRUE(shift.register_shift);
  EXPECT_EQ(shift.rs, 6u);
  EXPECT_FALSE(decode(0xe0821003).register_shift);
  auto adds = decode(0xe2900001);  // adds r0, r0, #1
  EXPECT_TRUE(adds.immediate && adds.sets_flags);
  EXPECT_EQ(adds.op, boardsim::arm::DataOp::ADD);
  EXPECT_EQ(adds.immediate_value(), 1u);
  EXPECT_EQ(decode(0xe321f0d3).immediate_value(), 0xd3u);
  EXPECT_EQ(decode(0xe3a00102).immediate_value(), 0x80000000u);  // mov r0, #0x80000000
  EXPECT_TRUE(decode(0x12433001).conditional());
  EXPECT_EQ(decode(0x12433001).condition, 1u);  // NE
  EXPECT_TRUE(decode(0xe1500001).compares_only());
  auto mla = decode(0xe0214392);
  EXPECT_TRUE(mla.accumulate);
  EXPECT_EQ(mla.rd, 1u);
  EXPECT_FALSE(decode(0xe0010392).accumulate);
  auto pop = decode(0xe8bd8030);
  EXPECT_TRUE(pop.load && pop.writeback);
  EXPECT_EQ(pop.transfer_count(), 3u);
  EXPECT_EQ(decode(0xe92d4ff0).transfer_count(), 9u);
  EXPECT_TRUE(decode(0xe59f0008).is_literal_load());
  EXPECT_FALSE(decode(0xe5910004).is_literal_load());
  EXPECT_TRUE(decode(0xe1420091).byte);
  auto strh = decode(0xe16100b2);
  EXPECT_TRUE(strh.halfword && !strh.load && strh.pre_index && strh.writeback && !strh.up);
  EXPECT_TRUE(decode(0xe1d100d0).signed_load);
  EXPECT_EQ(decode(0xeafffffe).branch_target(0x300064), 0x300064u);
  EXPECT_EQ(decode(0xeb000002).branch_target(0x68), 0x78u);
  EXPECT_TRUE(decode(0xeb000002).link);
  EXPECT_EQ(decode(0xdafffffc).branch_target(0x300288), 0x300280u);  // ble back
}

// Each condition on flags (N Z C V) where it holds and where it does not, by the ARM's table.
TEST(ArmInstruction, ConditionsFollowTheFlags) {
  using boardsim::arm::condition_passes;
  constexpr uint32_t N = 1u << 31, Z = 1u << 30, C = 1u << 29, V = 1u << 28;
  struct Row {
    unsigned condition;
    uint32_t passes, fails;
  };
  const Row rows[] = {
      {0x0, Z, 0},
      {0x1, 0, Z},
      {0x2, C, 0},
      {0x3, 0, C},
      {0x4, N, 0},
      {0x5, 0, N},
      {0x6, V, 0},
      {0x7, 0, V},
      {0x8, C, C | Z},
      {0x9, C | Z, C},
      {0xA, N | V, N},
      {0xB, V, N | V},
      {0xC, N | V, Z | N | V},
      {0xD, Z, N | V},
      {0xE, N | Z | C | V, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.condition);
    EXPECT_TRUE(condition_passes(row.condition, row.passes));
    if (row.condition != 0xE) {
      EXPECT_FALSE(condition_passes(row.condition, row.fails));
    }
  }
}

// What may change the flags a later condition reads: S bits, MSR, an LDM restoring the CPSR.
TEST(ArmInstruction, WhatMayWriteTheFlags) {
  const std::vector<std::pair<uint32_t, bool>> rows = {
      {0xE1500000, true},   // cmp r0, r0
      {0xE0922001, true},   // adds r2, r2, r1
      {0xE0822001, false},  // add r2, r2, r1
      {0xE0100291, true},   // muls r0, r1, r2
      {0xE0000291, false},  // mul r0, r1, r2
      {0xE129F000, true},   // msr cpsr_fc, r0
      {0xE10F0000, false},  // mrs r0, cpsr
      {0xE8FD8000, true},   // ldm sp!, {pc}^
      {0xE8BD8000, false},  // ldm sp!, {pc}
      {0x05921000, false},  // ldreq r1, [r2]
      {0x0AFFFFFF, false},  // beq to the next address
  };
  for (const auto& [word, writes] : rows) {
    SCOPED_TRACE(word);
    EXPECT_EQ(decode(word).may_write_flags(), writes);
  }
}

// A pass of a counted loop foreseen from its counter and limit at the head, against a count made
// by stepping the counter one iteration at a time, near the ends of both orders.
namespace pass {

using boardsim::CountedLoop;
using boardsim::LoopExit;

bool goes_round(unsigned condition, uint32_t a, uint32_t b) {
  uint32_t r = a - b;
  uint32_t flags =
      (r >> 31) << 31 | uint32_t{r == 0} << 30 | uint32_t{a >= b} << 29 | (((a ^ b) & (a ^ r)) >> 31) << 28;
  return boardsim::arm::condition_passes(condition, flags);
}

// nullopt past `most` iterations.
std::optional<uint64_t> stepped(const CountedLoop& loop, uint32_t counter, uint32_t limit, uint64_t most) {
  const LoopExit& exit = *loop.exit;
  uint32_t bound = exit.limit_register ? limit : exit.limit_immediate;
  for (uint64_t n = 1; n <= most; ++n) {
    uint32_t compared = exit.before_step ? counter : counter + static_cast<uint32_t>(loop.step);
    counter += static_cast<uint32_t>(loop.step);
    if (!goes_round(exit.condition, compared, bound)) return n;
  }
  return std::nullopt;
}

TEST(PassIterations, AsSteppingOneAtATimeCounts) {
  constexpr uint64_t most = 1000;
  const uint32_t values[] = {0, 1, 2, 10, 500, 0x7FFFFFFE, 0x7FFFFFFF, 0x80000000, 0x80000001, 0xFFFFFFFE, 0xFFFFFFFF};
  for (unsigned condition : {0x0u, 0x1u, 0x2u, 0x3u, 0x8u, 0x9u, 0xAu, 0xBu, 0xCu, 0xDu})
    for (int step : {1, -1})
      for (bool before : {false, true})
        for (uint32_t limit : values)
          for (uint32_t delta : {0u, 1u, 2u, 5u, 300u, 999u, 1000u, 1001u}) {
            for (uint32_t counter : {limit - delta, limit + delta}) {
              CountedLoop loop;
              loop.step = step;
              loop.exit = LoopExit{condition, before, 1, 0};
              std::optional<uint64_t> foreseen = boardsim::pass_iterations(loop, counter, limit);
              std::optional<uint64_t> counted = stepped(loop, counter, limit, most);
              SCOPED_TRACE(testing::Message() << "condition " << condition << " step " << step << " before " << before
                                              << " counter " << counter << " limit " << limit);
              if (counted) {
                EXPECT_EQ(foreseen, counted);
              } else {
                EXPECT_TRUE(!foreseen || *foreseen > most);
              }
            }
          }
}

}  // namespace pass

}  // namespace
