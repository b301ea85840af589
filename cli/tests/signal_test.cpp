// The shipped command stopped by a signal: demo and cpu end within one tick,
// with status 0, and leave the LED as it last was.
#include "command_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>

namespace tessivo::test {
namespace {

struct StopCase {
    const char *name;
    std::vector<std::string> args;
    int signal;
    const char *lit; // the device's content once the first tick has written
};

const StopCase kStops[] = {
    {"demo_SIGTERM", {"demo", "8", "--speed", "slow"}, SIGTERM, "200\n"},
    {"demo_SIGINT", {"demo", "red-blue", "--speed", "slow"}, SIGINT, "100\n"},
    {"cpu_SIGTERM", {"cpu", "--interval", "1000"}, SIGTERM, "012\n"},
};

class Stop : public ::testing::TestWithParam<StopCase> {};

TEST_P(Stop, EndsWithinOneTickAndKeepsTheColour) {
    const StopCase &c = GetParam();
    TempDir dir;
    const std::string device = dir.file("tessivo");
    writeFile(device, "");
    std::vector<std::string> args = {TESSIVO_COMMAND};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.insert(args.end(), {"--device", device});
    // killed with its group when still running at the end
    vboard::Process command(args);
    ASSERT_GE(command.pid(), 0);

    // The first tick comes one interval after the start.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (read_file(device).empty() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(read_file(device), c.lit);

    const auto sent = std::chrono::steady_clock::now();
    command.signal(c.signal);
    const int status = command.wait_exit(1000);
    EXPECT_EQ(status, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(1000));
    EXPECT_EQ(read_file(device), c.lit);
}

INSTANTIATE_TEST_SUITE_P(, Stop, ::testing::ValuesIn(kStops),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace tessivo::test
