// What a run of the tessivo command meets: its streams, the stat file and
// the tick, which the program takes from the clock and its signals and a
// test injects.
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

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

} // namespace tessivo
