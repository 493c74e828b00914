// Every bus cycle as a line of text, as the emulator sends them: time, R or W, address, value,
// and the function at the PC as the rest of the line.
#pragma once
#include <cstdio>
#include <string>

#include "elf/elf_image.hpp"
#include "emulator/events.hpp"

namespace boardsim {

class TraceWriter final : public EmulatorObserver {
 public:
  TraceWriter(FILE* file, const ElfImage& elf) : file_(file), elf_(elf) {}
  void bus_cycle(const BusCycle& cycle) override;

 private:
  FILE* file_;
  const ElfImage& elf_;
  uint32_t last_pc_ = no_pc;
  std::string last_function_;
};

}  // namespace boardsim
