// What the cycle model needs to know of an ARM (ARMv4T, ARM state) instruction word: its class
// and the few fields its cost depends on. Pure functions over the word, nothing else.
#pragma once
#include <cstdint>

namespace boardsim::timing {

enum class InstructionClass {
  data_processing,     // incl. MOV, CMP and the like
  psr_transfer,        // MRS, MSR
  multiply,            // MUL, MLA
  multiply_long,       // UMULL, UMLAL, SMULL, SMLAL
  single_transfer,     // LDR, STR, LDRB, STRB
  halfword_transfer,   // LDRH, STRH, LDRSB, LDRSH
  block_transfer,      // LDM, STM
  swap,                // SWP, SWPB
  branch,              // B, BL
  branch_exchange,     // BX
  software_interrupt,  // SWI
  coprocessor,         // CDP, MCR, MRC, LDC, STC: the board has no coprocessor, so they trap
  undefined,           // the undefined space, and encodings of later architectures (CLZ, BLX...)
};

constexpr unsigned pc_register = 15;
constexpr unsigned always_condition = 0xE;

constexpr unsigned condition_field(uint32_t w) { return w >> 28; }
constexpr unsigned rd_field(uint32_t w) { return (w >> 12) & 0xF; }
constexpr unsigned rn_field(uint32_t w) { return (w >> 16) & 0xF; }
constexpr unsigned rs_field(uint32_t w) { return (w >> 8) & 0xF; }
constexpr unsigned data_opcode(uint32_t w) { return (w >> 21) & 0xF; }
constexpr bool sets_flags(uint32_t w) { return (w >> 20) & 1; }
constexpr bool has_immediate_operand(uint32_t w) { return (w >> 25) & 1; }

constexpr InstructionClass classify(uint32_t w) {
  using C = InstructionClass;
  if (condition_field(w) == 0xF) return C::undefined;  // ARMv5 reuses it; ARMv4 leaves it undefined
  switch ((w >> 25) & 7) {
    case 0: {
      if ((w & 0x0FFFFFF0) == 0x012FFF10) return C::branch_exchange;
      if ((w & 0x0FC000F0) == 0x00000090) return C::multiply;
      if ((w & 0x0F8000F0) == 0x00800090) return C::multiply_long;
      if ((w & 0x0FB00FF0) == 0x01000090) return C::swap;
      if ((w & 0x90) == 0x90) return (w & 0x60) ? C::halfword_transfer : C::undefined;
      bool test_opcode = data_opcode(w) >= 8 && data_opcode(w) <= 11;
      if (!test_opcode || sets_flags(w)) return C::data_processing;
      if ((w & 0x0FBF0FFF) == 0x010F0000) return C::psr_transfer;  // MRS
      if ((w & 0x0FB0FFF0) == 0x0120F000) return C::psr_transfer;  // MSR from a register
      return C::undefined;                                         // CLZ, BKPT, QADD...
    }
    case 1: {
      bool test_opcode = data_opcode(w) >= 8 && data_opcode(w) <= 11;
      if (!test_opcode || sets_flags(w)) return C::data_processing;
      return (w & 0x0FB0F000) == 0x0320F000 ? C::psr_transfer : C::undefined;  // MSR immediate
    }
    case 2: return C::single_transfer;
    case 3: return (w & 0x10) ? C::undefined : C::single_transfer;
    case 4: return C::block_transfer;
    case 5: return C::branch;
    case 6: return C::coprocessor;
    default: return (w & 0x01000000) ? C::software_interrupt : C::coprocessor;
  }
}

// Data processing: the opcodes TST, TEQ, CMP and CMN set flags only.
constexpr bool writes_destination(uint32_t w) { return !(data_opcode(w) >= 8 && data_opcode(w) <= 11); }

// A shift by the amount in a register costs an internal cycle of its own.
constexpr bool register_specified_shift(uint32_t w) { return !has_immediate_operand(w) && ((w >> 4) & 1); }

constexpr bool is_load(uint32_t w) { return (w >> 20) & 1; }  // transfers' L bit

constexpr unsigned register_list_count(uint32_t w) {
  unsigned n = 0;
  for (uint32_t list = w & 0xFFFF; list; list &= list - 1) ++n;
  return n;
}

// Whether an instruction that executes writes the PC, that is, branches.
constexpr bool writes_pc(uint32_t w) {
  switch (classify(w)) {
    case InstructionClass::data_processing: return writes_destination(w) && rd_field(w) == pc_register;
    case InstructionClass::single_transfer:
    case InstructionClass::halfword_transfer: return is_load(w) && rd_field(w) == pc_register;
    case InstructionClass::block_transfer: return is_load(w) && ((w >> 15) & 1);
    case InstructionClass::branch:
    case InstructionClass::branch_exchange:
    case InstructionClass::software_interrupt:
    case InstructionClass::coprocessor:
    case InstructionClass::undefined: return true;
    default: return false;
  }
}

// Byte transfers: LDRB, STRB, SWPB. Halfword transfers move two bytes, or one for LDRSB.
constexpr unsigned transfer_bytes(uint32_t w) {
  switch (classify(w)) {
    case InstructionClass::single_transfer:
    case InstructionClass::swap: return ((w >> 22) & 1) ? 1 : 4;
    case InstructionClass::halfword_transfer: return ((w >> 5) & 3) == 2 ? 1 : 2;
    default: return 4;
  }
}

// Data processing with an immediate operand: its value, the byte rotated right by twice the
// rotate field.
constexpr uint32_t immediate_operand(uint32_t w) {
  uint32_t value = w & 0xFF, rotate = 2 * ((w >> 8) & 0xF);
  return rotate ? (value >> rotate) | (value << (32 - rotate)) : value;
}

// B and BL: the target, from the sign-extended word offset and the PC two instructions ahead.
constexpr bool branch_links(uint32_t w) { return (w >> 24) & 1; }
constexpr uint32_t branch_target(uint32_t address, uint32_t w) {
  uint32_t offset = (w & 0x00FFFFFF) << 2;
  if (offset & 0x02000000) offset |= 0xFC000000;
  return address + 8 + offset;
}

// Long multiplies: bit 22 set for the signed ones, bit 21 for those that accumulate.
constexpr bool multiply_is_signed(uint32_t w) { return (w >> 22) & 1; }
constexpr bool multiply_accumulates(uint32_t w) { return (w >> 21) & 1; }

}  // namespace boardsim::timing
