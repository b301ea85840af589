// Module load and unload: messages, order of steps, failure points.
#include "harness.h"

#include <functional>

namespace tessivo_test {
namespace {

using Trace = std::vector<std::string>;

Trace operator+(Trace a, const Trace &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Function select of red, green, blue made output, each line then cleared.
const Trace kLinesInit = {"readl 0x04",  "writel 0x04", "writel 0x28", "readl 0x08", "writel 0x08",
                          "writel 0x28", "readl 0x08",  "writel 0x08", "writel 0x28"};
const Trace kMemory = {"printk", "request_mem_region", "ioremap"};
const Trace kChrdev = {"alloc_chrdev_region", "sema_init", "cdev_init", "cdev_add"};
// region refused and no pin controller's chip to borrow the lines from
const Trace kNoChip = {
    "printk", "request_mem_region",       "gpiod_add_lookup_table", "gpiod_get_index",
    "printk", "gpiod_remove_lookup_table"};
const LogLine kRegisterPath = {6, "Tessivo: Driving GPIO registers at 0x20200000\n"};

// The start-up line must tell the truth for the HZ the module is built for.
struct HzCase {
    int hz, interval;
    const char *message;
} const kHzCases[] = {
    {100, 1, "Tessivo: Interval 10ms, 1 jiffy (100 jiffies/s)"},
    {250, 3, "Tessivo: Interval 10ms, 3 jiffies (250 jiffies/s)"},
    {300, 3, "Tessivo: Interval 10ms, 3 jiffies (300 jiffies/s)"},
    {1000, 10, "Tessivo: Interval 10ms, 10 jiffies (1000 jiffies/s)"},
};

const HzCase *this_hz() {
    for (const HzCase &c : kHzCases)
        if (c.hz == tessivo_host_hz)
            return &c;
    return nullptr;
}

uint32_t fsel(unsigned offset, unsigned line) {
    return (kstub_reg(offset) >> (3 * (line % 10))) & 7;
}

class Load : public KernelTest {
protected:
    // function-select words full of other lines' settings
    void SetUp() override {
        KernelTest::SetUp();
        kstub_set_reg(kGpfsel1, 0x3fffffff);
        kstub_set_reg(kGpfsel2, 0x2db6db6d);
    }

    static void expect_lines_dark_outputs() {
        EXPECT_EQ(fsel(kGpfsel1, 17), 1u);
        EXPECT_EQ(fsel(kGpfsel2, 27), 1u);
        EXPECT_EQ(fsel(kGpfsel2, 22), 1u);
        EXPECT_EQ(lines(), (std::vector<bool>{false, false, false}));
    }
};

TEST_F(Load, MessagesStepsAndStateWhenAllGoesWell) {
    const HzCase *hz = this_hz();
    ASSERT_NE(hz, nullptr) << "no expectation for HZ=" << tessivo_host_hz;
    tessivo_host_pwm pwm = {};
    EXPECT_EQ(tessivo_host_reported_pwm(&pwm), -1) << "reported before the load";
    kstub_set_jiffies(12345);
    load();

    EXPECT_EQ(kernel_log(), (std::vector<LogLine>{
                                {1, hz->message},
                                kRegisterPath,
                                {6, "Tessivo: Ready for use, max channel value of 2\n"},
                            }));
    const Trace tail = {"class_create", "device_create", "printk", "timer_setup", "add_timer"};
    EXPECT_EQ(kernel_trace(), kMemory + kLinesInit + Trace{"printk"} + kChrdev + tail);

    // the other lines' function select as they were
    EXPECT_EQ(kstub_reg(kGpfsel1), 0x3fffffffu & ~(6u << 21));
    EXPECT_EQ(kstub_reg(kGpfsel2), (0x2db6db6du & ~(7u << 21) & ~(7u << 6)) | 1u << 21 | 1u << 6);
    expect_lines_dark_outputs();

    tessivo_host_state s = module_state();
    EXPECT_EQ(s.interval, hz->interval);
    EXPECT_EQ(s.max_level, 2);
    EXPECT_EQ(s.step, -1);
    ASSERT_EQ(tessivo_host_reported_pwm(&pwm), 0);
    EXPECT_EQ(pwm.interval, hz->interval);
    EXPECT_EQ(pwm.max_level, 2);
    unsigned devno = 0;
    EXPECT_TRUE(kstub_node("tessivo", &devno));
    EXPECT_EQ(devno, s.devno);
    int any = 0;
    EXPECT_EQ(kstub_next_expiry(&any), 12345ul + hz->interval);
    EXPECT_TRUE(any);

    kstub_held h = kstub_held_now();
    EXPECT_EQ(held_text(h), "regions 1, mappings 1, chrdev 1, cdevs 1, classes 1, devices 1, "
                            "timers 1, semaphores 0, files 0, gpio lines 0, gpio tables 0");

    char buf[8] = {};
    file *f = open_device();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(kstub_read(f, buf, sizeof buf), 3);
    EXPECT_EQ(std::string(buf), "000");
}

struct FailCase {
    const char *name;
    std::function<void()> arrange;
    int ret;
    const char *alert;
    Trace trace;
};

void PrintTo(const FailCase &c, std::ostream *os) {
    *os << c.name;
}

class LoadFailure : public Load, public ::testing::WithParamInterface<FailCase> {};

// Each failure: its error, its one alert line after the start-up line, the
// steps before it undone in reverse, nothing held; and a retry then works.
TEST_P(LoadFailure, UndoesEverythingAndReturnsItsError) {
    const FailCase &c = GetParam();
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
    EXPECT_EQ(kernel_trace(), c.trace);
    EXPECT_TRUE(kstub_nothing_held()) << held_text(kstub_held_now());
    EXPECT_FALSE(kstub_node("tessivo", nullptr));
    if (kstub_calls(KSTUB_ALLOC_CHRDEV_REGION))
        expect_lines_dark_outputs();

    kstub_clear_failures();
    kstub_unclaim_region(KSTUB_GPIO_PHYS, KSTUB_GPIO_SIZE);
    EXPECT_EQ(tessivo_host_load(), 0);
}

const Trace kUnmapRelease = {"iounmap", "release_mem_region"};

INSTANTIATE_TEST_SUITE_P(
    Points, LoadFailure,
    ::testing::Values(
        FailCase{"request_mem_region", [] { kstub_fail(KSTUB_REQUEST_MEM_REGION, -EBUSY); },
                 -EFAULT, "Tessivo: Failed to request memory region\n", kNoChip},
        FailCase{"region_held_by_another_driver",
                 [] { ASSERT_EQ(kstub_claim_region(KSTUB_GPIO_PHYS + 0x20, 4), 0); }, -EFAULT,
                 "Tessivo: Failed to request memory region\n", kNoChip},
        FailCase{"ioremap", [] { kstub_fail(KSTUB_IOREMAP, -ENOMEM); }, -EFAULT,
                 "Tessivo: Failed to remap memory\n",
                 kMemory + Trace{"printk", "release_mem_region"}},
        FailCase{"alloc_chrdev_region", [] { kstub_fail(KSTUB_ALLOC_CHRDEV_REGION, -EBUSY); },
                 -EBUSY, "Tessivo: Failed to allocate device\n",
                 kMemory + kLinesInit + Trace{"printk", "alloc_chrdev_region", "printk"} +
                     kUnmapRelease},
        FailCase{"cdev_add", [] { kstub_fail(KSTUB_CDEV_ADD, -ENOMEM); }, -ENOMEM,
                 "Tessivo: Failed to add character device\n",
                 kMemory + kLinesInit + Trace{"printk"} + kChrdev +
                     Trace{"printk", "unregister_chrdev_region"} + kUnmapRelease},
        FailCase{"class_create", [] { kstub_fail(KSTUB_CLASS_CREATE, -ENOMEM); }, -ENOMEM,
                 "Tessivo: Failed to create class\n",
                 kMemory + kLinesInit + Trace{"printk"} + kChrdev +
                     Trace{"class_create", "printk", "cdev_del", "unregister_chrdev_region"} +
                     kUnmapRelease},
        FailCase{"device_create", [] { kstub_fail(KSTUB_DEVICE_CREATE, -EEXIST); }, -EEXIST,
                 "Tessivo: Failed to create device\n",
                 kMemory + kLinesInit + Trace{"printk"} + kChrdev +
                     Trace{"class_create", "device_create", "printk", "class_destroy", "cdev_del",
                           "unregister_chrdev_region"} +
                     kUnmapRelease}),
    [](const auto &info) { return std::string(info.param.name); });

// Unload: the timer stops first, the lines go dark red, green, blue, then
// everything is given back in reverse; nothing logged, nothing runs after.
TEST_F(Load, UnloadStopsDarkensAndGivesBack) {
    load();
    int interval = module_state().interval;
    for (int ch = 0; ch < 3; ch++)
        tessivo_host_set_request(tessivo_host_channel(ch), 2);
    kstub_tick(3 * interval);
    ASSERT_EQ(lines(), (std::vector<bool>{true, true, true}));
    size_t log = kstub_log_count(), stores = kstub_store_count();
    kstub_clear_trace();

    ASSERT_EQ(tessivo_host_unload(), 0);
    EXPECT_EQ(kernel_trace(), (Trace{"del_timer_sync", "writel 0x28", "writel 0x28", "writel 0x28",
                                     "device_destroy", "class_destroy", "cdev_del",
                                     "unregister_chrdev_region", "iounmap", "release_mem_region"}));
    EXPECT_EQ(stores_since(stores), (std::vector<kstub_store>{{KSTUB_GPCLR0, kRedMask},
                                                              {KSTUB_GPCLR0, kGreenMask},
                                                              {KSTUB_GPCLR0, kBlueMask}}));
    EXPECT_EQ(lines(), (std::vector<bool>{false, false, false}));
    EXPECT_TRUE(kstub_nothing_held()) << held_text(kstub_held_now());
    EXPECT_FALSE(kstub_node("tessivo", nullptr));
    EXPECT_EQ(kstub_log_count(), log);
    EXPECT_EQ(kstub_tick(10 * interval), 0u);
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
    EXPECT_EQ(kernel_log().size(), 3u);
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
    } cases[] = {
        {"license", "Dual BSD/GPL"}, {"version", "0.1"}, {"description", "Tessivo control driver"}};
    for (const auto &c : cases) {
        const char *v = tessivo_host_modinfo(c.tag);
        ASSERT_NE(v, nullptr) << c.tag;
        EXPECT_STREQ(v, c.value);
    }
}

} // namespace
} // namespace tessivo_test
