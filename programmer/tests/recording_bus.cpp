// The recording bus behind the host's flash bus functions.
#include "recording_bus.h"

#include <iomanip>
#include <stdexcept>
#include <utility>

// Top of a stack of live buses linked through previous_: both constructors push and the destructor
// pops, so buses must be destroyed in reverse order of construction, or newest_ could point at a
// dead one.
RecordingBus *RecordingBus::newest_ = nullptr;

std::ostream &operator<<(std::ostream &out, const Cycle &cycle) {
  return out << (cycle.kind == CycleKind::write ? "write " : "read ") << std::hex << std::setfill('0') << "0x"
             << std::setw(4) << cycle.byte_address << " data 0x" << std::setw(4) << cycle.data << std::dec << " x"
             << cycle.count;
}

RecordingBus::RecordingBus(std::vector<u_short> first, u_short afterwards)
    : first_(std::move(first)), afterwards_(afterwards), previous_(newest_) {
  newest_ = this;
}

RecordingBus::RecordingBus(u_short busy, std::int64_t busy_reads, u_short afterwards)
    : afterwards_(afterwards), busy_(busy), busy_reads_(busy_reads), previous_(newest_) {
  newest_ = this;
}

RecordingBus::~RecordingBus() { newest_ = previous_; }

void RecordingBus::none_installed() { throw std::logic_error("flash bus used with no RecordingBus installed"); }

std::int64_t RecordingBus::reads() const {
  std::int64_t total = 0;
  for (const Cycle &cycle : cycles_) {
    // A merged run counts in full: one read entry with count 5 adds 5, while writes add nothing.
    if (cycle.kind == CycleKind::read) total += cycle.count;
  }
  return total;
}

void RecordingBus::write(u_int byte_address, u_short value) {
  // count keeps its default of 1, so repeated identical writes stay separate entries.
  cycles_.push_back({CycleKind::write, byte_address, value});
}
