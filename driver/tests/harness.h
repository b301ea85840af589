// Test fixture over the stand-in kernel and the host build of the module.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "kstub.h"
#include "tessivo_host.h"

// found by argument-dependent lookup, so beside the C type
bool operator==(const kstub_store &a, const kstub_store &b);
std::ostream &operator<<(std::ostream &os, const kstub_store &s);

namespace tessivo_test {

constexpr uint32_t kRedMask = 1u << 17, kGreenMask = 1u << 27, kBlueMask = 1u << 22;
constexpr uint32_t kLineMask[3] = {kRedMask, kGreenMask, kBlueMask};
constexpr unsigned kGpfsel1 = 0x04, kGpfsel2 = 0x08;
constexpr long kErestartsys = -KSTUB_ERESTARTSYS;
// the channels' LED class devices, red, green, blue
const char *const kLedNames[3] = {"tessivo:red:indicator", "tessivo:green:indicator",
                                  "tessivo:blue:indicator"};

struct LogLine {
    int level;
    std::string text;
    bool operator==(const LogLine &o) const { return level == o.level && text == o.text; }
};
std::ostream &operator<<(std::ostream &os, const LogLine &l);

std::vector<LogLine> kernel_log();
std::vector<std::string> kernel_bugs();
std::vector<std::string> kernel_trace();
std::vector<kstub_store> stores_since(size_t first);
std::vector<kstub_timer_run> timer_runs_since(size_t first);
std::vector<kstub_user_access> user_accesses_since(size_t first);
tessivo_host_state module_state();
std::string held_text(const kstub_held &h);
// What a load that goes well logs after the line naming its way to the
// pins: the LED class devices when the build has the class, then ready.
std::vector<LogLine> ready_log();
// Each LED's registration as the trace shows it, red first; none without
// the class.
std::vector<std::string> led_calls(const char *call);

// The PWM engine's step, at every HZ.
constexpr unsigned long long kStepNs = 10000000;

// The stand-in's clock on by n steps of the engine, running what falls due
// on the way and now: the number of timer runs.
inline size_t run_steps(int n) {
    return kstub_advance_ns((unsigned long long)n * kStepNs);
}

// The tick rates a kernel can be configured with (CONFIG_HZ), and what the
// module's start-up line says of each: the step in jiffies, rounded up.
struct HzCase {
    int hz;
    const char *message;
};
inline const HzCase kHzCases[] = {
    {100, "Tessivo: Interval 10ms, 1 jiffy (100 jiffies/s)"},
    {250, "Tessivo: Interval 10ms, 3 jiffies (250 jiffies/s)"},
    {300, "Tessivo: Interval 10ms, 3 jiffies (300 jiffies/s)"},
    {1000, "Tessivo: Interval 10ms, 10 jiffies (1000 jiffies/s)"},
};
void PrintTo(const HzCase &c, std::ostream *os);
// "hz250": a case's name by its HZ
std::string hz_name(const HzCase &c);

// Fresh stand-in per test; whatever a test leaves loaded is unloaded, and
// no kernel bug may have been recorded.
class KernelTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    void load();
    file *open_device();
    void close_all();
    // lines 17/27/22 from the output latch: red, green, blue
    static std::vector<bool> lines();
    // a line's function-select field: 0 input, 1 output
    static uint32_t fsel(unsigned line);

    std::vector<file *> files_;
};

// A fixture's cases once for each of kHzCases, the stand-in's HZ set
// before anything loads.
template <class Fixture>
class AtEachHz : public Fixture, public ::testing::WithParamInterface<HzCase> {
protected:
    void SetUp() override {
        Fixture::SetUp();
        kstub_set_hz(this->GetParam().hz);
    }
};

} // namespace tessivo_test
