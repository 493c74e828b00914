// The check maps and unmaps a region of the same size and kind as Unicorn's own: what fails for
// it fails for Unicorn, and what it gets back is there for Unicorn a moment later.
#include "emulator/translation_buffer.hpp"

#include <sys/mman.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "support/text_format.hpp"

namespace boardsim {

void check_translation_buffer_fits() {
  void* probe = ::mmap(nullptr, translation_buffer_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (probe != MAP_FAILED) {
    ::munmap(probe, translation_buffer_bytes);
    return;
  }
  int error = errno;
  std::string why = "the emulated core cannot start: its translation buffer needs " +
                    grouped(translation_buffer_bytes) + " bytes (1 GiB) of address space, ";
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
    throw std::runtime_error(why + "which the address-space limit of " + grouped(limit.rlim_cur) +
                             " bytes (ulimit -v) does not leave");
  throw std::runtime_error(why + "which cannot be mapped: " + std::strerror(error));
}

}  // namespace boardsim
