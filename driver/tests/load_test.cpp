// Module load and unload: messages, order of steps, failure points.
#include "harness.h"

#include <functional>

namespace tessivo_test {
namespace {

using Trace = std::vector<std::string>;

template <class T> std::vector<T> operator+(std::vector<T> a, const std::vector<T> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Function select of red, green, blue made output, each line then cleared.
const Trace kLinesInit = {"readl 0x04",  "writel 0x04", "writel 0x28", "readl 0x08", "writel 0x08",
                          "writel 0x28", "readl 0x08",  "writel 0x08", "writel 0x28"};

// What stops the engine: the timer cancelled, then red, green, blue cleared.
const Trace kEngineStop = {"hrtimer_cancel", "writel 0x28", "writel 0x28", "writel 0x28"};

// One step of the load: the call that may fail, what follows it in the
// trace when it works, and what undoes it after a later step fails.
struct Step {
    std::string call;
    Trace then;
    Trace undo;
};
using Steps = std::vector<Step>;

// The load on the register path, in order: with the LED class, the three
// LEDs after the device, each undone by its unregistration.
Steps register_steps() {
    Steps steps = {
        {"printk", {}, {}}, // the start-up line
        {"request_mem_region", {}, {"release_mem_region"}},
        {"ioremap", kLinesInit + Trace{"printk"}, {"iounmap"}},
        // the engine set up resting, before a write can reach it
        {"alloc_chrdev_region",
         {"sema_init", "hrtimer_init hard", "cdev_init"},
         {"unregister_chrdev_region"}},
        // a write since may have woken the engine
        {"cdev_add", {}, Trace{"cdev_del"} + kEngineStop},
        {"class_create", {}, {"class_destroy"}},
        {"device_create", {}, {"device_destroy"}},
    };
    const Trace registers = led_calls("led_classdev_register"),
                unregisters = led_calls("led_classdev_unregister");
    for (size_t i = 0; i < registers.size(); i++)
        steps.push_back({registers[i], {}, {unregisters[i]}});
    // the LED line when there are LEDs, the ready line; the engine rests
    for (size_t i = 0; i < ready_log().size(); i++)
        steps.back().then.push_back("printk");
    return steps;
}
// The region refused, the lines are asked of the GPIO library.
const Steps kLibrarySteps = {
    {"printk", {}, {}},
    {"request_mem_region", {}, {}},
    {"gpiod_add_lookup_table", {}, {"gpiod_remove_lookup_table"}},
    {"gpiod_get_index", {}, {}},
};

Trace all_steps(const Steps &steps) {
    Trace t;
    for (const Step &s : steps)
        t = t + Trace{s.call} + s.then;
    return t;
}

// The steps before the failing call, the call and its alert, then the
// undos of those steps in reverse.
Trace failing_at(const Steps &steps, const std::string &call) {
    Trace t, undo;
    for (const Step &s : steps) {
        if (s.call == call)
            return t + Trace{s.call, "printk"} + undo;
        t = t + Trace{s.call} + s.then;
        undo = s.undo + undo;
    }
    ADD_FAILURE() << call << " is no step of the load";
    return {};
}

const LogLine kRegisterPath = {6, "Tessivo: Driving GPIO registers at 0x20200000\n"};

class Load : public KernelTest {
protected:
    // function-select words full of other lines' settings
    void SetUp() override {
        KernelTest::SetUp();
        kstub_set_reg(kGpfsel1, 0x3fffffff);
        kstub_set_reg(kGpfsel2, 0x2db6db6d);
    }

    static void expect_lines_dark_outputs() {
        EXPECT_EQ(fsel(17), 1u);
        EXPECT_EQ(fsel(27), 1u);
        EXPECT_EQ(fsel(22), 1u);
        EXPECT_EQ(lines(), (std::vector<bool>{false, false, false}));
    }
};

// The start-up line must tell the truth for the HZ the kernel runs at.
class LoadAtHz : public AtEachHz<Load> {};

TEST_P(LoadAtHz, MessagesStepsAndStateWhenAllGoesWell) {
    const HzCase &hz = GetParam();
    kstub_set_jiffies(12345);
    load();

    EXPECT_EQ(kernel_log(), std::vector<LogLine>({{1, hz.message}, kRegisterPath}) + ready_log());
    EXPECT_EQ(kernel_trace(), all_steps(register_steps()));

    // the other lines' function select as they were
    EXPECT_EQ(kstub_reg(kGpfsel1), 0x3fffffffu & ~(6u << 21));
    EXPECT_EQ(kstub_reg(kGpfsel2), (0x2db6db6du & ~(7u << 21) & ~(7u << 6)) | 1u << 21 | 1u << 6);
    expect_lines_dark_outputs();

    // the step is 10 ms at every HZ; dark, nothing to switch: resting
    tessivo_host_state s = module_state();
    EXPECT_EQ(s.interval_ns, (long long)kStepNs);
    EXPECT_EQ(s.max_level, 2);
    EXPECT_EQ(s.step, -1);
    EXPECT_TRUE(s.resting);
    unsigned devno = 0;
    EXPECT_TRUE(kstub_node("tessivo", &devno));
    EXPECT_EQ(devno, s.devno);
    EXPECT_FALSE(kstub_next_hrtimer(nullptr));

    kstub_held h = kstub_held_now();
    EXPECT_EQ(held_text(h), "regions 1, mappings 1, chrdev 1, cdevs 1, classes 1, devices 1, "
                            "timers 0, semaphores 0, files 0, gpio lines 0, gpio tables 0, leds " +
                                std::to_string(3 * tessivo_host_leds));

    char buf[8] = {};
    file *f = open_device();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(kstub_read(f, buf, sizeof buf), 3);
    EXPECT_EQ(std::string(buf), "000");
}

INSTANTIATE_TEST_SUITE_P(Hz, LoadAtHz, ::testing::ValuesIn(kHzCases),
                         [](const auto &info) { return hz_name(info.param); });

struct FailCase {
    const char *name;
    std::function<void()> arrange;
    const char *call; // the step that fails
    int ret;
    const char *alert;
    bool leds = false; // a step only a build with the LED class has
};

void PrintTo(const FailCase &c, std::ostream *os) {
    *os << c.name;
}

class LoadFailure : public Load, public ::testing::WithParamInterface<FailCase> {};

// Each failure: its error, its one alert line after the start-up line, the
// steps before it undone in reverse, nothing held; and a retry then works.
TEST_P(LoadFailure, UndoesEverythingAndReturnsItsError) {
    const FailCase &c = GetParam();
    if (c.leds && !tessivo_host_leds)
        GTEST_SKIP() << "built without the LED class";
    c.arrange();
    EXPECT_EQ(tessivo_host_load(), c.ret);
    EXPECT_FALSE(tessivo_host_loaded());

    // past the lines' set-up, the line naming the register path comes between
    bool lines_set_up = kstub_calls(KSTUB_ALLOC_CHRDEV_REGION) != 0;
    std::vector<LogLine> log = kernel_log();
    ASSERT_EQ(log.size(), lines_set_up ? 3u : 2u);
    EXPECT_EQ(log[0].level, 1);
    if (lines_set_up) {
        EXPECT_EQ(log[1], kRegisterPath);
    }
    EXPECT_EQ(log.back(), (LogLine{1, c.alert}));
    // only the library path asks for the lines
    const bool library = std::string(c.call) == "gpiod_get_index";
    EXPECT_EQ(kernel_trace(), failing_at(library ? kLibrarySteps : register_steps(), c.call));
    EXPECT_TRUE(kstub_nothing_held()) << held_text(kstub_held_now());
    EXPECT_FALSE(kstub_node("tessivo", nullptr));
    if (kstub_calls(KSTUB_ALLOC_CHRDEV_REGION))
        expect_lines_dark_outputs();

    kstub_clear_failures();
    kstub_unclaim_region(BCM2835_GPIO_PHYS, BCM2835_GPIO_SIZE);
    EXPECT_EQ(tessivo_host_load(), 0);
}

// A refused region ends in the library's request: there is no chip here.
INSTANTIATE_TEST_SUITE_P(
    Points, LoadFailure,
    ::testing::Values(
        FailCase{"request_mem_region", [] { kstub_fail(KSTUB_REQUEST_MEM_REGION, -EBUSY); },
                 "gpiod_get_index", -EFAULT, "Tessivo: Failed to request memory region\n"},
        FailCase{"region_held_by_another_driver",
                 [] { ASSERT_EQ(kstub_claim_region(BCM2835_GPIO_PHYS + 0x20, 4), 0); },
                 "gpiod_get_index", -EFAULT, "Tessivo: Failed to request memory region\n"},
        FailCase{"ioremap", [] { kstub_fail(KSTUB_IOREMAP, -ENOMEM); }, "ioremap", -EFAULT,
                 "Tessivo: Failed to remap memory\n"},
        FailCase{"alloc_chrdev_region", [] { kstub_fail(KSTUB_ALLOC_CHRDEV_REGION, -EBUSY); },
                 "alloc_chrdev_region", -EBUSY, "Tessivo: Failed to allocate device\n"},
        FailCase{"cdev_add", [] { kstub_fail(KSTUB_CDEV_ADD, -ENOMEM); }, "cdev_add", -ENOMEM,
                 "Tessivo: Failed to add character device\n"},
        FailCase{"class_create", [] { kstub_fail(KSTUB_CLASS_CREATE, -ENOMEM); }, "class_create",
                 -ENOMEM, "Tessivo: Failed to create class\n"},
        FailCase{"device_create", [] { kstub_fail(KSTUB_DEVICE_CREATE, -EEXIST); }, "device_create",
                 -EEXIST, "Tessivo: Failed to create device\n"},
        // each LED, with the ones before it unregistered
        FailCase{"led_red", [] { kstub_fail(KSTUB_LED_CLASSDEV_REGISTER, -ENOMEM); },
                 "led_classdev_register tessivo:red:indicator", -ENOMEM,
                 "Tessivo: Failed to register LED tessivo:red:indicator\n", true},
        FailCase{"led_green", [] { kstub_fail_after(KSTUB_LED_CLASSDEV_REGISTER, 1, -ENOMEM); },
                 "led_classdev_register tessivo:green:indicator", -ENOMEM,
                 "Tessivo: Failed to register LED tessivo:green:indicator\n", true},
        FailCase{"led_blue", [] { kstub_fail_after(KSTUB_LED_CLASSDEV_REGISTER, 2, -EEXIST); },
                 "led_classdev_register tessivo:blue:indicator", -EEXIST,
                 "Tessivo: Failed to register LED tessivo:blue:indicator\n", true}),
    [](const auto &info) { return std::string(info.param.name); });

// Unload: the timer stops first, the lines go dark red, green, blue, then
// everything is given back in reverse; nothing logged, nothing runs after.
TEST_F(Load, UnloadStopsDarkensAndGivesBack) {
    load();
    for (int ch = 0; ch < 3; ch++)
        tessivo_host_set_request(tessivo_host_channel(ch), ch == 1 ? 1 : 2);
    run_steps(2); // running: green is at half
    ASSERT_TRUE(kstub_next_hrtimer(nullptr));
    ASSERT_EQ(lines(), (std::vector<bool>{true, true, true}));
    size_t log = kstub_log_count(), stores = kstub_store_count();
    kstub_clear_trace();

    ASSERT_EQ(tessivo_host_unload(), 0);
    // the LEDs first, blue to red, while the timer still runs
    Trace leds = led_calls("led_classdev_unregister");
    const Trace rest = {"device_destroy",           "class_destroy", "cdev_del",
                        "unregister_chrdev_region", "iounmap",       "release_mem_region"};
    EXPECT_EQ(kernel_trace(), Trace(leds.rbegin(), leds.rend()) + kEngineStop + rest);
    EXPECT_EQ(stores_since(stores), (std::vector<kstub_store>{{BCM2835_GPCLR0, kRedMask},
                                                              {BCM2835_GPCLR0, kGreenMask},
                                                              {BCM2835_GPCLR0, kBlueMask}}));
    EXPECT_EQ(lines(), (std::vector<bool>{false, false, false}));
    EXPECT_TRUE(kstub_nothing_held()) << held_text(kstub_held_now());
    EXPECT_FALSE(kstub_node("tessivo", nullptr));
    EXPECT_EQ(kstub_log_count(), log);
    EXPECT_EQ(run_steps(10), 0u);
}

// A new image after an unload starts as compiled: dark, step -1, "000".
TEST_F(Load, ReloadStartsFresh) {
    load();
    file *f = open_device();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(kstub_write(f, "212", 3), 3);
    kstub_tick(5);
    close_all();
    ASSERT_EQ(tessivo_host_unload(), 0);
    kstub_clear_log();

    load();
    EXPECT_EQ(kernel_log().size(), 2 + ready_log().size());
    EXPECT_EQ(module_state().step, -1);
    f = open_device();
    ASSERT_NE(f, nullptr);
    char buf[4] = {};
    EXPECT_EQ(kstub_read(f, buf, 3), 3);
    EXPECT_EQ(std::string(buf), "000");
}

TEST_F(Load, ModuleInformation) {
    struct {
        const char *tag, *value;
    } cases[] = {{"license", "Dual BSD/GPL"},
                 {"version", "0.1"},
                 {"description", "Tessivo control driver"},
                 {"parmtype", "green_gpio:uint"},
                 {"parm",
                  "green_gpio:GPIO of header pin 13, the green line: 27, or 21 on a Model B "
                  "revision 1 (default 27)"}};
    for (const auto &c : cases) {
        const char *v = tessivo_host_modinfo(c.tag);
        ASSERT_NE(v, nullptr) << c.tag;
        EXPECT_STREQ(v, c.value);
    }
}

} // namespace
} // namespace tessivo_test
