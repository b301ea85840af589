// The lines borrowed from the pin controller's GPIO chip, as on current
// kernels, where pinctrl-bcm2835 holds the GPIO block from boot.
#include "harness.h"

#include <functional>

namespace tessivo_test {
namespace {

// Loads the module against a stub kernel in which pinctrl-bcm2835 already owns the GPIO block, and
// checks how it claims, drives and returns its three lines. The fixture fills the function-select
// registers and binds the pin controller before a test loads the module, since the load picks its
// path by that binding. Tests then compare logs, line consumers, register stores and held
// resources. One test runs the same writes on both paths, and a parameterized one makes the load
// fail at chosen points. Triples of lines go red, green, blue: GPIO 17, 27, 22.
constexpr unsigned kLine[3] = {17, 27, 22};
// Level 6 is the kernel's info level. The line is logged once all three lines are claimed, so a
// load that fails at a claim lacks it.
const LogLine kLibraryPath = {
    6, "Tessivo: GPIO block held by pinctrl-bcm2835, driving GPIO 17, 27, 22 through it\n"};

// A negative result from the stub becomes an empty string, which the tests read as a line nobody
// holds.
std::string consumer(unsigned line) {
    char buf[64];
    return kstub_gpio_consumer(line, buf, sizeof buf) < 0 ? "" : buf;
}

std::vector<std::string> consumers() {
    return {consumer(17), consumer(27), consumer(22)};
}

class GpioLibrary : public KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        // Each line has a 3-bit function field, ten to a register. These values put 7 in all
        // fields of GPFSEL1 and 5 in all of GPFSEL2, so a change to a neighbouring line shows up.
        kstub_set_reg(kGpfsel1, 0x3fffffff);
        kstub_set_reg(kGpfsel2, 0x2db6db6d);
        kstub_bind_pinctrl(1);
    }

    // The count is read after the base teardown because some tests end with the module still
    // loaded; its lines must be back by then.
    void TearDown() override {
        KernelTest::TearDown();
        EXPECT_EQ(kstub_held_now().gpio_lines, 0);
    }

    // Function 1 is output. Both halves matter: a line that reads low could still be an input.
    static void expect_dark_outputs() {
        for (unsigned line : kLine)
            EXPECT_EQ(fsel(line), 1u) << "GPIO " << line;
        EXPECT_EQ(lines(), (std::vector<bool>{false, false, false}));
    }
};

TEST_F(GpioLibrary, LoadBorrowsTheThreeLinesAsDarkOutputs) {
    load();

    std::vector<LogLine> log = kernel_log();
    ASSERT_EQ(log.size(), 2 + ready_log().size());
    EXPECT_EQ(log[0].level, 1);
    EXPECT_EQ(log[1], kLibraryPath);
    EXPECT_EQ(std::vector<LogLine>(log.begin() + 2, log.end()), ready_log());

    EXPECT_EQ(consumers(), (std::vector<std::string>{"tessivo", "tessivo", "tessivo"}));
    expect_dark_outputs();
    // the other lines' function select untouched
    EXPECT_EQ(kstub_reg(kGpfsel1) & ~(7u << 21), 0x3fffffffu & ~(7u << 21));
    EXPECT_EQ(kstub_reg(kGpfsel2) & ~(7u << 21 | 7u << 6), 0x2db6db6du & ~(7u << 21 | 7u << 6));

    EXPECT_EQ(held_text(kstub_held_now()),
              "regions 0, mappings 0, chrdev 1, cdevs 1, classes 1, devices 1, timers 0, "
              "semaphores 0, files 0, gpio lines 3, gpio tables 1, leds " +
                  std::to_string(3 * tessivo_host_leds));

    char buf[4] = {};
    file *f = open_device();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(kstub_read(f, buf, 3), 3);
    EXPECT_EQ(std::string(buf), "000");
}

