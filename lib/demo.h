// The demo: seven tables of colour codes, stepped one entry a tick, and the
// three speeds of the tick.
#pragma once

#include <array>
#include <cstdint>

namespace tessivo {

struct DemoTable {
    const char *name; // as the command takes it
    const char *const *codes;
    std::int32_t size;
};

// Indexed by the picker's demo mode; the CPU mode has no table.
inline constexpr std::int32_t kModeCpu = 2;
extern const std::array<DemoTable, 8> kDemoTables;

// The entry a tick shows at `stage`, wrapping a stage outside the table to
// its entry 0 first. The caller advances the stage once the entry is sent.
const char *demoEntry(const DemoTable &table, std::int32_t &stage);

struct DemoSpeed {
    const char *name;
    int intervalMs;
};
// Slow, moderate, fast.
extern const std::array<DemoSpeed, 3> kDemoSpeeds;

} // namespace tessivo
