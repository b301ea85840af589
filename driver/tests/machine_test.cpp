// The machine: the module loads only on a BCM2835.
#include "harness.h"


namespace tessivo_test {
namespace {

using Trace = std::vector<std::string>;

constexpr uint32_t kFsel1Preset = 0x3fffffff, kFsel2Preset = 0x2db6db6d;
const LogLine kRefused = {1, "Tessivo: Not a BCM2835 (Raspberry Pi Zero or 1), refusing to load\n"};

std::string consumer(unsigned line) {
    char buf[64];
    return kstub_gpio_consumer(line, buf, sizeof buf) < 0 ? "" : buf;
}

// Function-select words full of other lines' settings, so that a store to
// them shows.
class Board : public KernelTest {
protected:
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
        kstub_reset();
        set_machine(m);
        ASSERT_EQ(tessivo_host_load(), 0);
        EXPECT_TRUE(kstub_node("tessivo", nullptr));
        EXPECT_EQ(kernel_log().size(), 3u);
        ASSERT_EQ(tessivo_host_unload(), 0);
    }
}

struct Refusal {
    Machine machine;
    bool pinctrl; // the pin controller holds the block and offers its lines
};

void PrintTo(const Refusal &r, std::ostream *os) {
    *os << r.machine.name << (r.pinctrl ? " with" : " without") << " pinctrl";
}

class Refused : public Board, public ::testing::WithParamInterface<Refusal> {};

// Anywhere else the register block's address is not the GPIO block: the
// module says so and touches nothing, not even through the GPIO library,
// which a Pi 2 to 4 offers too.
TEST_P(Refused, TouchesNoRegisterAndNoGpio) {
    const Refusal &r = GetParam();
    set_machine(r.machine);
    kstub_bind_pinctrl(r.pinctrl);
    kstub_clear_trace();
    kstub_clear_stores();

    EXPECT_EQ(tessivo_host_load(), -ENODEV);
    EXPECT_FALSE(tessivo_host_loaded());
    EXPECT_EQ(kernel_log(), std::vector<LogLine>{kRefused});
    EXPECT_EQ(kernel_trace(), Trace{"printk"});
    EXPECT_EQ(kstub_store_count(), 0u);
    EXPECT_EQ(kstub_reg(kGpfsel1), kFsel1Preset);
    EXPECT_EQ(kstub_reg(kGpfsel2), kFsel2Preset);
    EXPECT_EQ(kstub_gpio_levels(), 0u);
    for (unsigned line : {17, 22, 27})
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

INSTANTIATE_TEST_SUITE_P(
    Machines, Refused,
    ::testing::Values(Refusal{kPc, false}, Refusal{kPi2, false}, Refusal{kPi2, true},
                      Refusal{kPi3, true}, Refusal{kZero2, true}, Refusal{kPi4, false},
                      Refusal{kPi5, false}),
    [](const auto &info) {
        return std::string(info.param.machine.name) + (info.param.pinctrl ? "_pinctrl" : "");
    });

} // namespace
} // namespace tessivo_test
