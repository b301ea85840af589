// Judging the LED waveform from the trace of GPIO register writes.
#pragma once

#include <map>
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
    bool race = false;       // the guest ran its unload race
    bool checkers = false;   // a kernel with its checkers: the fault walks ran
    bool timing = true;      // false: the kernel is too slow for the timer's pace to be judged
    bool b_rev1 = false;     // a Model B revision 1: green on BOARD_GREEN_GPIO_B_REV1
};

struct Check {
    std::string name;
    bool ok = false;
    std::string detail;
    std::map<std::string, std::string> figures; // what it counted, for a summary line
};

std::vector<Check> judge(const std::vector<Event> &events, const TraceStats &stats,
                         const Config &cfg);

// The soak's summary line for scripts/reliability.sh (driver/tests/figure.h):
// ops are the guest's writes; each figure is taken from the check that
// counted it, only when that check held.
std::string soak_figure(const std::vector<Check> &checks, int seconds, unsigned seed, bool held);

// A figure a check counted (Check::figures), when that check held; else otherwise.
std::string figure_of(const std::vector<Check> &checks, const std::string &key,
                      const std::string &otherwise);

// The checker kernel's summary line: ops are the fault injection walks'
// steps; seconds the race's and the soak's guest time.
std::string checker_figure(const std::vector<Check> &checks, int seconds, unsigned seed, bool held);

} // namespace board
