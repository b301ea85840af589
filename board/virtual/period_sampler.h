// The LED as the eye sees it: each line's lit share over one PWM period,
// taken from the simulated GPIO levels step by step of the engine.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "bcm2835_gpio.h"

// The board's wiring (board_channels), as the sampler and the view index it.
constexpr std::array<uint32_t, 3> kLineMask = {BCM2835_GPIO_BIT(board_channels[0].gpio),
                                               BCM2835_GPIO_BIT(board_channels[1].gpio),
                                               BCM2835_GPIO_BIT(board_channels[2].gpio)};
constexpr std::array<int, 3> kLineNumber = {
    int(board_channels[0].gpio), int(board_channels[1].gpio), int(board_channels[2].gpio)};
constexpr std::array<const char *, 3> kChannelName = {
    board_channels[0].name, board_channels[1].name, board_channels[2].name};

struct LedPeriod {
    unsigned long first_jiffy = 0; // the jiffy of the latch that began it
    std::vector<uint32_t> wave;    // line levels during each of its steps
    uint64_t end_ns = 0;           // CLOCK_MONOTONIC when it was complete

    int ticks() const { return int(wave.size()); }
    // levels at end_ns: those of its last step
    uint32_t lines_now() const { return wave.empty() ? 0 : wave.back(); }
    // how many of its steps had the line high
    int high_jiffies(int ch) const;
    // share in halves, as a colour-code digit: '0' dark, '1' half, '2' full
    char digit(int ch) const;
    std::string code() const;
    // display intensity 0x00, 0x80, 0xff
    int intensity(int ch) const;
    // "full", "half", "off" (or "3/6" for a share that is none of those)
    std::string share_text(int ch) const;
    // "red full, green half, blue off"
    std::string describe() const;
    // high and low steps of one line: "#." for half
    std::string wave_text(int ch) const;
    bool same_wave(const LedPeriod &o) const { return wave == o.wave; }
};

// Cuts the step samples into periods: each begins at a latch and is whole
// once its last step is sampled, since the lines only change at timer runs.
class PeriodSampler {
public:
    explicit PeriodSampler(int period_steps = 0) : length_(period_steps) {}

    // lines: the levels during a step, after its timer run, at jiffy;
    // latch: that run began a period.  True, with *done filled, when this sample
    // completed a period.
    bool sample(unsigned long jiffy, uint32_t lines, bool latch, uint64_t now_ns, LedPeriod *done);

private:
    int length_;
    LedPeriod cur_;
    bool open_ = false; // cur_ began at a latch and is not reported yet
};
