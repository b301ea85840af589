// The engine benchmark's figures of one run (one engine on one kernel): the
// guest's console lines, and the lines' waveform read from the GPIO write
// trace at the guest's markers (bench_markers.h).
#pragma once

#include <array>
#include <cstddef>
#include <istream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "trace.h"

namespace bench {

constexpr double kOffUs = 50;    // a period further off its median is off
constexpr double kGlitchUs = 50; // a shorter pulse is a glitch

using Code = std::array<int, 3>;

Code code_from_text(const std::string &s);

// One figure measured in pairs, the engine on and off (the n-th on with the
// n-th off).
struct Pairs {
    std::vector<double> on, off;

    // the median of on against off: their difference, or the relative one
    double median_added() const;
    double median_ratio() const;
    double median_on() const;
    bool empty() const { return on.empty() || off.empty(); }
};

// per second, over the guest's windows at one colour
struct Counts {
    Pairs softirqs; // TIMER and HRTIMER
    Pairs irqs;
    Pairs events; // the trace's timer and hrtimer expiries
    Pairs engine; // of those, the engine's own
};

struct Flood {
    bool ran = false;
    std::size_t periods = 0, off = 0;
    double seconds_us = 0; // the window's length
    double median_us = 0, worst_us = 0;
};

struct Latency {
    std::vector<double> us;
    int missed = 0;
};

struct Run {
    std::string kernel;
    bool done = false;
    std::vector<std::string> errors;
    // by colour code
    std::map<std::string, Counts> counts;
    std::map<std::string, Pairs> busy; // ns a busy loop took
    std::map<std::string, Pairs> idle; // share of the wall time not idle
    std::array<Flood, 2> floods;       // by enum bench_load
    std::map<std::pair<Code, Code>, Latency> latency;
    int glitch_changes = 0, changes_with_glitch = 0, glitch_pulses = 0;
    double glitch_longest_us = 0;
};

// the console's part of a run: the guest's "@bench" lines
void read_console(std::istream &in, Run &run);
// the trace's part of a run
void read_trace(const std::vector<board::Event> &events, Run &run);
// a console and a trace file
void read_run(const std::string &console, const std::string &trace, Run &run);

struct Row {
    std::string what;
    std::vector<std::string> cells;
};

std::vector<Row> rows(const std::vector<Run> &runs);
std::string table(const std::vector<std::string> &names, const std::vector<Row> &rows);

} // namespace bench
