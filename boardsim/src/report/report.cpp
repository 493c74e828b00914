// The verdict comes from the LEDs, as a person at the board would judge them, timed by the delay
// units; a success pattern over a flash that differs from the image, or a restart that differs,
// overrules it.
#include "report/report.hpp"

#include <algorithm>

#include "support/text_format.hpp"

namespace boardsim {
namespace {

constexpr size_t differences_kept = 8;

enum Stage { start_up, leds_on, leds_off, blinking, stage_count };
const char* const stage_names[stage_count] = {"start-up and LED set-up", "LEDs on: identification, erase, programming",
                                              "LEDs off: verification", "blink pattern"};

void add(CycleCounts& to, const CycleCounts& from) {
  to.reads += from.reads;
  to.writes += from.writes;
}

Stage next_stage(Stage stage, uint32_t offset) {
  if (stage == start_up && offset == pio_sodr) return leds_on;
  if (stage == leds_on && offset == pio_codr) return leds_off;
  if (stage == leds_off && offset == pio_sodr) return blinking;
  return stage;
}

std::vector<Phase> phases_of(const RunRecord& run, std::vector<size_t>& pattern_intervals) {
  std::vector<Phase> phases(stage_count);
  for (int s = 0; s < stage_count; ++s) phases[s].name = stage_names[s];
  std::vector<bool> seen(stage_count, false);
  Stage stage = start_up;
  for (size_t i = 0; i < run.intervals.size(); ++i) {
    const LedInterval& interval = run.intervals[i];
    if (interval.opened_by) stage = next_stage(stage, interval.opened_by->offset);
    uint64_t end = i + 1 < run.intervals.size() ? run.intervals[i + 1].start : run.end_time;
    Phase& phase = phases[stage];
    if (!seen[stage]) phase.start = interval.start - run.start_time;
    seen[stage] = true;
    phase.end = end - run.start_time;
    add(phase.flash, interval.flash);
    for (const OperationCounts& row : interval.flash_by_operation) {
      OperationCounts& into = row_of(phase.flash_by_operation, row.name);
      into.calls += row.calls;
      add(into.flash, row.flash);
    }
    for (const auto& [name, hits] : interval.hits) phase.hits[name] += hits;
    phase.delay_units += interval.delay_units;
    if (stage == blinking && i + 1 < run.intervals.size()) pattern_intervals.push_back(i);
  }
  std::vector<Phase> reached;
  for (int s = 0; s < stage_count; ++s)
    if (seen[s]) reached.push_back(phases[s]);
  return reached;
}

std::vector<PatternStretch> stretches_of(const RunRecord& run, const std::vector<size_t>& indices) {
  std::vector<PatternStretch> stretches;
  for (size_t i : indices) {
    const LedInterval& interval = run.intervals[i];
    PatternStretch stretch;
    stretch.on = interval.opened_by->offset == pio_sodr;
    stretch.instructions = run.intervals[i + 1].start - interval.start;
    stretch.delay_units = interval.delay_units;
    stretches.push_back(stretch);
  }
  // Without a delay_unit symbol the lengths are measured against the shortest stretch.
  bool counted = std::any_of(stretches.begin(), stretches.end(), [](auto& s) { return s.delay_units; });
  if (!counted && !stretches.empty()) {
    uint64_t unit = std::min_element(stretches.begin(), stretches.end(), [](auto& a, auto& b) {
                      return a.instructions < b.instructions;
                    })->instructions;
    for (auto& s : stretches) s.delay_units = unit ? (s.instructions + unit / 2) / unit : 0;
  }
  return stretches;
}

std::string classify(const std::vector<PatternStretch>& stretches) {
  bool has_on = false, has_off = false, success = true, failure = true;
  for (const PatternStretch& s : stretches) {
    (s.on ? has_on : has_off) = true;
    success = success && s.delay_units == (s.on ? 2u : 1u);
    failure = failure && s.delay_units == (s.on ? 1u : 2u);
  }
  if (!has_on || !has_off) return "unrecognised";
  return success ? "success" : failure ? "failure" : "unrecognised";
}

const char* problem_outcome(Problem::Kind kind) {
  switch (kind) {
    case Problem::Kind::hang: return "hang";
    case Problem::Kind::violation: return "violation";
    case Problem::Kind::fault: return "fault";
    case Problem::Kind::incomplete: return "incomplete";
    default: return "";
  }
}

// Every outcome but the two patterns is an error of the run: exit status 2.
void set_error(Summary& s, std::string outcome, std::string diagnosis) {
  s.outcome = std::move(outcome);
  s.diagnosis = std::move(diagnosis);
  s.exit_status = 2;
}

void judge(Summary& s, const RunRecord& run) {
  if (run.problem.kind != Problem::Kind::none)
    return set_error(s, problem_outcome(run.problem.kind), run.problem.text);
  if (std::string irregular = irregular_led_write(s.pio_writes); !irregular.empty())
    return set_error(s, "unrecognised", irregular);
  if (std::string odd = odd_delay_unit(s.delay_unit_iterations); !odd.empty())
    return set_error(s, "unrecognised", odd);
  if (s.pattern != "success" && s.pattern != "failure")
    return set_error(s, s.pattern, "the LEDs blink in neither the success nor the failure pattern");
  // The one outcome the simulator exists to rule out. The reverse, the failure pattern over a
  // chip that matches, stays a failure: the program may have seen status values while verifying.
  if (s.pattern == "success" && s.image.unavailable.empty() && s.image.matching != s.image.words)
    return set_error(s, "false success",
                     "the success pattern, but the flash differs from the image: " +
                         std::to_string(s.image.matching) + "/" + std::to_string(s.image.words) +
                         " words match");
  s.outcome = s.pattern;
  s.exit_status = s.pattern == "success" ? 0 : 1;
}

void compare_runs(Summary& s, const RunRecord& first, const RunRecord& second) {
  bool same = first.fingerprint == second.fingerprint && first.bus_cycles == second.bus_cycles &&
              first.end_time - first.start_time == second.end_time - second.start_time &&
              first.pio_writes.size() == second.pio_writes.size() &&
              first.problem.kind == second.problem.kind && first.sp_at_main == second.sp_at_main;
  s.restart_repeats = same;
  std::string text = std::string(same ? "the second start repeats the first" : "the second start differs from the first") +
                     ": " + grouped(second.bus_cycles) + " bus cycles and " +
                     grouped(second.end_time - second.start_time) + " instructions, then " +
                     (second.problem.kind == Problem::Kind::none ? "the same stop" : second.problem.text) +
                     "; SP at main " + (second.sp_at_main ? hex(*second.sp_at_main, 8) : "never reached");
  s.restart_note = text;
  if (!same && s.exit_status != 2) {
    s.outcome = "restart differs";
    s.diagnosis = text;
    s.exit_status = 2;
  }
}

}  // namespace

std::string odd_delay_unit(const std::vector<uint64_t>& iterations) {
  for (size_t i = 0; i < iterations.size(); ++i)
    if (iterations[i] != delay_unit_iterations)
      return "delay unit " + std::to_string(i + 1) + " ran " + grouped(iterations[i]) + " iteration" +
             (iterations[i] == 1 ? "" : "s") + ", not " + grouped(delay_unit_iterations) +
             ", so the blink pattern is not the one the board must show";
  return "";
}

std::string irregular_led_write(const std::vector<PioWrite>& writes) {
  for (size_t i = 0; i < writes.size(); ++i) {
    uint32_t expected = i == 0 ? pio_oer : i % 2 ? pio_sodr : pio_codr;
    if (writes[i].offset != expected || writes[i].value != led_mask)
      return "PIO write " + std::to_string(i + 1) + " was " + hex(writes[i].value, 8) + " to " +
             pio_register_name(writes[i].offset) + " where " + hex(led_mask, 2) + " to " +
             pio_register_name(expected) + " was due";
  }
  return "";
}

ImageCheck compare_image(const ElfImage& elf, const FlashModel& flash,
                         const std::function<std::optional<uint32_t>(uint32_t)>& call) {
  ImageCheck check;
  const Symbol* array = elf.find("prog_array");
  const Symbol* size = elf.find("prog_array_size");
  if (!array || !size) {
    check.unavailable = "the ELF has no prog_array and prog_array_size";
    return check;
  }
  std::optional<uint32_t> words = call(size->address);
  if (!words) {
    check.unavailable = "prog_array_size did not return a count";
    return check;
  }
  auto bytes = elf.bytes_at(array->address, 2 * *words);
  if (!bytes) {
    check.unavailable = "prog_array_size gives " + std::to_string(*words) + " words, more than prog_array holds";
    return check;
  }
  check.words = *words;
  for (uint32_t i = 0; i < *words; ++i) {
    uint16_t image = static_cast<uint16_t>((*bytes)[2 * i] | (*bytes)[2 * i + 1] << 8);
    uint16_t in_flash = i < flash.words() ? flash.array_word(i) : 0;
    if (i < flash.words() && in_flash == image) {
      ++check.matching;
    } else if (check.differences.size() < differences_kept) {
      check.differences.push_back({i, in_flash, image});
    }
  }
  return check;
}

Summary summarise(const std::string& file, const RunRecord& first, const RunRecord* second, ImageCheck image) {
  Summary s;
  s.file = file;
  s.instructions = first.end_time - first.start_time;
  s.bus_cycles = first.bus_cycles;
  s.sp_at_entry = first.sp_at_entry;
  s.sp_at_main = first.sp_at_main;
  std::vector<size_t> pattern_intervals;
  s.phases = phases_of(first, pattern_intervals);
  for (PioWrite w : first.pio_writes) {
    w.time -= first.start_time;
    s.pio_writes.push_back(w);
  }
  s.stretches = stretches_of(first, pattern_intervals);
  if (!s.stretches.empty()) s.pattern = classify(s.stretches);
  s.blink_cycles = static_cast<unsigned>(std::count_if(s.stretches.begin(), s.stretches.end(), [](auto& x) { return !x.on; }));
  for (const DelayUnit& unit : first.delay_units) s.delay_unit_iterations.push_back(unit.iterations);
  // Units counted right but of the wrong length blink faster or slower than the board must.
  if (!s.pattern.empty() && !odd_delay_unit(s.delay_unit_iterations).empty()) s.pattern = "unrecognised";
  s.image = std::move(image);
  judge(s, first);
  if (second) compare_runs(s, first, *second);
  return s;
}

}  // namespace boardsim
