// What a boot made of the board: the writes to the external bus interface, the map it left, and
// how the boot ended. Plain values, for the report.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace boardsim {

struct EbiWrite {
  uint32_t offset = 0;  // from the EBI's base: the register
  uint32_t value = 0;
  uint64_t time = 0;  // instructions from the boot's start
  uint32_t pc = 0;
};

struct BootEnd {
  // loop: settled in a loop that changes nothing; fault: the core or a device could not go on;
  // running: still going when the budget (or the asked board time) ran out.
  enum class Kind { loop, fault, running };
  Kind kind = Kind::running;
  uint32_t pc = 0;   // the loop's instruction, the faulting one, or the next to run
  std::string text;  // the fault, or a plain word on the loop (an erased flash); empty when none
};

// The board's map as a program or a boot found it or left it.
struct MapState {
  bool remapped = false;
  uint32_t ram_base = 0;
  std::optional<uint32_t> flash_base;  // none: the flash answers nowhere
};

constexpr size_t kept_ebi_writes = 64;

struct BootRecord {
  std::vector<EbiWrite> ebi_writes;  // the first kept_ebi_writes
  uint64_t ebi_writes_total = 0;
  MapState map;  // when the boot ended
  BootEnd end;
  uint64_t instructions = 0;  // before the end; for a loop, before its first pass that changed nothing
  uint64_t cycles = 0;        // board time of the same
  uint64_t budget = 0;        // the instructions it was given
};

}  // namespace boardsim
