// The tessivo command, run against what the program meets (environment.h).
#pragma once

#include "environment.h"
#include "terminal.h"

#include <string>
#include <vector>

namespace tessivo {

// Runs `tessivo ARGS...` (args without the program name) and returns the
// exit status: 0 success, 1 a device, stat or output error, 2 a usage error.
int runCommand(const std::vector<std::string> &args, CommandEnvironment &environment);

} // namespace tessivo
