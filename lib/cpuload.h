// The CPU-load meter: the kernel's cumulative CPU times, and the share of
// busy time between two samples on a five-step scale from green to red.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace tessivo {

// user, nice, system, idle, iowait, irq, softirq: the summary line's first
// seven counters, in clock ticks.
inline constexpr int kCpuCounters = 7;
using CpuTimes = std::array<std::int64_t, kCpuCounters>;

// The counters from the first line of a /proc/stat file. A counter that
// does not parse, or lies beyond 64 bits, reads as 0. Throws
// Error on a read error or a line of fewer than eight fields.
CpuTimes readCpuTimes(const std::string &path);

// Shown before there is a sample to compare with.
inline constexpr const char *kCpuNoSample = "012";
// Load share in fifths, from idle green to busy red.
extern const std::array<const char *, 5> kLoadScale;

// The level (an index into kLoadScale) of the load between two samples:
// busy * 5 / total, truncated towards zero, a share below zero at the
// bottom and idle standing still at the top. Nothing when no counter moved.
std::optional<std::int32_t> loadLevel(const CpuTimes &before, const CpuTimes &after);

// The same load in whole per cent, 0 to 100, rounded down as the level is,
// so that 20 per cent is the first to show level 1. Nothing when no
// counter moved.
std::optional<std::int32_t> loadPercent(const CpuTimes &before, const CpuTimes &after);

// The meter from tick to tick: the first sample only shows kCpuNoSample,
// every later one the load since the one before.
class CpuMeter {
public:
    // The next sample shows kCpuNoSample again.
    void restart() {
        previous_.reset();
        percent_.reset();
    }
    // The code a sample shows, or nullptr when no counter moved, so the LED
    // keeps its colour. *level gets the load's level when there is one.
    const char *next(const CpuTimes &now, std::int32_t *level = nullptr);
    // The load the last code showed, in per cent; nothing before the first.
    std::optional<std::int32_t> percent() const { return percent_; }

private:
    std::optional<CpuTimes> previous_;
    std::optional<std::int32_t> percent_;
};

} // namespace tessivo
