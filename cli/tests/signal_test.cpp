// The shipped command stopped by a signal: demo and cpu end within one tick,
// with status 0, and leave the LED as it last was.
#include "command_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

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

// Exit status, or -1 when the process is still running after timeout.
int waitExit(pid_t pid, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > end)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST_P(Stop, EndsWithinOneTickAndKeepsTheColour) {
    const StopCase &c = GetParam();
    TempDir dir;
    const std::string device = dir.file("tessivo");
    writeFile(device, "");
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--device", device});

    std::vector<char *> argv{const_cast<char *>(TESSIVO_COMMAND)};
    for (std::string &arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        execv(argv[0], argv.data());
        _exit(127);
    }

    // The first tick comes one interval after the start.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (readFile(device).empty() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(readFile(device), c.lit);

    const auto sent = std::chrono::steady_clock::now();
    kill(pid, c.signal);
    const int status = waitExit(pid, std::chrono::milliseconds(1000));
    if (status < 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    EXPECT_EQ(status, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(1000));
    EXPECT_EQ(readFile(device), c.lit);
}

INSTANTIATE_TEST_SUITE_P(, Stop, ::testing::ValuesIn(kStops),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace tessivo::test
