// The channels as LED class devices: registration, the request words both
// sides share, triggers calling brightness_set from a timer, a device write
// taking its channels back, unload with triggers set.
#include "harness.h"

#include <cstring>

namespace tessivo_test {
namespace {

class Leds : public KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        if (!tessivo_host_leds)
            GTEST_SKIP() << "built without the LED class";
    }

    static std::string trigger(int ch) {
        char buf[32] = {};
        EXPECT_GE(kstub_led_trigger(kLedNames[ch], buf, sizeof buf), 0) << kLedNames[ch];
        return buf;
    }

    // each channel's trigger, red first, as "timer,none,none"
    static std::string triggers() { return trigger(0) + "," + trigger(1) + "," + trigger(2); }

    static std::string brightness() {
        std::string out;
        for (const char *name : kLedNames)
            out += char('0' + kstub_led_brightness(name));
        return out;
    }

    std::string read_device() {
        file *f = open_device();
        char buf[8] = {};
        EXPECT_EQ(kstub_read(f, buf, sizeof buf), 3);
        return buf;
    }

    void write_device(const char *bytes, size_t n, long long pos = 0) {
        file *f = open_device();
        EXPECT_EQ(kstub_write_at(f, bytes, n, &pos), long(n));
    }

    static void set_timer_triggers(const char *rgb) {
        for (int ch = 0; ch < 3; ch++) {
            if (rgb[ch] == 't') {
                ASSERT_EQ(kstub_led_set_trigger(kLedNames[ch], "timer"), 0);
            }
        }
    }
};

TEST_F(Leds, ThreeClassDevicesOfThreeLevels) {
    load();
    ASSERT_EQ(kstub_led_count(), 3u);
    for (size_t i = 0; i < 3; i++) {
        char name[64] = {};
        kstub_led_name(i, name, sizeof name);
        EXPECT_STREQ(name, kLedNames[i]);
        EXPECT_EQ(kstub_led_max_brightness(kLedNames[i]), 2);
        EXPECT_EQ(kstub_led_default_trigger(kLedNames[i], nullptr, 0), -1) << kLedNames[i];
    }
    EXPECT_EQ(brightness(), "000");
    EXPECT_EQ(triggers(), "none,none,none");
}

// One request word per channel, whichever side writes it: each step, then
// what the device file and the brightness files read.
TEST_F(Leds, BothSidesSeeTheSameRequests) {
    struct Step {
        const char *what;
        int led;          // -1: a write to the device file instead
        unsigned value;   // the LED's brightness write
        const char *code; // the device write
        const char *want;
    } const steps[] = {
        {"green's brightness 1", 1, 1, nullptr, "010"},
        {"red's brightness above max_brightness", 0, 7, nullptr, "210"},
        {"the device file", -1, 0, "102", "102"},
        {"a single byte: red only", -1, 0, "0", "002"},
        {"blue's brightness 0", 2, 0, nullptr, "000"},
    };
    load();
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        if (s.led >= 0)
            ASSERT_EQ(kstub_led_set_brightness(kLedNames[s.led], s.value), 0);
        else
            write_device(s.code, std::strlen(s.code));
        EXPECT_EQ(read_device(), s.want);
        EXPECT_EQ(brightness(), s.want);
        close_all();
    }
}

// What brightness_set stores the engine latches as a device write's: a
// resting engine at once, a running one at its next step.
TEST_F(Leds, BrightnessReachesTheLinesAsAWriteDoes) {
    load();
    ASSERT_EQ(kstub_led_set_brightness(kLedNames[0], 2), 0);
    run_steps(0);
    EXPECT_EQ(lines(), (std::vector<bool>{true, false, false}));
    EXPECT_TRUE(tessivo_host_engine_resting()) << "full red alone needs no steps";
    run_steps(5);
    ASSERT_EQ(kstub_led_set_brightness(kLedNames[1], 1), 0);
    run_steps(0);
    EXPECT_EQ(lines(), (std::vector<bool>{true, true, false}))
        << "a resting engine latches at once";
    run_steps(1); // inside the period: half green off
    EXPECT_EQ(lines(), (std::vector<bool>{true, false, false}));
    kstub_advance_ns(kStepNs / 2);
    ASSERT_EQ(kstub_led_set_brightness(kLedNames[2], 2), 0);
    run_steps(0);
    EXPECT_EQ(lines(), (std::vector<bool>{true, false, false})) << "switched between steps";
    kstub_advance_ns(kStepNs / 2); // the next step starts a period with it
    EXPECT_EQ(lines(), (std::vector<bool>{true, true, true}));
}

