// The PWM engine on its hrtimer: waveforms, latching, resting and waking,
// re-arming.
#include "harness.h"

#include <algorithm>
#include <cstring>

namespace tessivo_test {
namespace {

class Stepping : public KernelTest {
protected:
    void load_clean() {
        load();
        kstub_clear_stores();
        kstub_clear_trace();
    }

    // the three requests in one write, as a program sets a colour
    void request(const char *rgb) {
        if (!dev_)
            dev_ = open_device();
        long long pos = 0;
        ASSERT_EQ(kstub_write_at(dev_, rgb, 3, &pos), 3);
    }

    // The one run now (after a request to a resting engine) or a step on:
    // its stores; nothing runs between.
    std::vector<kstub_store> step(bool now = false) {
        const size_t first = kstub_timer_run_count();
        if (!now) {
            EXPECT_EQ(kstub_advance_ns(kStepNs - 1), 0u) << "ran before its step";
        }
        EXPECT_EQ(kstub_advance_ns(now ? 0 : 1), 1u) << "did not run once at its step";
        std::vector<kstub_timer_run> r = timer_runs_since(first);
        if (r.size() != 1)
            return {};
        std::vector<kstub_store> all = stores_since(r[0].first_store);
        all.resize(r[0].end_store - r[0].first_store);
        return all;
    }

    // each line over n steps, '1' lit: the first now, then a step apart
    std::vector<std::string> waveform(int n) {
        std::vector<std::string> w(3);
        for (int i = 0; i < n; i++) {
            run_steps(i ? 1 : 0);
            std::vector<bool> l = lines();
            for (int ch = 0; ch < 3; ch++)
                w[ch] += l[ch] ? '1' : '0';
        }
        return w;
    }

    file *dev_ = nullptr;
};

// Every case at every HZ: the engine's step is 10 ms at each.
class Pwm : public AtEachHz<Stepping> {};

INSTANTIATE_TEST_SUITE_P(Hz, Pwm, ::testing::ValuesIn(kHzCases),
                         [](const auto &info) { return hz_name(info.param); });

// Loaded dark, the engine rests: no timer, and the same colour again wakes
// nothing.  A new one is latched at once, by a run due at the write.
TEST_P(Pwm, RestsUntilARequestChanges) {
    load_clean();
    EXPECT_FALSE(kstub_next_hrtimer(nullptr));
    request("000");
    EXPECT_FALSE(kstub_next_hrtimer(nullptr));
    EXPECT_EQ(run_steps(100), 0u);

    request("201");
    unsigned long long due = 0;
    ASSERT_TRUE(kstub_next_hrtimer(&due));
    EXPECT_EQ(due, kstub_now_ns());
    EXPECT_EQ(run_steps(0), 1u);
    EXPECT_EQ(lines(), (std::vector<bool>{true, false, true}));
    const tessivo_host_state s = module_state();
    EXPECT_EQ(s.step, 0);
    EXPECT_FALSE(s.resting);
    EXPECT_EQ((std::vector<int>{s.level[0], s.level[1], s.level[2]}), (std::vector<int>{2, 0, 1}));
}

struct WaveCase {
    const char *colour;
    const char *red, *green, *blue; // lit after each of six steps
    bool rests;                     // after them
};

class PwmWave : public Stepping,
                public ::testing::WithParamInterface<std::tuple<WaveCase, HzCase>> {
protected:
    void SetUp() override {
        Stepping::SetUp();
        kstub_set_hz(std::get<1>(GetParam()).hz);
    }
};

// Level 0 dark, level 1 lit on the latching step only, level 2 lit always;
// with no line at half the engine rests after its latch.
TEST_P(PwmWave, ThreePeriodsPerLine) {
    const auto &[c, hz] = GetParam();
    load_clean();
    request(c.colour);
    EXPECT_EQ(waveform(6), (std::vector<std::string>{c.red, c.green, c.blue}));
    EXPECT_EQ(bool(module_state().resting), c.rests);
    EXPECT_EQ(kstub_next_hrtimer(nullptr), !c.rests);
}

INSTANTIATE_TEST_SUITE_P(
    Levels, PwmWave,
    ::testing::Combine(::testing::Values(WaveCase{"210", "111111", "101010", "000000", false},
                                         WaveCase{"021", "000000", "111111", "101010", false},
                                         WaveCase{"102", "101010", "000000", "111111", false},
                                         WaveCase{"111", "101010", "101010", "101010", false},
                                         WaveCase{"222", "111111", "111111", "111111", true},
                                         WaveCase{"202", "111111", "000000", "111111", true},
                                         WaveCase{"000", "000000", "000000", "000000", true}),
                       ::testing::ValuesIn(kHzCases)),
    [](const auto &info) {
        return std::string("c") + std::get<0>(info.param).colour + "_" +
               hz_name(std::get<1>(info.param));
    });

// Runs 10 ms apart to the nanosecond, whatever the HZ: a 20.0 ms period.
TEST_P(Pwm, StepsAreTenMillisecondsApart) {
    load_clean();
    request("111");
    const unsigned long long t0 = kstub_now_ns();
    run_steps(9);
    std::vector<kstub_timer_run> runs = timer_runs_since(0);
    ASSERT_EQ(runs.size(), 10u);
    for (size_t k = 0; k < runs.size(); k++) {
        EXPECT_TRUE(runs[k].hrtimer);
        EXPECT_EQ(runs[k].expires_ns, t0 + k * kStepNs) << "run " << k;
        EXPECT_EQ(runs[k].ns, runs[k].expires_ns) << "run " << k;
    }
}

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
        {"012",
         {{BCM2835_GPCLR0, kRedMask}, {BCM2835_GPSET0, kGreenMask}, {BCM2835_GPSET0, kBlueMask}},
         {{BCM2835_GPCLR0, kGreenMask}}},
    };
    load_clean();
    bool resting = true;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.colour);
        request(c.colour);
        // from rest at once; running, at the next step
        EXPECT_EQ(step(resting), c.latch);
        EXPECT_EQ(step(), c.mid);
        EXPECT_EQ(step(), c.latch);
        EXPECT_EQ(step(), c.mid);
        resting = false;
    }
}