// Writes and timer runs after load, on either path: what reaches the block.
std::vector<kstub_store> drive(bool pinctrl) {
    kstub_reset();
    kstub_bind_pinctrl(pinctrl);
    EXPECT_EQ(tessivo_host_load(), 0);
    size_t first = kstub_store_count();
    for (const char *code : {"120", "202", "011", "000", "222"}) {
        file *f = kstub_open("tessivo", nullptr);
        EXPECT_EQ(kstub_write(f, code, 4), 4);
        EXPECT_EQ(kstub_release(f), 0);
        kstub_advance_ns(3 * kStepNs + 1);
    }
    std::vector<kstub_store> out = stores_since(first);
    EXPECT_EQ(tessivo_host_unload(), 0);
    return out;
}

// The GPIO library switches the lines through the same set and clear
// registers, store for store, as the register path does.
TEST_F(GpioLibrary, WaveformIsTheRegisterPathsStoreForStore) {
    std::vector<kstub_store> registers = drive(false);
    std::vector<kstub_store> library = drive(true);
    // Without this floor, two empty recordings would compare equal and the test would pass.
    ASSERT_GT(registers.size(), 20u);
    EXPECT_EQ(library, registers);
    for (const kstub_store &s : library)
        EXPECT_TRUE(s.offset == BCM2835_GPSET0 || s.offset == BCM2835_GPCLR0) << s;
}

TEST_F(GpioLibrary, UnloadDarkensAndGivesTheLinesBack) {
    load();
    tessivo_host_set_request(TESSIVO_GREEN, 2);
    run_steps(4);
    ASSERT_EQ(lines(), (std::vector<bool>{false, true, false}));
    kstub_clear_trace();

    ASSERT_EQ(tessivo_host_unload(), 0);
    std::vector<std::string> trace = kernel_trace(), leds = led_calls("led_classdev_unregister");
    ASSERT_GE(trace.size(), leds.size());
    EXPECT_EQ(std::vector<std::string>(trace.begin(), trace.begin() + leds.size()),
              std::vector<std::string>(leds.rbegin(), leds.rend()));
    EXPECT_EQ(
        std::vector<std::string>(trace.begin() + leds.size(), trace.end()),
        (std::vector<std::string>{
            "hrtimer_cancel", "pinctrl writel 0x28", "pinctrl writel 0x28", "pinctrl writel 0x28",
            "device_destroy", "class_destroy", "cdev_del", "unregister_chrdev_region", "gpiod_put",
            "pinctrl readl 0x04", "pinctrl writel 0x04", "gpiod_put", "pinctrl readl 0x08",
            "pinctrl writel 0x08", "gpiod_put", "pinctrl readl 0x08", "pinctrl writel 0x08",
            "gpiod_remove_lookup_table"}));
    // driven low before they go back to the pin controller, which makes
    // them inputs: the board's pull-downs keep them dark
    EXPECT_EQ(lines(), (std::vector<bool>{false, false, false}));
    for (unsigned line : kLine)
        EXPECT_EQ(fsel(line), 0u) << "GPIO " << line;
    EXPECT_EQ(consumers(), (std::vector<std::string>{"", "", ""}));
    EXPECT_TRUE(kstub_nothing_held()) << held_text(kstub_held_now());
    EXPECT_EQ(kstub_tick(10), 0u);
}

struct FailCase {
    const char *name;
    std::function<void()> arrange;
    int ret;
    bool lines_claimed; // the path line is logged before the failure
    std::string alert;
    std::vector<std::string> consumers_after;
    int led = -1; // the LED whose registration fails, red 0 to blue 2
};

