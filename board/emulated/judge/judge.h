// Judging the LED waveform from the trace of GPIO register writes.
#pragma once

#include <string>
#include <vector>

#include "trace.h"

namespace board {

struct Config {
    int hz = 250;            // the guest kernel's tick rate
    bool expect_load = true; // false: the load is refused, nothing may move
    int tick_ms = 10;        // the module's PWM tick
    int steps = 2;           // timer runs per PWM period (max_level)
    bool soak = false;       // the guest ran its soak section
};

struct Check {
    std::string name;
    bool ok = false;
    std::string detail;
};

std::vector<Check> judge(const std::vector<Event> &events, const TraceStats &stats,
                         const Config &cfg);

} // namespace board
