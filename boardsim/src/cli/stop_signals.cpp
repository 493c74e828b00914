// The handlers only note the signal: the server looks at it between its waits and slices.
#include "cli/stop_signals.hpp"

#include <csignal>

namespace boardsim {
namespace {
// A signal handler has nowhere else to put what it saw.
volatile std::sig_atomic_t received_signal = 0;
struct sigaction previous_int, previous_term;

void note(int signal) { received_signal = signal; }
}  // namespace

StopSignals::StopSignals() {
  received_signal = 0;
  struct sigaction action {};
  action.sa_handler = note;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, &previous_int);
  sigaction(SIGTERM, &action, &previous_term);
}

StopSignals::~StopSignals() {
  sigaction(SIGINT, &previous_int, nullptr);
  sigaction(SIGTERM, &previous_term, nullptr);
}

int StopSignals::received() const { return received_signal; }

}  // namespace boardsim
