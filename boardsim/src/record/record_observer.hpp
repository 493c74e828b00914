// What the recorder tells a judge as it records: every LED write, every closed stretch of the
// pattern and every delay unit, in order. The record keeps only the ends of those lists, so a
// judge that must see them all is told as they come.
#pragma once
#include <cstdint>

#include "events/bus.hpp"
#include "record/run_record.hpp"

namespace boardsim {

class RecordObserver {
 public:
  virtual ~RecordObserver() = default;
  virtual void record_started() = 0;                                           // a new start: nothing recorded yet
  virtual void pio_write_recorded(uint64_t index, const PioWrite& write) = 0;  // index from 0
  virtual void stretch_recorded(const Stretch& stretch) = 0;
  virtual void delay_unit_recorded(uint64_t index, uint64_t iterations) = 0;
};

}  // namespace boardsim