// A running engine starts a period with a new colour at its next step,
// from either step of the period; all three latched together.
TEST_P(Pwm, NewColourStartsAPeriodAtTheNextStep) {
    const unsigned long long after[] = {3000000, 13000000}; // from the latch of "111"
    for (unsigned long long a : after) {
        SCOPED_TRACE(a);
        load_clean();
        request("111");
        const unsigned long long t0 = kstub_now_ns();
        run_steps(0);
        kstub_advance_ns(a);
        const std::vector<bool> before = lines();
        request("210");
        EXPECT_EQ(run_steps(0), 0u);
        EXPECT_EQ(lines(), before) << "switched between steps";
        kstub_advance_ns(t0 + (a / kStepNs + 1) * kStepNs - kstub_now_ns());
        const tessivo_host_state s = module_state();
        EXPECT_EQ(s.step, 0);
        EXPECT_EQ((std::vector<int>{s.level[0], s.level[1], s.level[2]}),
                  (std::vector<int>{2, 1, 0}));
        EXPECT_EQ(lines(), (std::vector<bool>{true, true, false}));
        run_steps(1);
        EXPECT_EQ(lines(), (std::vector<bool>{true, false, false}));
        close_all();
        dev_ = nullptr;
        ASSERT_EQ(tessivo_host_unload(), 0);
        kstub_reset();
    }
}

// A resting engine latches a new colour at once; just after its last run
// it waits out that run's step, so no line is switched back within one.
TEST_P(Pwm, RestingEngineWakesAtOnceButNeverWithinAStep) {
    load_clean();
    request("222");
    run_steps(0);
    ASSERT_TRUE(module_state().resting);
    kstub_advance_ns(7 * kStepNs + 123);
    request("000");
    EXPECT_EQ(run_steps(0), 1u) << "a resting engine latches at once";
    EXPECT_EQ(lines(), (std::vector<bool>{false, false, false}));
    ASSERT_TRUE(module_state().resting);
    const unsigned long long dark_at = kstub_now_ns();

    kstub_advance_ns(kStepNs / 4);
    request("222");
    unsigned long long due = 0;
    ASSERT_TRUE(kstub_next_hrtimer(&due));
    EXPECT_EQ(due, dark_at + kStepNs);
    EXPECT_EQ(run_steps(0), 0u);
    EXPECT_EQ(lines(), (std::vector<bool>{false, false, false}));
    kstub_advance_ns(due - kstub_now_ns());
    EXPECT_EQ(lines(), (std::vector<bool>{true, true, true}));
}

