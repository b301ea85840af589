// The PWM engine as it runs off the timer: waveforms, latching, re-arming.
#include "harness.h"

#include <climits>

namespace tessivo_test {
namespace {

// Timer steps on the module's own clock, at the stand-in's HZ.
class Stepping : public KernelTest {
protected:
    // loads with jiffies at start; the first run is due one interval later
    void load_at(unsigned long start) {
        kstub_set_jiffies(start);
        load();
        interval_ = module_state().interval;
        ASSERT_GE(interval_, 1);
        kstub_clear_stores();
        kstub_clear_trace();
    }

    void request(const char *rgb) {
        for (int ch = 0; ch < 3; ch++)
            tessivo_host_set_request(tessivo_host_channel(ch), rgb[ch] - '0');
    }

    // One timer step on the module's own clock: nothing runs in the ticks
    // before the expiry, exactly one run on it.  Returns that run's stores.
    std::vector<kstub_store> step() {
        EXPECT_EQ(kstub_tick(interval_ - 1), 0u) << "ran before its expiry";
        size_t runs = kstub_timer_run_count();
        EXPECT_EQ(kstub_tick(1), 1u) << "did not run once at its expiry";
        std::vector<kstub_timer_run> r = timer_runs_since(runs);
        if (r.size() != 1)
            return {};
        std::vector<kstub_store> all = stores_since(r[0].first_store);
        all.resize(r[0].end_store - r[0].first_store);
        return all;
    }

    // waveform of each line over n steps, '1' lit after the step
    std::vector<std::string> waveform(int n) {
        std::vector<std::string> w(3);
        for (int i = 0; i < n; i++) {
            step();
            std::vector<bool> l = lines();
            for (int ch = 0; ch < 3; ch++)
                w[ch] += l[ch] ? '1' : '0';
        }
        return w;
    }

