// The three LED lines as a value change dump that GTKWave opens; one time unit is one
// instruction executed.
#pragma once
#include <cstdint>
#include <ostream>
#include <vector>

#include "devices/pio_model.hpp"

namespace boardsim {

void write_vcd(std::ostream& out, const std::vector<PioWrite>& writes, uint64_t end_time);

}  // namespace boardsim
