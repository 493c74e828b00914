// The outcomes of a simulated run, each with its exit status: the verdict is one of these, decided
// once from the run record.
#pragma once

namespace boardsim {

enum class Outcome {
  success,          // the success pattern over a flash that matches the image
  failure,          // the failure pattern
  hang,             // the budget ran out before the blink pattern, or the run ended with no reason
  incomplete,       // the budget ran out inside the blink pattern
  violation,        // an access the flasher must not make
  fault,            // an access where nothing answers, an exception, a core that gave up
  unrecognised,     // LEDs in neither pattern, out of order, or delay units of the wrong length
  false_success,    // the success pattern over a flash that differs from the image
  restart_differs,  // a second start that does not repeat the first
  wall_time,        // the wall-time backstop ended a run far slower than its budget allows: no verdict
  error,            // the program cannot be judged: its image count exceeds its image
};

// 0 for success, 1 for failure, 2 for every other outcome.
int exit_status(Outcome outcome);
// Success or failure: the LEDs' own verdict, as against an error.
bool is_pattern_verdict(Outcome outcome);
// "false_success", as programs read it.
const char* identifier(Outcome outcome);
// "false success", as the report's result line says it.
const char* text_name(Outcome outcome);

}  // namespace boardsim
