// The external bus inserts the same wait states on every access, sequential or not, so a
// region's cost per cycle does not depend on whether the cycle is N or S.
#include "timing/bus_timing.hpp"

namespace boardsim::timing {
namespace {

unsigned bus_bytes(Region region) { return region == Region::flash ? flash_bus_bytes : core_bus_bytes; }

unsigned wait_states(const BusTiming& timing, Region region) {
  switch (region) {
    case Region::on_chip_ram:
      return 0;
    case Region::flash:
      return timing.flash_wait_states;
    case Region::peripheral:
      return timing.peripheral_wait_states;
  }
  return 0;
}

}  // namespace

BusTiming bus_timing(const BoardMap& map) { return {map.flash().wait_states, map.pio().wait_states}; }

unsigned access_clocks(const BusTiming& timing, Region region, unsigned bytes) {
  unsigned width = bus_bytes(region);
  unsigned transfers = bytes > width ? (bytes + width - 1) / width : 1;
  return transfers * (1 + wait_states(timing, region));
}

unsigned extra_clocks_beyond_ram(const BusTiming& timing, Region region, unsigned bytes) {
  return access_clocks(timing, region, bytes) - access_clocks(timing, Region::on_chip_ram, bytes);
}

uint64_t instruction_clocks(const InstructionCost& cost, const BusTiming& timing, Region code_region,
                            Region data_region) {
  return uint64_t{cost.fetches.count()} * access_clocks(timing, code_region, 4) +
         uint64_t{cost.data.count()} * access_clocks(timing, data_region, cost.data_bytes) + cost.internal;
}

}  // namespace boardsim::timing
