// The three LED lines as a value change dump that GTKWave opens; one time unit is one
// instruction executed.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "pio_model.hpp"

namespace boardsim {

// Throws std::runtime_error when the file cannot be written.
void write_vcd(const std::string& path, const std::vector<PioWrite>& writes, uint64_t end_time);

}  // namespace boardsim
