// SIGINT and SIGTERM while the GDB server runs: taken as a request to end it, so that boardsim
// prints the report of the run so far and exits with its status, as after a kill.
#pragma once

namespace boardsim {

class StopSignals {
 public:
  // Installs the handlers; the destructor puts back the ones before.
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // The signal that came, or 0.
  int received() const;
};

}  // namespace boardsim