// A trigger changing blue at every step, or several times a step, leaves
// red and green at half: lit one step of two.  Only the first change may
// start a period early (a single change shows within a step), which keeps
// a half line lit for two steps once; after it no change may cut a period
// short, or every period would be cut and red and green never go dark.
TEST_F(Leds, FastTriggerOnOneChannelLeavesTheOthersAtHalf) {
    constexpr unsigned long long kTick = kStepNs / 20;
    const unsigned long long every[] = {kStepNs, 7 * kStepNs / 10, 3 * kStepNs / 10, kTick};
    for (unsigned long long e : every) {
        SCOPED_TRACE(testing::Message() << "blue changes every " << e << " ns");
        load();
        write_device("110", 3);
        run_steps(4);
        const unsigned long long t0 = kstub_now_ns();
        bool blue = false;
        std::string red, green;
        for (unsigned long long t = kTick; t <= 40 * kStepNs; t += kTick) {
            kstub_advance_ns(t0 + t - kstub_now_ns());
            if (t % e == 0) {
                blue = !blue;
                ASSERT_EQ(kstub_led_set_brightness(kLedNames[2], blue ? 2 : 0), 0);
            }
            // just after each step's run
            if (t % kStepNs == kTick) {
                red += lines()[0] ? '1' : '0';
                green += lines()[1] ? '1' : '0';
            }
        }
        EXPECT_EQ(red.find("11", 3), std::string::npos) << red;
        EXPECT_EQ(red.find("00"), std::string::npos) << red;
        EXPECT_EQ(green, red);
        close_all();
        ASSERT_EQ(tessivo_host_unload(), 0);
        kstub_reset();
    }
}

// A trigger's timer calling brightness_set while the engine rests wakes
// it: each blink of red shows at once, and between blinks it rests again.
TEST_F(Leds, TriggerWakesTheRestingEngine) {
    load();
    write_device("002", 3);
    run_steps(5);
    ASSERT_TRUE(tessivo_host_engine_resting());
    set_timer_triggers("t--");
    std::string red;
    for (int i = 0; i < 4; i++) {
        run_steps(0);
        EXPECT_TRUE(tessivo_host_engine_resting()) << "blink " << i;
        red += lines()[0] ? '1' : '0';
        EXPECT_EQ(lines()[2], true);
        kstub_tick(KSTUB_LED_BLINK_JIFFIES);
    }
    EXPECT_EQ(red, "1010");
}

// A trigger calls brightness_set from its timer: red blinks between 2 and 0
// while green and blue keep their levels; the stand-in records a bug if
// brightness_set sleeps there.
TEST_F(Leds, TriggerDrivesItsChannelFromTimerContext) {
    load();
    write_device("012", 3);
    set_timer_triggers("t--");
    std::string red;
    for (int i = 0; i < 4; i++) {
        red += char('0' + module_state().request[0]);
        kstub_tick(KSTUB_LED_BLINK_JIFFIES);
    }
    EXPECT_EQ(red, "2020");
    EXPECT_EQ(module_state().request[1], 1);
    EXPECT_EQ(module_state().request[2], 2);
    EXPECT_EQ(trigger(0), "timer");
}

