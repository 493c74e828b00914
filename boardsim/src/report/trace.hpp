// Every bus cycle as a line of text, as the emulator sends them: time, R or W, address, value,
// and the function at the PC as the rest of the line.
#pragma once
#include <cstdio>

#include "elf/elf_image.hpp"
#include "elf/function_at_pc.hpp"
#include "events/events.hpp"

namespace boardsim {

class TraceWriter final : public EmulatorObserver {
 public:
  TraceWriter(FILE* file, const ElfImage& elf) : file_(file), function_at_(elf) {}
  void bus_cycle(const BusCycle& cycle) override;

 private:
  FILE* file_;
  FunctionAtPc function_at_;
};

}  // namespace boardsim
