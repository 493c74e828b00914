// What the remote_bitbang server drives: the port's pins and reset lines, and the board's run
// between the client's bytes. The board's adapter implements it; the server owns the wire.
#pragma once
#include <functional>

namespace boardsim::jtag {

class JtagTarget {
 public:
  virtual ~JtagTarget() = default;
  virtual void write_pins(bool tck, bool tms, bool tdi) = 0;
  virtual bool tdo() const = 0;
  // true: asserted.
  virtual void reset_lines(bool trst, bool srst) = 0;
  // Whether the core has program to run while no byte waits.
  virtual bool wants_to_run() const = 0;
  // Runs the board in slices of emulated time; between them keep_going() serves the client
  // and says whether to go on. Returns at a stop of the core's own or when keep_going() says no.
  virtual void run(const std::function<bool()>& keep_going) = 0;
};

}  // namespace boardsim::jtag
