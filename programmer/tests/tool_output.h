// Runs the board's binutils on the built flasher and hands back what they print.
#pragma once
#include <string>

// The value of a required environment variable; throws naming it when it is unset.
std::string required_environment(const char *name);

// The standard output of a shell command; throws with the command when it fails.
std::string tool_output(const std::string &command);
