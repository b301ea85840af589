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

} // namespace tessivo_test
