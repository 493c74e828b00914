// What one start of the flasher left behind: its LED intervals with the bus traffic inside
// them, the PIO writes, the delay units, and why the run stopped.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "emulator/bus.hpp"
#include "devices/pio_model.hpp"

namespace boardsim {

// PIO_SODR writes of a start: the LEDs on, then one that begins each blink cycle.
constexpr unsigned pattern_sodr = 2;  // the count at which the blink pattern has begun

struct CycleCounts {
  uint64_t reads = 0;
  uint64_t writes = 0;
};

// A row of the report under a phase: a command-layer operation (get_flash_id ... read_word) with
// the flash cycles made while it ran, its helpers' included; or, for cycles outside any
// operation, the function at the PC, with no calls.
struct OperationCounts {
  std::string name;
  uint64_t calls = 0;
  CycleCounts flash;
};

// Rows in the order the run first met them, which is the order a person follows.
using OperationRows = std::vector<OperationCounts>;

inline OperationCounts& row_of(OperationRows& rows, const std::string& name) {
  for (OperationCounts& row : rows)
    if (row.name == name) return row;
  rows.push_back({name, 0, {}});
  return rows.back();
}

// The time between two PIO writes (or from the start to the first one).
struct LedInterval {
  uint64_t start = 0;
  std::optional<PioWrite> opened_by;
  CycleCounts flash;
  OperationRows flash_by_operation;
  std::map<std::string, uint64_t> hits;  // executions of the watched symbols
  uint64_t delay_units = 0;
};

struct DelayUnit {
  uint64_t start = 0;
  uint64_t iterations = 0;
};

struct RunRecord {
  uint64_t start_time = 0;  // the clock runs on across starts
  uint32_t sp_at_entry = 0;
  std::optional<uint32_t> sp_at_main;
  std::vector<LedInterval> intervals;
  std::vector<PioWrite> pio_writes;
  std::vector<DelayUnit> delay_units;
  uint64_t end_time = 0;
  uint64_t bus_cycles = 0;
  uint64_t fingerprint = 0;  // of every bus cycle with its time, to compare two runs
  bool pattern_complete = false;
  Problem problem;
};

}  // namespace boardsim
