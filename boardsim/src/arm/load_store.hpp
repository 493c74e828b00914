// Where the load and store instructions of the loaded code are, so a code hook can sit on
// them alone and name the instruction behind every device access.
#pragma once
#include <cstdint>
#include <vector>

#include "elf/elf_image.hpp"

namespace boardsim {

struct AddressRange {
  uint32_t first, last;  // addresses of the first and the last instruction, inclusive
};

std::vector<AddressRange> load_store_ranges(const ElfImage& elf);
// Every loop the code's backward branches make: from the target (its head) to the branch.
std::vector<AddressRange> loop_ranges(const ElfImage& elf);

}  // namespace boardsim
