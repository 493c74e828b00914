// A function of the image called on a board of its own: a fresh emulator with the ELF loaded and
// nothing run, so that the run's RAM, devices and clock are neither read nor changed by the call,
// and a debugger's changes to the RAM do not change its result.
#pragma once
#include <cstdint>
#include <optional>

#include "elf/elf_image.hpp"
#include "emulator/emulator.hpp"

namespace boardsim {

// Calls the function at address, which takes nothing, with the stack at stack_top, and returns
// its r0; nullopt when it touches a device, faults, or does not return within some thousands of
// instructions.
std::optional<uint32_t> reference_call(const ElfImage& elf, const Board& board, uint32_t address, uint32_t stack_top);

}  // namespace boardsim
