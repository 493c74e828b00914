// Turns run records into what a person or a program reads: the phases as the LEDs show them,
// the blink pattern, the flash against the image, and the exit status.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "elf/elf_image.hpp"
#include "devices/flash_model.hpp"
#include "record/run_record.hpp"

namespace boardsim {

constexpr uint32_t led_mask = 0x16;
constexpr uint64_t delay_unit_iterations = 65535;  // what every delay unit of the flasher runs

struct Phase {
  std::string name;
  uint64_t start = 0;  // from the start of the run
  uint64_t end = 0;
  CycleCounts flash;
  OperationRows flash_by_operation;
  std::map<std::string, uint64_t> hits;
  uint64_t delay_units = 0;
};

struct PatternStretch {
  bool on = false;
  uint64_t instructions = 0;
  uint64_t delay_units = 0;
};

struct WordDifference {
  uint32_t word = 0;
  uint16_t flash = 0;
  uint16_t image = 0;
};

struct ImageCheck {
  std::string unavailable;  // why the image could not be compared; empty when it was
  uint32_t words = 0;
  uint32_t matching = 0;
  std::vector<WordDifference> differences;  // the first few
};

struct Summary {
  std::string file;
  int exit_status = 2;
  std::string outcome;     // success, failure, false success, hang, incomplete, violation, fault,
                           // unrecognised, restart differs
  std::string diagnosis;   // one line on why, when the outcome is not a pattern
  uint64_t instructions = 0;
  uint64_t bus_cycles = 0;
  uint32_t sp_at_entry = 0;
  std::optional<uint32_t> sp_at_main;
  std::vector<Phase> phases;
  std::vector<PioWrite> pio_writes;  // times from the start of the run
  uint32_t pio_outputs = 0;          // lines made outputs, when the run stopped
  uint32_t pio_high = 0;             // lines driven high, when the run stopped
  std::string pattern;     // success, failure, unrecognised, or empty when none was reached
  unsigned blink_cycles = 0;
  std::vector<PatternStretch> stretches;
  std::vector<uint64_t> delay_unit_iterations;
  ImageCheck image;
  std::optional<bool> restart_repeats;
  std::string restart_note;
};

// call runs a function of the image and returns its result (prog_array_size's count).
ImageCheck compare_image(const ElfImage& elf, const FlashModel& flash,
                         const std::function<std::optional<uint32_t>(uint32_t)>& call);
// The first PIO write out of the order OER, SODR, CODR, SODR, CODR ... or not of LED_MASK; empty
// when there is none.
std::string irregular_led_write(const std::vector<PioWrite>& writes);
// Why the delay units are not all of DELAY_UNIT_ITERATIONS, naming the first odd one; empty when
// they are.
std::string odd_delay_unit(const std::vector<uint64_t>& iterations);
Summary summarise(const std::string& file, const RunRecord& first, const RunRecord* second, ImageCheck image);
void print_text(std::ostream& out, const Summary& summary);
void print_json(std::ostream& out, const Summary& summary);

}  // namespace boardsim