    int interval_ = 0;
};

// Every case at every HZ: the steps' timing is the interval's.
class Pwm : public AtEachHz<Stepping> {};

INSTANTIATE_TEST_SUITE_P(Hz, Pwm, ::testing::ValuesIn(kHzCases),
                         [](const auto &info) { return hz_name(info.param); });

// The rule the virtual board counts periods by: the first run after the
// load latches the requests, then every max_level-th, as the module's state
// gives it.
TEST_P(Pwm, LatchesOnTheFirstRunThenEveryMaxLevelTh) {
    load_at(0);
    const int max_level = module_state().max_level;
    ASSERT_EQ(kstub_timer_callbacks(), 0u);
    for (int n = 1; n <= 3 * max_level; n++) {
        // red differs from the request of each of the two runs before
        const char colour[4] = {char('0' + n % 3), char('0' + (n + 1) % 3), '0', '\0'};
        request(colour);
        step();
        ASSERT_EQ(kstub_timer_callbacks(), (unsigned long long)n);
        const tessivo_host_state s = module_state();
        const bool latched = s.level[0] == colour[0] - '0' && s.level[1] == colour[1] - '0';
        EXPECT_EQ(latched, (n - 1) % max_level == 0) << "run " << n;
    }
}

struct WaveCase {
    const char *colour;
    const char *red, *green, *blue; // lit after each of six steps
};

class PwmWave : public Stepping,
                public ::testing::WithParamInterface<std::tuple<WaveCase, unsigned long, HzCase>> {
protected:
    void SetUp() override {
        Stepping::SetUp();
        kstub_set_hz(std::get<2>(GetParam()).hz);
    }
};

// Level 0 dark, level 1 lit on the latching step only, level 2 lit always;
// also across a wrap of jiffies.
TEST_P(PwmWave, ThreePeriodsPerLine) {
    const auto &[c, start, hz] = GetParam();
    load_at(start);
    request(c.colour);
    EXPECT_EQ(waveform(6), (std::vector<std::string>{c.red, c.green, c.blue}));
    EXPECT_EQ(module_state().step, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Levels, PwmWave,
    ::testing::Combine(::testing::Values(WaveCase{"210", "111111", "101010", "000000"},
                                         WaveCase{"021", "000000", "111111", "101010"},
                                         WaveCase{"102", "101010", "000000", "111111"},
                                         WaveCase{"111", "101010", "101010", "101010"},
                                         WaveCase{"222", "111111", "111111", "111111"},
                                         WaveCase{"000", "000000", "000000", "000000"}),
                       ::testing::Values(1000ul, ULONG_MAX - 2), ::testing::ValuesIn(kHzCases)),
    [](const auto &info) {
        return std::string("c") + std::get<0>(info.param).colour +
               (std::get<1>(info.param) > 1000 ? "_wrapping_" : "_") +
               hz_name(std::get<2>(info.param));
    });

// The exact stores: a latch switches red, green, blue in that order; inside
// the period only a level-1 line is touched, by one clear.
TEST_P(Pwm, StoresOfLatchAndMidStep) {
    struct {
        const char *colour;
        std::vector<kstub_store> latch, mid;
    } cases[] = {
        {"210",
         {{BCM2835_GPSET0, kRedMask}, {BCM2835_GPSET0, kGreenMask}, {BCM2835_GPCLR0, kBlueMask}},
         {{BCM2835_GPCLR0, kGreenMask}}},
        {"111",
         {{BCM2835_GPSET0, kRedMask}, {BCM2835_GPSET0, kGreenMask}, {BCM2835_GPSET0, kBlueMask}},
         {{BCM2835_GPCLR0, kRedMask}, {BCM2835_GPCLR0, kGreenMask}, {BCM2835_GPCLR0, kBlueMask}}},
        {"020",
         {{BCM2835_GPCLR0, kRedMask}, {BCM2835_GPSET0, kGreenMask}, {BCM2835_GPCLR0, kBlueMask}},
         {}},
    };
    load_at(0);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.colour);
        request(c.colour);
        for (int period = 0; period < 2; period++) {
            EXPECT_EQ(step(), c.latch);
            EXPECT_EQ(step(), c.mid);
        }
    }
}

TEST_P(Pwm, FirstRunLatchesAtOnce) {
    load_at(500);
    EXPECT_EQ(module_state().step, -1);
    request("201");
    // written before the first tick: dark until it, shown by it
    EXPECT_EQ(kstub_tick(interval_ - 1), 0u);
    EXPECT_EQ(lines(), (std::vector<bool>{false, false, false}));
    EXPECT_EQ(kstub_tick(1), 1u);
    EXPECT_EQ(lines(), (std::vector<bool>{true, false, true}));
    tessivo_host_state s = module_state();
    EXPECT_EQ(s.step, 0);
    EXPECT_EQ((std::vector<int>{s.level[0], s.level[1], s.level[2]}), (std::vector<int>{2, 0, 1}));
}

// A request changed after the latching step shows only from the next latch.
TEST_P(Pwm, MidPeriodChangeWaitsForNextLatch) {
    struct {
        int from, to;
        const char *wave; // four steps, the change after the first
    } cases[] = {
        {2, 0, "1100"}, {0, 2, "0011"}, {1, 2, "1011"},
        {2, 1, "1110"}, {1, 0, "1000"}, {0, 1, "0010"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to);
        load_at(0);
        for (int ch = 0; ch < 3; ch++)
            tessivo_host_set_request(tessivo_host_channel(ch), c.from);
        std::vector<std::string> w = waveform(1);
        for (int ch = 0; ch < 3; ch++)
            tessivo_host_set_request(tessivo_host_channel(ch), c.to);
        std::vector<std::string> rest = waveform(3);
        for (int ch = 0; ch < 3; ch++)
            EXPECT_EQ(w[ch] + rest[ch], c.wave) << "channel " << ch;
        ASSERT_EQ(tessivo_host_unload(), 0);
    }
}

// Each expiry is the previous one plus the interval, however late the runs
// are: late runs catch up and the schedule stays start + k * interval.
TEST_P(Pwm, RearmsFromPreviousExpiry) {
    const unsigned long start = 7000;
    // lateness of each run of the timers, in whole intervals plus extra ticks
    struct {
        int intervals, ticks;
    } late[] = {{0, 0}, {3, 0}, {0, 1}, {5, 0}, {2, 1}, {0, 0}, {0, 0}};
    load_at(start);
    for (const auto &l : late) {
        int any = 0;
        unsigned long due = kstub_next_expiry(&any);
        ASSERT_TRUE(any);
        kstub_set_jiffies(due + l.intervals * interval_ + (interval_ > 1 ? l.ticks : 0));
        EXPECT_EQ(kstub_run_timers(), size_t(l.intervals + 1));
    }
    std::vector<kstub_timer_run> runs = timer_runs_since(0);
    ASSERT_EQ(runs.size(), 17u);
    for (size_t k = 0; k < runs.size(); k++)
        EXPECT_EQ(runs[k].expires, start + (k + 1) * interval_) << "run " << k;
    int any = 0;
    EXPECT_EQ(kstub_next_expiry(&any), start + 18 * interval_);
    EXPECT_TRUE(any);
    EXPECT_EQ(module_state().timer_expires, start + 18 * interval_);
}

// What the virtual board does while the LED is idle: whole periods with
// every line off or full and nothing new requested, skipped instead of
// run, leave the module as running them would have, but for the time.
TEST_P(Pwm, SkippedIdlePeriodsLeaveItAsRunOnes) {
    load_at(0);
    request("202");
    waveform(2); // one whole period
    const tessivo_host_state before = module_state();
    const uint32_t lines_before = kstub_gpio_levels();
    const unsigned long skip = 1000ul * unsigned(before.max_level * interval_);
    kstub_skip(skip);
    const tessivo_host_state after = module_state();
    EXPECT_EQ(after.step, before.step);
    EXPECT_EQ((std::vector<int>(after.level, after.level + 3)),
              (std::vector<int>(before.level, before.level + 3)));
    EXPECT_EQ(after.timer_expires, before.timer_expires + skip);
    EXPECT_EQ(kstub_gpio_levels(), lines_before);
    EXPECT_EQ(kstub_timer_callbacks(), 2u);
    // the runs go on from the moved expiry, a period starting with the next
    request("012");
    EXPECT_EQ(waveform(4), (std::vector<std::string>{"0000", "1010", "1111"}));
}

// Whatever the colours and their changes, a run makes at most three stores,
// each one line to the set or clear register, and nothing else but re-arm.
TEST_P(Pwm, AtMostThreeLineStoresPerStep) {
    load_at(0);
    for (int code = 0; code < 27; code++) {
        const char colour[] = {char('0' + code / 9), char('0' + code / 3 % 3), char('0' + code % 3),
                               0};
        request(colour);
        for (int i = 0; i < 5; i++) { // changes land on both kinds of step
            std::vector<kstub_store> s = step();
            SCOPED_TRACE(testing::Message() << colour << " step " << i);
            EXPECT_LE(s.size(), 3u);
            for (const kstub_store &st : s) {
                EXPECT_TRUE(st.offset == BCM2835_GPSET0 || st.offset == BCM2835_GPCLR0);
                EXPECT_TRUE(st.value == kRedMask || st.value == kGreenMask ||
                            st.value == kBlueMask);
            }
        }
    }
    for (const std::string &call : kernel_trace())
        EXPECT_TRUE(call == "writel 0x1c" || call == "writel 0x28" || call == "add_timer") << call;
}

} // namespace
} // namespace tessivo_test
