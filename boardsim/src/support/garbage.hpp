// The garbage a board holds at power-on, in its registers and its RAM: a xorshift sequence from
// a seed, the same for the same seed, so that a run can be repeated.
#pragma once
#include <cstdint>

namespace boardsim {

inline uint64_t next_garbage(uint64_t& state) {
  state ^= state << 13;
  state ^= state >> 7;
  state ^= state << 17;
  return state;
}

}  // namespace boardsim
