// One table of the outcomes' names and statuses, so no outcome is named or numbered twice.
#include "report/outcome.hpp"

namespace boardsim {
namespace {

// Gives an outcome its identifier, its wording and its exit status from one constant row per
// enumerator. The lookups all go through row(); only the pattern-verdict test compares enumerators
// directly.
struct OutcomeRow {
  const char* identifier;
  const char* text;
  int exit_status;
};

const OutcomeRow& row(Outcome outcome) {
  static const OutcomeRow rows[] = {
      {"success", "success", 0},
      {"failure", "failure", 1},
      {"hang", "hang", 2},
      {"incomplete", "incomplete", 2},
      {"violation", "violation", 2},
      {"fault", "fault", 2},
      {"unrecognised", "unrecognised", 2},
      {"false_success", "false success", 2},
      {"restart_differs", "restart differs", 2},
      {"wall_time", "wall time", 2},
      {"error", "error", 2},
  };
  // The enumerator's value is the index, so the rows must keep the order of Outcome: false_success
  // is 7 and reads the eighth row.
  return rows[static_cast<int>(outcome)];
}

}  // namespace

int exit_status(Outcome outcome) { return row(outcome).exit_status; }
bool is_pattern_verdict(Outcome outcome) { return outcome == Outcome::success || outcome == Outcome::failure; }
const char* identifier(Outcome outcome) { return row(outcome).identifier; }
const char* text_name(Outcome outcome) { return row(outcome).text; }

}  // namespace boardsim
