// The demo: seven tables of colour codes, stepped one entry a tick, and the
// three speeds of the tick.
#pragma once

#include <array>
#include <cstdint>

namespace tessivo {

// The picker's demo modes, as its colour buttons number them: one for each
// table, and the CPU-load meter, which has none.
inline constexpr std::int32_t kMode27 = 0;
inline constexpr std::int32_t kMode8 = 1;
inline constexpr std::int32_t kModeCpu = 2;
inline constexpr std::int32_t kModeHigh = 3;
inline constexpr std::int32_t kModeMid = 4;
inline constexpr std::int32_t kModeLow = 5;
inline constexpr std::int32_t kModePeakWave = 6;
inline constexpr std::int32_t kModeRedBlue = 7;

struct DemoTable {
    std::int32_t mode; // the picker's demo mode that shows it
    const char *name;  // as the command takes it
    const char *const *codes;
    std::int32_t size;
};

// The seven tables; the first, "27", is where the command starts.
extern const std::array<DemoTable, 7> kDemoTables;

// The table a demo mode shows; nullptr for the CPU mode.
const DemoTable *demoTable(std::int32_t mode);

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