// Each expiry is the previous one plus a step: a late run does not move the
// later ones, and steps it missed whole are skipped, not crowded in.
TEST_P(Pwm, RearmsFromThePreviousExpiry) {
    load_clean();
    request("111");
    const unsigned long long t0 = kstub_now_ns();
    run_steps(0);
    const unsigned long long late[] = {0, 3000000, kStepNs - 1, 25000000, 0};
    unsigned long long grid = t0 + kStepNs;
    for (unsigned long long l : late) {
        unsigned long long due = 0;
        ASSERT_TRUE(kstub_next_hrtimer(&due));
        ASSERT_EQ(due, grid);
        kstub_set_ns(due + l);
        EXPECT_EQ(kstub_run_timers(), 1u) << "late by " << l;
        grid += (1 + l / kStepNs) * kStepNs;
        EXPECT_EQ(module_state().timer_expires_ns, (long long)grid) << "late by " << l;
    }
}

// Whatever the colours and their changes, a run makes at most three stores,
// each one line to the set or clear register, and nothing else.
TEST_P(Pwm, AtMostThreeLineStoresPerStep) {
    load_clean();
    request("111");
    run_steps(0);
    std::vector<std::string> trace;
    for (int code = 0; code < 27; code++) {
        const char colour[] = {char('0' + code / 9), char('0' + code / 3 % 3), char('0' + code % 3),
                               0};
        request(colour);
        kstub_clear_trace();          // the write's own calls
        for (int i = 0; i < 5; i++) { // changes land on both kinds of step
            const size_t first = kstub_timer_run_count();
            kstub_advance_ns(kStepNs);
            SCOPED_TRACE(testing::Message() << colour << " step " << i);
            for (const kstub_timer_run &r : timer_runs_since(first)) {
                std::vector<kstub_store> s = stores_since(r.first_store);
                s.resize(r.end_store - r.first_store);
                EXPECT_LE(s.size(), 3u);
                for (const kstub_store &st : s) {
                    EXPECT_TRUE(st.offset == BCM2835_GPSET0 || st.offset == BCM2835_GPCLR0);
                    EXPECT_TRUE(st.value == kRedMask || st.value == kGreenMask ||
                                st.value == kBlueMask);
                }
            }
        }
        for (const std::string &call : kernel_trace())
            trace.push_back(call);
    }
    for (const std::string &call : trace)
        EXPECT_TRUE(call == "writel 0x1c" || call == "writel 0x28") << call;
}

// Colours written at any moment, resting or running: every line stays at
// a level for a step at least, every latch holds a colour that was written
// whole, and a resting engine always shows the last one.
TEST_P(Pwm, NoShortPulseNoMixedColourNoLostWrite) {
    load_clean();
    unsigned state = 12345;
    auto next = [&state](unsigned n) {
        state = state * 1103515245u + 12345u;
        return (state >> 8) % n;
    };
    std::vector<std::string> written;
    std::string code = "000";
    unsigned long long changed_at[3] = {0, 0, 0};
    uint32_t lines = kstub_gpio_levels();
    for (int i = 0; i < 400; i++) {
        // steady colours often, so that the engine rests and wakes
        static const char *const kCodes[] = {"000", "222", "202", "111", "210", "012", "020"};
        code = kCodes[next(7)];
        request(code.c_str());
        written.push_back(code);
        const unsigned long long until = kstub_now_ns() + next(3 * kStepNs);
        while (kstub_now_ns() < until) {
            const size_t first = kstub_timer_run_count();
            kstub_advance_ns(std::min<unsigned long long>(until - kstub_now_ns(), 1000000));
            if (kstub_timer_run_count() == first)
                continue;
            // each run's stores, at the instant it ran
            for (const kstub_timer_run &r : timer_runs_since(first)) {
                std::vector<kstub_store> st = stores_since(r.first_store);
                st.resize(r.end_store - r.first_store);
                for (const kstub_store &w : st) {
                    const uint32_t now =
                        w.offset == BCM2835_GPSET0 ? lines | w.value : lines & ~w.value;
                    for (int ch = 0; ch < 3; ch++) {
                        if (((now ^ lines) & kLineMask[ch]) == 0)
                            continue;
                        if (changed_at[ch]) {
                            EXPECT_GE(r.ns - changed_at[ch], kStepNs) << "line " << ch;
                        }
                        changed_at[ch] = r.ns;
                    }
                    lines = now;
                }
            }
            const tessivo_host_state s = module_state();
            if (s.step == 0) {
                const std::string latched = {char('0' + s.level[0]), char('0' + s.level[1]),
                                             char('0' + s.level[2])};
                EXPECT_NE(std::find(written.begin(), written.end(), latched), written.end())
                    << latched << " was never written";
            }
        }
        const tessivo_host_state s = module_state();
        if (s.resting) {
            EXPECT_EQ((std::string{char('0' + s.level[0]), char('0' + s.level[1]),
                                   char('0' + s.level[2])}),
                      code)
                << "resting on an old colour";
        }
    }
}

} // namespace
} // namespace tessivo_test
