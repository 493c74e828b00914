// A recording flash bus for the host: keeps every bus cycle in order, answers reads from a
// script, and merges runs of identical reads so that a poll of a billion reads stays small.
#pragma once
#include <cstdint>
#include <ostream>
#include <vector>

#include "at91.h"

enum class CycleKind { write, read };

struct Cycle {
  CycleKind kind;
  u_int byte_address;
  u_short data;            // the value written, or the value the read returned
  std::int64_t count = 1;  // identical consecutive reads are one entry

  bool operator==(const Cycle &other) const {
    return kind == other.kind && byte_address == other.byte_address && data == other.data && count == other.count;
  }
};

std::ostream &operator<<(std::ostream &out, const Cycle &cycle);

// Installed for its lifetime: bus_write/bus_read go to the newest RecordingBus. The read path
// is inline so that a poll of a billion reads takes a second or two.
class RecordingBus {
 public:
  // Reads return `first` in order, then `afterwards` for ever, whatever the address.
  RecordingBus(std::vector<u_short> first, u_short afterwards);
  // A chip busy for a while: reads return `busy` `busy_reads` times, then `afterwards` for ever.
  RecordingBus(u_short busy, std::int64_t busy_reads, u_short afterwards);
  ~RecordingBus();
  RecordingBus(const RecordingBus &) = delete;
  RecordingBus &operator=(const RecordingBus &) = delete;

  // The bus in use; throws when no test has installed one.
  static RecordingBus &installed() {
    if (newest_ == nullptr) none_installed();
    return *newest_;
  }

  const std::vector<Cycle> &cycles() const { return cycles_; }
  std::int64_t reads() const;

  void write(u_int byte_address, u_short value);

  u_short read(u_int byte_address) {
    u_short value = afterwards_;
    if (next_ < first_.size()) {
      value = first_[next_++];
    } else if (busy_reads_ > 0) {
      --busy_reads_;
      value = busy_;
    }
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

 private:
  [[noreturn]] static void none_installed();
  static RecordingBus *newest_;
  std::vector<u_short> first_;
  u_short afterwards_;
  u_short busy_ = 0;
  std::int64_t busy_reads_ = 0;
  std::size_t next_ = 0;
  std::vector<Cycle> cycles_;
  RecordingBus *previous_;
};
