// The command's help, as --help, help COMMAND and the manual show it, all
// read from the grammar's rows (commands.h).
#pragma once

#include "commands.h"

#include <string>

namespace tessivo {

std::string globalHelp();
std::string commandHelp(const Command &command);

// The manual's COMMANDS and OPTIONS sections, in roff.
std::string manualCommands();
std::string manualOptions();

} // namespace tessivo
