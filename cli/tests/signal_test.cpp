// The shipped command stopped by Ctrl-C or SIGTERM wherever it is: between
// two ticks, or held in an open, read or write that does not return. It ends
// at once, by the signal, and the device keeps what it showed.
#include "command_support.h"

#include "filedescriptor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessivo::test {
namespace {

// Where the command is when the signal comes.
enum class Held {
    BetweenTicks, // a plain file, which the first tick has written
    InOpen,       // a FIFO nobody writes to: opening it to read waits
    InRead,       // a FIFO the test holds open and leaves empty
    InWrite,      // a FIFO whose pipe is full
};

struct StopCase {
    const char *name;
    std::vector<std::string> args;
    int signal;
    Held held;
    const char *lit; // between ticks: the device's content once the first tick has written
};

const StopCase kStops[] = {
    {"demo_between_ticks_SIGTERM",
     {"demo", "8", "--speed", "slow"},
     SIGTERM,
     Held::BetweenTicks,
     "200\n"},
    {"demo_between_ticks_SIGINT",
     {"demo", "red-blue", "--speed", "slow"},
     SIGINT,
     Held::BetweenTicks,
     "100\n"},
    {"cpu_between_ticks_SIGTERM",
     {"cpu", "--interval", "1000"},
     SIGTERM,
     Held::BetweenTicks,
     "012\n"},
    {"get_in_open_SIGINT", {"get"}, SIGINT, Held::InOpen, nullptr},
    {"get_in_open_SIGTERM", {"get"}, SIGTERM, Held::InOpen, nullptr},
    {"get_in_read_SIGTERM", {"get"}, SIGTERM, Held::InRead, nullptr},
    {"set_in_write_SIGINT", {"set", "210"}, SIGINT, Held::InWrite, nullptr},
    {"set_in_write_SIGTERM", {"set", "210"}, SIGTERM, Held::InWrite, nullptr},
    {"demo_in_write_SIGTERM", {"demo", "--speed", "fast"}, SIGTERM, Held::InWrite, nullptr},
    {"cpu_in_write_SIGINT", {"cpu", "--interval", "10"}, SIGINT, Held::InWrite, nullptr},
};

class Stop : public ::testing::TestWithParam<StopCase> {};

TEST_P(Stop, EndsAtOnceByTheSignalAndKeepsTheColour) {
    const StopCase &c = GetParam();
    TempDir dir;
    const std::string device = dir.file("tessivo");
    if (c.held == Held::BetweenTicks)
        writeFile(device, "");
    else
        ASSERT_EQ(mkfifo(device.c_str(), 0600), 0);
    // Both ends for the test, so that the command's own open does not wait.
    const FileDescriptor fifo(c.held == Held::InRead || c.held == Held::InWrite
                                  ? ::open(device.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC)
                                  : -1);
    std::string filler;
    if (c.held == Held::InWrite) {
        ASSERT_GE(fifo.fd, 0);
        const std::string block(4096, '.');
        for (const std::size_t chunk : {block.size(), std::size_t(1)})
            for (ssize_t n; (n = ::write(fifo.fd, block.data(), chunk)) > 0;)
                filler.append(std::size_t(n), '.');
    }

    std::vector<std::string> args = {TESSIVO_COMMAND};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.insert(args.end(), {"--device", device});
    // killed with its group when still running at the end
    vboard::Process command(args);
    ASSERT_GE(command.pid(), 0);

    if (c.held == Held::BetweenTicks) {
        // The first tick comes one interval after the start.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (read_file(device).empty() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(read_file(device), c.lit);
    } else {
        // Longer than a tick lasts: the call the fixture holds up, the only
        // one of the run that can wait so long.
        ASSERT_TRUE(command.wait_held(300, 5000)) << command.output();
    }

    const auto sent = std::chrono::steady_clock::now();
    command.signal(c.signal);
    EXPECT_NE(command.wait_exit(1000), -1) << "still running";
    EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(1000));
    EXPECT_EQ(command.killed_by(), c.signal) << command.output();
    EXPECT_EQ(command.output(), "");
    if (c.held == Held::BetweenTicks) {
        EXPECT_EQ(read_file(device), c.lit);
    } else if (c.held == Held::InWrite) {
        // The write it was in added nothing, not even part of a code.
        std::string drained;
        char buffer[4096];
        for (ssize_t n; (n = ::read(fifo.fd, buffer, sizeof buffer)) > 0;)
            drained.append(buffer, std::size_t(n));
        EXPECT_EQ(drained, filler);
    }
}

INSTANTIATE_TEST_SUITE_P(, Stop, ::testing::ValuesIn(kStops),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace tessivo::test
