// Test fixtures for the timing tests, made by the board's own binutils: ARM source assembled to
// its code words, and the loaded words and symbols of a built ELF.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace timing_test {

// The value of a required environment variable; throws naming it when it is unset.
std::string required_environment(const char* name);

// The words of the .text section of source, assembled for the ARM7TDMI in ARM state.
std::vector<uint32_t> assemble(const std::string& source);

// The one loadable segment of an ELF as words, from its first address.
struct LoadedCode {
  uint32_t address = 0;
  std::vector<uint32_t> words;
  uint32_t word_at(uint32_t address) const;
};
LoadedCode loaded_code(const std::string& elf);

// Symbol name -> address, from nm.
std::map<std::string, uint32_t> symbols(const std::string& elf);

}  // namespace timing_test
