// The counts follow the ARM7TDMI's instruction cycle timings. The attribution of each S and N
// to a fetch or a data transfer is what lets a transfer to flash pay the flash's wait states:
// a transfer's first cycle is N (a new address), the rest of an LDM or STM run sequential; a
// taken branch fetches its target N, then two S to refill the pipeline.
#include "timing/cycle_model.hpp"

#include "timing/instruction_class.hpp"

namespace boardsim::timing {
namespace {

constexpr InstructionCost fetch_only(unsigned nonsequential, unsigned sequential, unsigned internal) {
  InstructionCost cost;
  cost.fetches = {nonsequential, sequential};
  cost.internal = internal;
  return cost;
}

// A branch, or any instruction that writes the PC, refills the pipeline: N at the target, 2S.
void add_pipeline_refill(InstructionCost& cost) {
  cost.fetches.nonsequential += 1;
  cost.fetches.sequential += 1;
}

InstructionCost data_processing(uint32_t w) {
  InstructionCost cost = fetch_only(0, 1, register_specified_shift(w) ? 1 : 0);  // 1S (+1I)
  if (writes_destination(w) && rd_field(w) == pc_register) add_pipeline_refill(cost);  // 2S+1N
  return cost;
}

InstructionCost multiply(uint32_t w, bool long_multiply, const RegisterReader& registers) {
  unsigned m = 4;
  bool sign_extends = !long_multiply || multiply_is_signed(w);
  if (registers) m = multiplier_cycles(registers(rs_field(w)), sign_extends);
  // MUL 1S+mI, MLA 1S+(m+1)I; the long ones one I more.
  return fetch_only(0, 1, m + (multiply_accumulates(w) ? 1 : 0) + (long_multiply ? 1 : 0));
}

InstructionCost single_transfer(uint32_t w) {
  InstructionCost cost;
  cost.data = {1, 0};
  cost.data_bytes = transfer_bytes(w);
  if (!is_load(w)) {
    cost.fetches = {1, 0};  // STR 2N: the next fetch follows the data write, so it is N too
    return cost;
  }
  cost.fetches = {0, 1};  // LDR 1S+1N+1I: fetch S, data N, I to write the register
  cost.internal = 1;
  if (rd_field(w) == pc_register) add_pipeline_refill(cost);  // 2S+2N+1I
  return cost;
}

InstructionCost block_transfer(uint32_t w) {
  // An empty list moves the PC alone on this core.
  unsigned n = register_list_count(w) ? register_list_count(w) : 1;
  bool pc_in_list = ((w >> 15) & 1) || register_list_count(w) == 0;
  InstructionCost cost;
  cost.data = {1, n - 1};
  if (is_load(w)) {
    cost.fetches = {0, 1};  // LDM nS+1N+1I
    cost.internal = 1;
    if (pc_in_list) add_pipeline_refill(cost);  // (n+1)S+2N+1I
    return cost;
  }
  cost.fetches = {1, 0};  // STM (n-1)S+2N
  return cost;
}

InstructionCost swap(uint32_t w) {
  InstructionCost cost = fetch_only(0, 1, 1);  // SWP 1S+2N+1I: a read and a write, both N
  cost.data = {2, 0};
  cost.data_bytes = transfer_bytes(w);
  return cost;
}

}  // namespace

unsigned multiplier_cycles(uint32_t multiplier, bool sign_extends) {
  for (unsigned m = 1; m < 4; ++m) {
    uint32_t upper = multiplier >> (8 * m);
    uint32_t all_ones = 0xFFFFFFFFu >> (8 * m);
    if (upper == 0 || (sign_extends && upper == all_ones)) return m;
  }
  return 4;
}

InstructionCost instruction_cost(uint32_t w, bool condition_passes, const RegisterReader& registers) {
  if (!condition_passes) return fetch_only(0, 1, 0);  // 1S: fetched, not executed
  switch (classify(w)) {
    case InstructionClass::data_processing: return data_processing(w);
    case InstructionClass::psr_transfer: return fetch_only(0, 1, 0);
    case InstructionClass::multiply: return multiply(w, false, registers);
    case InstructionClass::multiply_long: return multiply(w, true, registers);
    case InstructionClass::single_transfer:
    case InstructionClass::halfword_transfer: return single_transfer(w);
    case InstructionClass::block_transfer: return block_transfer(w);
    case InstructionClass::swap: return swap(w);
    case InstructionClass::branch:
    case InstructionClass::branch_exchange:
    case InstructionClass::software_interrupt: return fetch_only(1, 2, 0);  // 2S+1N
    case InstructionClass::coprocessor:
    case InstructionClass::undefined: return fetch_only(1, 2, 1);  // 2S+1N+1I, the trap
  }
  return fetch_only(1, 2, 1);
}

bool cost_depends_on_registers(uint32_t w) {
  InstructionClass c = classify(w);
  return c == InstructionClass::multiply || c == InstructionClass::multiply_long;
}

}  // namespace boardsim::timing
