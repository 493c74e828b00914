// The address space Unicorn takes for its translated code: reserved in one piece when the core
// is first used, and fatal to the whole process (an exit of its own) when it cannot be had.
#pragma once
#include <cstdint>

namespace boardsim {

// What Unicorn 2 reserves on a 64-bit host for the code it translates.
constexpr uint64_t translation_buffer_bytes = uint64_t{1} << 30;

// Throws std::runtime_error, saying why in one line, when the process cannot map that much
// (an address-space limit such as ulimit -v, or no memory to commit): checked before the core
// is opened, so the failure is the simulator's error and not Unicorn's exit.
void check_translation_buffer_fits();

}  // namespace boardsim