// Registration of one LED fails, the ones before it registered: after the
// lines are borrowed, so they go back too.
FailCase led_failure(const char *name, int ch, int err) {
    return {name,
            [ch, err] { kstub_fail_after(KSTUB_LED_CLASSDEV_REGISTER, unsigned(ch), err); },
            err,
            true,
            std::string("Tessivo: Failed to register LED ") + kLedNames[ch] + "\n",
            {"", "", ""},
            ch};
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in FailCase's namespace.
void PrintTo(const FailCase &c, std::ostream *os) {
    *os << c.name;
}

class GpioLibraryFailure : public GpioLibrary, public ::testing::WithParamInterface<FailCase> {};

// Each failure logs one alert, returns the kernel's error, gives back what
// it took and leaves other consumers' lines alone; a retry then works.
TEST_P(GpioLibraryFailure, UndoesEverythingAndReturnsItsError) {
    const FailCase &c = GetParam();
    if (c.led >= 0 && !tessivo_host_leds)
        GTEST_SKIP() << "built without the LED class";
    c.arrange();
    EXPECT_EQ(tessivo_host_load(), c.ret);
    EXPECT_FALSE(tessivo_host_loaded());
    if (c.led >= 0) {
        EXPECT_EQ(kstub_calls(KSTUB_LED_CLASSDEV_REGISTER), static_cast<unsigned long>(c.led + 1));
    }

    std::vector<LogLine> log = kernel_log();
    ASSERT_EQ(log.size(), c.lines_claimed ? 3u : 2u);
    if (c.lines_claimed) {
        EXPECT_EQ(log[1], kLibraryPath);
    }
    EXPECT_EQ(log.back(), (LogLine{1, c.alert}));
    EXPECT_EQ(consumers(), c.consumers_after);
    EXPECT_TRUE(kstub_nothing_held()) << held_text(kstub_held_now());
    EXPECT_FALSE(kstub_node("tessivo", nullptr));

    kstub_clear_failures();
    for (unsigned line : kLine)
        kstub_gpio_hold(line, nullptr);
    EXPECT_EQ(tessivo_host_load(), 0);
    EXPECT_EQ(consumers(), (std::vector<std::string>{"tessivo", "tessivo", "tessivo"}));
}

INSTANTIATE_TEST_SUITE_P(
    Points, GpioLibraryFailure,
    ::testing::Values(FailCase{"red_held_elsewhere",
                               [] { ASSERT_EQ(kstub_gpio_hold(17, "other"), 0); },
                               -EBUSY,
                               false,
                               "Tessivo: Failed to claim GPIO 17 of pinctrl-bcm2835 (-16)\n",
                               {"other", "", ""}},
                      FailCase{"green_held_elsewhere",
                               [] { ASSERT_EQ(kstub_gpio_hold(27, "other"), 0); },
                               -EBUSY,
                               false,
                               "Tessivo: Failed to claim GPIO 27 of pinctrl-bcm2835 (-16)\n",
                               {"", "other", ""}},
                      FailCase{"blue_held_elsewhere",
                               [] { ASSERT_EQ(kstub_gpio_hold(22, "other"), 0); },
                               -EBUSY,
                               false,
                               "Tessivo: Failed to claim GPIO 22 of pinctrl-bcm2835 (-16)\n",
                               {"", "", "other"}},
                      FailCase{"request_refused",
                               [] { kstub_fail(KSTUB_GPIOD_GET, -ENOMEM); },
                               -ENOMEM,
                               false,
                               "Tessivo: Failed to claim GPIO 17 of pinctrl-bcm2835 (-12)\n",
                               {"", "", ""}},
                      FailCase{"alloc_chrdev_region",
                               [] { kstub_fail(KSTUB_ALLOC_CHRDEV_REGION, -EBUSY); },
                               -EBUSY,
                               true,
                               "Tessivo: Failed to allocate device\n",
                               {"", "", ""}},
                      FailCase{"device_create",
                               [] { kstub_fail(KSTUB_DEVICE_CREATE, -EEXIST); },
                               -EEXIST,
                               true,
                               "Tessivo: Failed to create device\n",
                               {"", "", ""}},
                      led_failure("led_red", 0, -ENOMEM), led_failure("led_green", 1, -EEXIST),
                      led_failure("led_blue", 2, -ENOMEM)),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace tessivo_test