// A write through the device file removes the trigger of each channel it
// sets, and only of those; after it no trigger changes them.
TEST_F(Leds, DeviceWriteTakesItsChannelsBack) {
    struct Case {
        const char *what;
        const char *triggers; // 't': the timer trigger set on that channel
        const char *bytes;
        long long pos;
        const char *want_triggers;
        const char *want_code; // '-' still blinking
    } const cases[] = {
        {"a colour", "ttt", "102", 0, "none,none,none", "102"},
        {"red alone", "t-t", "1", 0, "none,none,timer", "10-"},
        {"green and blue at position 1", "ttt", "11", 1, "timer,none,none", "-11"},
        {"past the channels", "t--", "222", 3, "timer,none,none", "-00"},
        {"nothing", "tt-", "", 0, "timer,timer,none", "--0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        kstub_reset();
        load();
        set_timer_triggers(c.triggers);
        kstub_tick(KSTUB_LED_BLINK_JIFFIES + 1); // blinked off
        write_device(c.bytes, std::strlen(c.bytes), c.pos);
        EXPECT_EQ(triggers(), c.want_triggers);
        std::string seen[2];
        for (std::string &code : seen) {
            code = read_device();
            kstub_tick(KSTUB_LED_BLINK_JIFFIES);
        }
        for (int ch = 0; ch < 3; ch++) {
            if (c.want_code[ch] == '-') {
                EXPECT_NE(seen[0][ch], seen[1][ch]) << "channel " << ch << " stopped blinking";
            } else {
                EXPECT_EQ(seen[0][ch], c.want_code[ch]) << "channel " << ch;
                EXPECT_EQ(seen[1][ch], c.want_code[ch]) << "channel " << ch << " changed after";
            }
        }
        close_all();
        ASSERT_EQ(tessivo_host_unload(), 0);
    }
}

// Taking a channel back from its trigger switches its LED off before the
// write stores the channel's level.  A step falling in between (an
// interrupt there; here a whole period passes) must not latch that off: red,
// lit by its trigger, stays lit into the written colour that keeps it full.
TEST_F(Leds, TakingBackLatchesNoOffBetween) {
    struct Case {
        const char *what;
        const char *bytes;
        const char *want;
    } const cases[] = {
        {"a colour", "210", "210"},
        {"red alone", "2", "212"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        kstub_reset();
        load();
        write_device("012", 3);
        run_steps(1);
        set_timer_triggers("t--"); // red lit by the trigger, far from its next blink
        run_steps(1);
        ASSERT_TRUE(lines()[0]);
        const size_t first = kstub_store_count();
        kstub_led_set_untrigger_delay(2 * kStepNs);
        write_device(c.bytes, std::strlen(c.bytes));
        kstub_led_set_untrigger_delay(0);
        run_steps(4);
        std::vector<kstub_store> stores(kstub_store_count() - first);
        stores.resize(kstub_stores(stores.data(), first, stores.size()));
        for (const kstub_store &st : stores)
            EXPECT_FALSE(st.offset == BCM2835_GPCLR0 && (st.value & kRedMask))
                << "red switched off";
        EXPECT_EQ(read_device(), c.want);
        EXPECT_TRUE(lines()[0]);
        close_all();
        ASSERT_EQ(tessivo_host_unload(), 0);
    }
}

// A write whose first channel byte faults applies nothing, and takes
// nothing back either.
TEST_F(Leds, FaultedWriteLeavesTheTriggers) {
    load();
    set_timer_triggers("ttt");
    const char bytes[] = "000";
    kstub_user_fault(bytes, 1);
    file *f = open_device();
    EXPECT_EQ(kstub_write(f, bytes, 3), -EFAULT);
    EXPECT_EQ(triggers(), "timer,timer,timer");
}

// Unloading with every trigger running: the LEDs go first, each trigger's
// timer with them, then the module's; nothing left, nothing runs.
TEST_F(Leds, UnloadWithTriggersRunning) {
    load();
    set_timer_triggers("ttt");
    kstub_tick(3 * KSTUB_LED_BLINK_JIFFIES);
    close_all();
    ASSERT_EQ(tessivo_host_unload(), 0);
    EXPECT_EQ(kstub_led_count(), 0u);
    EXPECT_EQ(lines(), (std::vector<bool>{false, false, false}));
    EXPECT_TRUE(kstub_nothing_held()) << held_text(kstub_held_now());
    EXPECT_EQ(kstub_tick(10 * KSTUB_LED_BLINK_JIFFIES), 0u);
}

// Built without the class: no LEDs, the device file as ever.
class WithoutLedClass : public KernelTest {};

TEST_F(WithoutLedClass, OnlyTheDeviceFile) {
    if (tessivo_host_leds)
        GTEST_SKIP() << "built with the LED class";
    load();
    EXPECT_EQ(kstub_led_count(), 0u);
    EXPECT_EQ(kernel_log().back(), ready_log().back());
    file *f = open_device();
    EXPECT_EQ(kstub_write(f, "210", 3), 3);
    char buf[4] = {};
    long long pos = 0;
    EXPECT_EQ(kstub_read_at(f, buf, 3, &pos), 3);
    EXPECT_STREQ(buf, "210");
}

} // namespace
} // namespace tessivo_test
