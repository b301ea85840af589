// The tessivo command, run against what the program meets: its streams, the
// stat file and the tick, which the program takes from the clock and its
// signals and a test injects.
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace tessivo {

struct CommandEnvironment {
    std::FILE *out = stdout;
    std::FILE *err = stderr;
    // Standard output is a terminal that shows colours.
    bool colourTerminal = false;
    std::string statPath = "/proc/stat";
    // Waits one interval; false ends the run there. The program's own never
    // does: Ctrl-C and SIGTERM end the process, inside the wait or anywhere.
    std::function<bool(std::chrono::milliseconds)> wait;
};

// Whether `list` shows swatches: on a terminal that has colours (TERM set
// and not "dumb"), unless NO_COLOR is set and not empty (no-color.org).
bool showsColours(bool terminal, const char *term, const char *noColor);

// Runs `tessivo ARGS...` (args without the program name) and returns the
// exit status: 0 success, 1 a device, stat or output error, 2 a usage error.
int runCommand(const std::vector<std::string> &args, CommandEnvironment &environment);

} // namespace tessivo
