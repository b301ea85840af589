// The machine and the board: the module loads only on a BCM2835, and
// green_gpio puts green on header pin 13 of a Model B revision 1.
#include "harness.h"

#include <cctype>
#include <utility>

namespace tessivo_test {
namespace {

using Trace = std::vector<std::string>;

// Ten 3-bit fields to a word: each is 7 in the first preset and 5 in the second. Neither is 1, the
// value of an output, so a field the module sets to output always differs from what was there.
constexpr uint32_t kFsel1Preset = 0x3fffffff, kFsel2Preset = 0x2db6db6d;
const LogLine kRefused = {1, "Tessivo: Not a BCM2835 (Raspberry Pi Zero or 1), refusing to load\n"};

// A negative return becomes the empty string, which the tests below compare with to say that
// nobody has asked for the line.
std::string consumer(unsigned line) {
    char buf[64];
    return kstub_gpio_consumer(line, buf, sizeof buf) < 0 ? "" : buf;
}

// Function-select words full of other lines' settings, so that a store to
// them shows.
class Board : public KernelTest {
protected:
    // The presets go in after the base class has set up, so nothing it does to these two words can
    // overwrite them.
    void SetUp() override {
        KernelTest::SetUp();
        kstub_set_reg(kGpfsel1, kFsel1Preset);
        kstub_set_reg(kGpfsel2, kFsel2Preset);
    }
};

// The root compatibles of the device trees Debian's rpi kernel ships.
struct Machine {
    const char *name;
    std::vector<const char *> compatible; // empty: no device tree at all
};

// The list is copied so that the null pointer that ends it can be appended. An empty list is
// passed as a null pointer rather than as an array holding only the terminator.
void set_machine(const Machine &m) {
    std::vector<const char *> c = m.compatible;
    c.push_back(nullptr);
    kstub_set_machine(m.compatible.empty() ? nullptr : c.data());
}

const Machine kPiZeroAndOne[] = {
    {"zero", {"raspberrypi,model-zero", "brcm,bcm2835"}},
    {"zero_w", {"raspberrypi,model-zero-w", "brcm,bcm2835"}},
    {"a", {"raspberrypi,model-a", "brcm,bcm2835"}},
    {"a_plus", {"raspberrypi,model-a-plus", "brcm,bcm2835"}},
    {"b", {"raspberrypi,model-b", "brcm,bcm2835"}},
    {"b_rev2", {"raspberrypi,model-b-rev2", "brcm,bcm2835"}},
    {"b_plus", {"raspberrypi,model-b-plus", "brcm,bcm2835"}},
    {"compute_module", {"raspberrypi,compute-module", "brcm,bcm2835"}},
};

TEST_F(Board, LoadsOnEveryPiZeroAndPiOne) {
    for (const Machine &m : kPiZeroAndOne) {
        SCOPED_TRACE(m.name);
        // The log size checked below is exact: the start-up line, the line naming the path, and
        // the ready lines. It holds only if every pass begins with an empty log, so the reset
        // comes first and the machine is set after it.
        kstub_reset();
        set_machine(m);
        ASSERT_EQ(tessivo_host_load(), 0);
        EXPECT_TRUE(kstub_node("tessivo", nullptr));
        EXPECT_EQ(kernel_log().size(), 2 + ready_log().size());
        ASSERT_EQ(tessivo_host_unload(), 0);
    }
}

struct Refusal {
    Machine machine;
    bool pinctrl; // the pin controller holds the block and offers its lines
    // Must never be null: the printer and the name generator both read its first character to see
    // whether there are any arguments.
    const char *args = "";
};

// GoogleTest finds this by argument type, so it has to stay in the namespace of Refusal; without
// it a failing case would be printed as raw bytes.
void PrintTo(const Refusal &r, std::ostream *os) {
    *os << r.machine.name << (r.pinctrl ? " with" : " without") << " pinctrl"
        << (*r.args ? ", " : "") << r.args;
}

class Refused : public Board, public ::testing::WithParamInterface<Refusal> {};

// Anywhere else the register block's address is not the GPIO block: the
// module says so and touches nothing, not even through the GPIO library,
// which a Pi 2 to 4 offers too.
TEST_P(Refused, TouchesNoRegisterAndNoGpio) {
    const Refusal &r = GetParam();
    set_machine(r.machine);
    kstub_bind_pinctrl(r.pinctrl);
    // Cleared after the pin controller is bound, so that whatever the set-up recorded is not
    // counted against the load, which may add one printk and no store.
    kstub_clear_trace();
    kstub_clear_stores();

    EXPECT_EQ(tessivo_host_load_args(r.args), -ENODEV);
    EXPECT_FALSE(tessivo_host_loaded());
    // The whole log is compared: the refusal is the only line, so the machine is checked before
    // the start-up line is printed.
    EXPECT_EQ(kernel_log(), std::vector<LogLine>{kRefused});
    EXPECT_EQ(kernel_trace(), Trace{"printk"});
    EXPECT_EQ(kstub_store_count(), 0u);
    EXPECT_EQ(kstub_reg(kGpfsel1), kFsel1Preset);
    EXPECT_EQ(kstub_reg(kGpfsel2), kFsel2Preset);
    EXPECT_EQ(kstub_gpio_levels(), 0u);
    // Red, blue and both candidates for green, so a request made before the refusal would show
    // whichever green was chosen.
    for (unsigned line : {17, 21, 22, 27})
        EXPECT_EQ(consumer(line), "") << "GPIO " << line;
    EXPECT_TRUE(kstub_nothing_held()) << held_text(kstub_held_now());
    EXPECT_FALSE(kstub_node("tessivo", nullptr));
}

const Machine kPc = {"pc", {}};
const Machine kPi2 = {"pi_2_b", {"raspberrypi,2-model-b", "brcm,bcm2836"}};
const Machine kPi3 = {"pi_3_b", {"raspberrypi,3-model-b", "brcm,bcm2837"}};
const Machine kZero2 = {"zero_2_w", {"raspberrypi,model-zero-2-w", "brcm,bcm2837"}};
const Machine kPi4 = {"pi_4_b", {"raspberrypi,4-model-b", "brcm,bcm2711"}};
const Machine kPi5 = {"pi_5_b", {"raspberrypi,5-model-b", "brcm,bcm2712"}};

// On a BCM2835 green_gpio=22 gives -EINVAL, as GreenGpio below expects; here the same argument
// must give -ENODEV.
INSTANTIATE_TEST_SUITE_P(Machines, Refused,
                         ::testing::Values(Refusal{kPc, false}, Refusal{kPi2, false},
                                           Refusal{kPi2, true}, Refusal{kPi3, true},
                                           Refusal{kZero2, true}, Refusal{kPi4, false},
                                           Refusal{kPi5, false},
                                           // the machine is checked before the parameter
                                           Refusal{kPi3, true, "green_gpio=22"}),
                         [](const auto &info) {
                             // Test names must be unique and hold only letters, digits and
                             // underscores. Pi 2 comes twice and is told apart as pi_2_b and
                             // pi_2_b_pinctrl; Pi 3 comes twice with the pin controller, so the
                             // second also gets _bad_green.
                             return std::string(info.param.machine.name) +
                                    (info.param.pinctrl ? "_pinctrl" : "") +
                                    (*info.param.args ? "_bad_green" : "");
                         });

// Header pin 13 is GPIO 21 on a Model B revision 1: green goes there, the
// fields and bits of GPIO 27 are left alone, on either path.
TEST_F(Board, GreenOnGpio21ThroughTheRegisters) {
    ASSERT_EQ(tessivo_host_load_args("green_gpio=21"), 0);
    EXPECT_EQ(fsel(17), 1u);
    EXPECT_EQ(fsel(21), 1u);
    EXPECT_EQ(fsel(22), 1u);
    EXPECT_EQ(fsel(27), (kFsel2Preset >> 21) & 7) << "GPIO 27's field changed";
    EXPECT_EQ(kstub_reg(kGpfsel2) & ~(7u << 3 | 7u << 6), kFsel2Preset & ~(7u << 3 | 7u << 6));
    constexpr uint32_t red = 1u << 17, green = 1u << 21, blue = 1u << 22;
    EXPECT_EQ(stores_since(0),
              (std::vector<kstub_store>{{kGpfsel1, kstub_reg(kGpfsel1)},
                                        {BCM2835_GPCLR0, red},
                                        {kGpfsel2, (kFsel2Preset & ~(7u << 3)) | 1u << 3},
                                        {BCM2835_GPCLR0, green},
                                        {kGpfsel2, kstub_reg(kGpfsel2)},
                                        {BCM2835_GPCLR0, blue}}));

    for (const auto &[code, lit] : {std::pair{"020", green}, std::pair{"202", red | blue},
                                    std::pair{"222", red | green | blue}}) {
        file *f = open_device();
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(kstub_write(f, code, 3), 3);
        close_all();
        run_steps(2);
        EXPECT_EQ(kstub_gpio_levels(), lit) << code;
    }

    size_t first = kstub_store_count();
    ASSERT_EQ(tessivo_host_unload(), 0);
    EXPECT_EQ(stores_since(first),
              (std::vector<kstub_store>{
                  {BCM2835_GPCLR0, red}, {BCM2835_GPCLR0, green}, {BCM2835_GPCLR0, blue}}));

    // the next load, without the parameter, is back on GPIO 27
    ASSERT_EQ(tessivo_host_load(), 0);
    tessivo_host_set_request(TESSIVO_GREEN, 2);
    run_steps(2);
    EXPECT_EQ(kstub_gpio_levels(), kGreenMask);
}

TEST_F(Board, GreenOnGpio21ThroughTheGpioLibrary) {
    kstub_bind_pinctrl(1);
    ASSERT_EQ(tessivo_host_load_args("green_gpio=21"), 0);
    EXPECT_EQ(kernel_log()[1],
              (LogLine{6, "Tessivo: GPIO block held by pinctrl-bcm2835, driving GPIO 17, 21, 22 "
                          "through it\n"}));
    EXPECT_EQ(consumer(17), "tessivo");
    EXPECT_EQ(consumer(21), "tessivo");
    EXPECT_EQ(consumer(22), "tessivo");
    EXPECT_EQ(consumer(27), "");
    EXPECT_EQ(fsel(27), (kFsel2Preset >> 21) & 7) << "GPIO 27's field changed";

    tessivo_host_set_request(TESSIVO_GREEN, 2);
    run_steps(2);
    EXPECT_EQ(kstub_gpio_levels(), 1u << 21);
}

struct GreenArg {
    const char *args;
    int ret;
    const char *alert; // nullptr: the loader refuses before the module runs
};

void PrintTo(const GreenArg &g, std::ostream *os) {
    *os << g.args;
}

class GreenGpio : public Board, public ::testing::WithParamInterface<GreenArg> {};

// Pin 13 is GPIO 27 or 21 and nothing else: any other line refused before a
// register is touched, red's and blue's included.
TEST_P(GreenGpio, OnlyTheTwoLinesOfPin13) {
    const GreenArg &g = GetParam();
    kstub_clear_trace();
    EXPECT_EQ(tessivo_host_load_args(g.args), g.ret);
    if (g.ret == 0) {
        tessivo_host_set_request(TESSIVO_GREEN, 2);
        run_steps(2);
        EXPECT_EQ(kstub_gpio_levels(), kGreenMask);
        return;
    }
    EXPECT_FALSE(tessivo_host_loaded());
    std::vector<LogLine> want;
    if (g.alert)
        want.push_back({1, g.alert});
    EXPECT_EQ(kernel_log(), want);
    EXPECT_EQ(kernel_trace(), g.alert ? Trace{"printk"} : Trace{});
    EXPECT_EQ(kstub_reg(kGpfsel2), kFsel2Preset);
    EXPECT_TRUE(kstub_nothing_held()) << held_text(kstub_held_now());
}

// 0x1b is 27 in hexadecimal, which the loader accepts. 0 and 4294967295, the ends of the unsigned
// range, do parse, so the module has to refuse them itself; a word or a negative number is no
// unsigned value and fails in the loader.
INSTANTIATE_TEST_SUITE_P(
    Values, GreenGpio,
    ::testing::Values(
        GreenArg{"green_gpio=27", 0, nullptr}, GreenArg{"green_gpio=0x1b", 0, nullptr},
        GreenArg{"green_gpio=22", -EINVAL,
                 "Tessivo: green_gpio=22: header pin 13 is GPIO 27, or 21 on a Model B "
                 "revision 1\n"},
        GreenArg{"green_gpio=17", -EINVAL,
                 "Tessivo: green_gpio=17: header pin 13 is GPIO 27, or 21 on a Model B "
                 "revision 1\n"},
        GreenArg{"green_gpio=0", -EINVAL,
                 "Tessivo: green_gpio=0: header pin 13 is GPIO 27, or 21 on a Model B "
                 "revision 1\n"},
        GreenArg{"green_gpio=4294967295", -EINVAL,
                 "Tessivo: green_gpio=4294967295: header pin 13 is GPIO 27, or 21 on a Model "
                 "B revision 1\n"},
        GreenArg{"green_gpio=twenty-one", -EINVAL, nullptr},
        GreenArg{"green_gpio=-21", -EINVAL, nullptr}),
    [](const auto &info) {
        // The argument itself becomes the test name, with an underscore for each character a name
        // may not hold: "green_gpio=-21" gives green_gpio__21. Two arguments that differ only in
        // such characters would clash. The cast is needed because isalnum is undefined for
        // negative char values.
        std::string n = info.param.args;
        for (char &c : n)
            if (!isalnum(static_cast<unsigned char>(c)))
                c = '_';
        return n;
    });

} // namespace
} // namespace tessivo_test
