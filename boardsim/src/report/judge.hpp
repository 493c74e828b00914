// The judge's findings on one start, made as the recorder records it: the first LED write out of
// order or not of the LED mask, the first delay unit of the wrong length, and whether every
// stretch of the pattern has the success shape's units, or the failure shape's. The verdict is
// decided from them and the record (report.cpp), in one place.
#pragma once
#include <cstdint>
#include <optional>

#include "events/bus.hpp"
#include "profile/flasher_profile.hpp"
#include "record/record_observer.hpp"
#include "record/run_record.hpp"

namespace boardsim {

// The first PIO write out of the order OER, SODR, CODR, SODR, CODR ... or not of the LED mask.
struct IrregularWrite {
  uint64_t index = 0;  // from 0
  PioWrite write;
  uint32_t expected_offset = 0;
};

struct OddDelayUnit {
  uint64_t index = 0;  // from 0
  uint64_t iterations = 0;
};

struct Findings {
  std::optional<IrregularWrite> irregular_write;
  std::optional<OddDelayUnit> odd_delay_unit;
  bool all_success = true;  // each on stretch of the success shape's units, each off one too
  bool all_failure = true;
};

// A start's record with what the judge found in it.
struct JudgedRun {
  RunRecord record;
  Findings findings;
};

class Judge final : public RecordObserver {
 public:
  explicit Judge(const FlasherProfile& profile) : profile_(&profile) {}
  const Findings& findings() const { return findings_; }

  void record_started() override { findings_ = {}; }
  void pio_write_recorded(uint64_t index, const PioWrite& write) override;
  void stretch_recorded(const Stretch& stretch) override;
  void delay_unit_recorded(uint64_t index, uint64_t iterations) override;

 private:
  const FlasherProfile* profile_;
  Findings findings_;
};

}  // namespace boardsim
