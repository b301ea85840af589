// Demo and CPU-meter runs, tick by tick, that the picker and the command
// must both produce: the same table, speed and stat samples give the same
// writes. The expected codes are written out here, not taken from the code.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace tessivo::cases {

// user, nice, system, idle, iowait, irq, softirq
using Sample = std::array<std::int64_t, 7>;

struct DemoRun {
    const char *name;
    const char *table; // as `tessivo demo` takes it; "cpu" is the meter
    const char *speed; // the picker's speed button, `--speed` of the command
    int intervalMs;    // what the speed means; `--interval` of the meter
    // What each tick writes, separated by spaces; "-" when it writes nothing.
    const char *writes;
    // For the meter, the stat file's counters before each tick.
    std::vector<Sample> samples = {};
};

constexpr std::int64_t kTop = INT64_MAX;

inline const DemoRun kDemoRuns[] = {
    {"27 at the start-up speed, round and on", "27", "slow", 1000,
     "100 200 211 010 020 121 001 002 112 110 220 221 011 022 122 101 202 212 000 111 222 120 "
     "021 210 012 102 201 100 200"},
    {"8 fast, twice round and on", "8", "fast", 100,
     "200 020 002 220 022 202 222 000 200 020 002 220 022 202 222 000 200"},
    {"high moderate", "high", "moderate", 300, "211 221 121 122 112 212 211"},
    {"mid", "mid", "slow", 1000, "200 210 220 120 020 021 022 012 002 102 202 201 200"},
    {"low fast", "low", "fast", 100, "100 110 010 011 001 101 100"},
    {"peak wave", "peak-wave", "moderate", 300,
     "100 200 211 200 100 110 220 221 220 110 010 020 121 020 010 011 022 122 022 011 001 002 "
     "112 002 001 101 202 212 202 101 100"},
    {"red/blue", "red-blue", "fast", 100, "100 200 100 001 002 001 100"},
    {"cpu: a first sample, then the load of each tick",
     "cpu",
     "slow",
     1000,
     "012 220 - 020 200 120 210",
     {{100, 0, 50, 800, 10, 0, 0},
      {130, 0, 60, 850, 10, 0, 0},
      {130, 0, 60, 850, 10, 0, 0},
      {130, 0, 60, 950, 10, 0, 0},
      {230, 0, 60, 950, 10, 0, 0},
      {250, 0, 60, 1030, 10, 0, 0},
      {250, 30, 60, 1050, 10, 5, 5}}},
    {"cpu fast, counters near 2^63",
     "cpu",
     "fast",
     100,
     "012 220 020 200",
     {{kTop - 1000, 0, 0, kTop - 1000, 0, 0, 0},
      {kTop - 960, 0, 0, kTop - 950, 0, 0, 0},
      {kTop - 960, 0, 0, kTop, 0, 0, 0},
      {kTop, 0, 0, kTop, 0, 0, 0}}},
};

} // namespace tessivo::cases
