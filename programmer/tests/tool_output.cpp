// Command runner for the ELF tests.
#include "tool_output.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>

std::string required_environment(const char *name) {
  const char *value = std::getenv(name);
  // An empty value is rejected just like an unset one.
  if (value == nullptr || *value == '\0') {
    throw std::runtime_error(std::string("environment variable ") + name + " is not set");
  }
  return value;
}

std::string tool_output(const std::string &command) {
  struct PipeCloser {
    int *status;
    void operator()(FILE *pipe) const { *status = pclose(pipe); }
  };
  int status = -1;
  std::string output;
  {
    // The enclosing block ends the pipe's life, so pclose has filled status before it is tested
    // below; a null pipe never reaches the closer.
    std::unique_ptr<FILE, PipeCloser> pipe(popen(command.c_str(), "r"), PipeCloser{&status});
    if (!pipe) throw std::runtime_error("cannot start: " + command);
    char buffer[4096];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0) output.append(buffer, got);
  }
  // This is the raw wait status, not the exit code: on Linux, exit 1 shows as 256.
  if (status != 0) throw std::runtime_error("failed (status " + std::to_string(status) + "): " + command);
  return output;
}
