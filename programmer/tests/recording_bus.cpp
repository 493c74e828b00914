// The recording bus and the two bus functions the command layer calls on the host.
#include "recording_bus.h"

#include <iomanip>
#include <stdexcept>
#include <utility>

#include "flash_bus.h"

namespace {
RecordingBus *&installed_bus() {
  static RecordingBus *bus = nullptr;
  return bus;
}

RecordingBus &current_bus() {
  RecordingBus *bus = installed_bus();
  if (bus == nullptr) throw std::logic_error("flash bus used with no RecordingBus installed");
  return *bus;
}
}  // namespace

std::ostream &operator<<(std::ostream &out, const Cycle &cycle) {
  return out << (cycle.kind == CycleKind::write ? "write " : "read ") << std::hex
             << std::setfill('0') << "0x" << std::setw(4) << cycle.byte_address << " data 0x"
             << std::setw(4) << cycle.data << std::dec << " x" << cycle.count;
}

RecordingBus::RecordingBus(std::vector<u_short> first, u_short afterwards)
    : first_(std::move(first)), afterwards_(afterwards), previous_(installed_bus()) {
  installed_bus() = this;
}

RecordingBus::~RecordingBus() { installed_bus() = previous_; }

std::int64_t RecordingBus::reads() const {
  std::int64_t total = 0;
  for (const Cycle &cycle : cycles_) {
    if (cycle.kind == CycleKind::read) total += cycle.count;
  }
  return total;
}

void RecordingBus::write(u_int byte_address, u_short value) {
  cycles_.push_back({CycleKind::write, byte_address, value});
}

u_short RecordingBus::read(u_int byte_address) {
  u_short value = next_ < first_.size() ? first_[next_++] : afterwards_;
  if (!cycles_.empty()) {
    Cycle &last = cycles_.back();
    if (last.kind == CycleKind::read && last.byte_address == byte_address && last.data == value) {
      ++last.count;
      return value;
    }
  }
  cycles_.push_back({CycleKind::read, byte_address, value});
  return value;
}

void bus_write(u_int byte_address, u_short value) { current_bus().write(byte_address, value); }

u_short bus_read(u_int byte_address) { return current_bus().read(byte_address); }
