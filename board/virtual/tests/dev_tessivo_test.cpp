// The board on the real /dev/tessivo: the node as the picker finds it, the
// picker's own binary clicked on an X server, and no trace left in /dev.
#include <gtest/gtest.h>

#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "support.h"
#include "xserver.h"

namespace vboard {
namespace {

// Starts the tessivo_board program on its default path and judges it from outside: by stat,
// /proc/mounts, shell commands and its output. The fixture demands an unused path before each test
// and looks for leftovers after it. One test kills a board and has a second one take over the
// stale mount. The other sends clicks to the picker and matches them with the board's write,
// colour and shown trace events, whose timestamps give the latency of each stage.
const std::string kNode = "/dev/tessivo";

class DevTessivo : public ::testing::Test {
protected:
    // A machine that cannot host the test skips it, while a leftover mount or file fails it.
    // Either way the test body does not run.
    void SetUp() override {
        SKIP_WITHOUT_FUSE();
        if (geteuid() != 0)
            GTEST_SKIP() << "mounting on /dev/tessivo needs root";
        struct stat st;
        if (lstat(kNode.c_str(), &st) == 0 && S_ISCHR(st.st_mode))
            GTEST_SKIP() << "a tessivo driver is loaded: /dev/tessivo is a device node";
        ASSERT_FALSE(is_mounted(kNode)) << "a virtual board already serves /dev/tessivo";
        ASSERT_FALSE(path_exists(kNode)) << "/dev/tessivo is already there";
    }

    // By now the body's local BoardRun objects are destroyed, also when an assertion left the body
    // early.
    void TearDown() override {
        EXPECT_FALSE(is_mounted(kNode));
        EXPECT_FALSE(path_exists(kNode)) << "stray file left in /dev";
    }

    // The exit comes first because the supervisor unmounts and removes the file before it returns;
    // checking earlier would race with that.
    static void expect_clean_stop(BoardRun &b) {
        EXPECT_EQ(b.wait_exit(10000), 0) << b.output();
        EXPECT_FALSE(is_mounted(kNode));
        EXPECT_FALSE(path_exists(kNode)) << "stray file left in /dev";
    }
};

// The type and options of the first mount listed on path, or an empty string when there is none. A
// line "x /dev/tessivo fuse.tessivo_board rw" gives "fuse.tessivo_board rw".
std::string mount_options(const std::string &path) {
    std::ifstream in("/proc/mounts");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string source, target, type, options;
        if (f >> source >> target >> type >> options && target == path)
            return type + " " + options;
    }
    return {};
}

TEST_F(DevTessivo, ServesTheNodeAndLeavesNothingBehind) {
    {
        BoardRun b({});
        ASSERT_TRUE(b.wait_ready()) << b.output();
        struct stat st;
        ASSERT_EQ(stat(kNode.c_str(), &st), 0);
        const group *g = getgrnam("gpio");
        // The whole mode is compared, file type included: the served node is a regular file,
        // unlike the driver's character device.
        EXPECT_EQ(st.st_mode, mode_t(S_IFREG | 0660));
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_gid, g ? g->gr_gid : 0u);
        const std::string opts = mount_options(kNode);
        // rfind from position 0 matches only at the start, and the trailing space makes it the
        // complete type.
        EXPECT_EQ(opts.rfind("fuse.tessivo_board ", 0), 0u) << opts;
        EXPECT_NE(opts.find("default_permissions"), std::string::npos) << opts;
        EXPECT_NE(opts.find("allow_other"), std::string::npos) << opts;

        int status = -1;
        shell("echo 210 > /dev/tessivo", &status);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(shell("cat /dev/tessivo"), "210");
        // PeriodReport prints this line only when the board runs without a view.
        EXPECT_TRUE(b.wait_line(
            [](const std::string &l) { return l == "LED 210: red full, green half, blue off"; },
            3000))
            << b.output();

        // killed outright: the mount is left stale, with its file in /dev
        b.signal_group(SIGKILL);
        // The signal went to the whole group, so no supervisor is left to run take_down. The exit
        // status of a killed board says nothing and is ignored.
        b.wait_exit(5000);
    }
    ASSERT_TRUE(is_stale(kNode));

    BoardRun next({});
    ASSERT_TRUE(next.wait_ready()) << next.output();
    EXPECT_NE(next.output().find("Mending a stale mount on /dev/tessivo"), std::string::npos);
    // A count of 1 shows that the stale mount was removed, not covered by a second one.
    EXPECT_EQ(mount_count(kNode), 1);
    EXPECT_EQ(shell("cat /dev/tessivo"), "000") << "a fresh module image";
    next.signal(SIGTERM);
    expect_clean_stop(next);
}

// Times in milliseconds; the first three stages add up to click_to_shown.
struct Latency {
    std::string code;
    double click_to_write, write_to_colour, colour_to_shown, click_to_shown;
};

void report(const std::vector<Latency> &runs) {
    std::printf("%-5s %14s %16s %16s %15s\n", "code", "click->write", "write->colour",
                "colour->shown", "click->shown");
    for (const Latency &l : runs)
        std::printf("%-5s %11.2f ms %13.2f ms %13.2f ms %12.2f ms\n", l.code.c_str(),
                    l.click_to_write, l.write_to_colour, l.colour_to_shown, l.click_to_shown);
    std::vector<double> total;
    for (const Latency &l : runs)
        total.push_back(l.click_to_shown);
    // Only this copy is sorted, so the table keeps the order of the clicks. The median is the
    // element at size / 2: of 16 values, the ninth smallest.
    std::sort(total.begin(), total.end());
    if (!total.empty()) {
        std::printf("click->shown over %zu clicks: min %.2f, median %.2f, max %.2f ms\n",
                    total.size(), total.front(), total[total.size() / 2], total.back());
        ::testing::Test::RecordProperty("click_to_shown_max_us", int(total.back() * 1000));
        ::testing::Test::RecordProperty("click_to_shown_median_us",
                                        int(total[total.size() / 2] * 1000));
    }
}

// The picker's real binary against the board: each click on a palette cell
// lands in /dev/tessivo and the LED view follows.  Quitting the picker
// leaves the LED lit; closing the view ends the board.
TEST_F(DevTessivo, PickerClicksAreFollowedByTheView) {
#ifndef TESSIVO_GUI_PATH
    GTEST_SKIP() << "the picker tessivo_gui is not part of this build";
#else
    XServer x;
    ASSERT_EQ(x.error(), "");
    // The trace events need --trace, and DISPLAY is what makes the board open its view.
    BoardRun board({"--trace"}, {{"DISPLAY", x.display()}});
    ASSERT_TRUE(board.wait_ready()) << board.output();
    // The board announces that it is serving before it creates the window, so the window needs a
    // wait of its own.
    const Window view = x.find_window("Tessivo virtual board", 10000);
    ASSERT_NE(view, 0u) << board.output();

    Process picker({TESSIVO_GUI_PATH}, {{"DISPLAY", x.display()}});
    const Window win = x.find_window("Tessivo colour picker", 10000);
    ASSERT_NE(win, 0u) << picker.output();

    // one xdotool reading commands as they come: a click costs no start-up
    FILE *xdo = popen(("DISPLAY=" + x.display() + " exec xdotool -").c_str(), "w");
    ASSERT_NE(xdo, nullptr);
    const auto xdotool = [xdo](const std::string &command) {
        std::fprintf(xdo, "%s\n", command.c_str());
        // The pipe is buffered: without the flush a command would stay in this process and its
        // click would come late.
        std::fflush(xdo);
    };
    std::vector<Latency> runs;
    // Neighbouring codes differ, since the board traces a colour only when it changes; a repeated
    // code would leave the wait below without an event.
    const char *codes[] = {"210", "002", "120", "201", "022", "101", "200", "012",
                           "210", "020", "112", "002", "220", "102", "021", "200"};
    int phase = 0;
    for (const std::string code : codes) {
        SCOPED_TRACE(code);
        int cx, cy;
        // the window maps before its first paint reaches the framebuffer
        ASSERT_TRUE(x.wait_colour(win, display_rgb(code), 10000, &cx, &cy))
            << "no cell for " << code;
        xdotool("mousemove " + std::to_string(cx) + " " + std::to_string(cy));
        // the old colour settles; clicks fall on ever other points of a period
        phase = (phase + 7) % 20;
        std::this_thread::sleep_for(std::chrono::milliseconds(60 + phase));
        // Taken just before the click, this is also the lower bound for the waits, so the ninth
        // click's 210 cannot match events of the first.
        const uint64_t t0 = now_ns();
        // no --delay 0: xdotool sleeps 100 ms after a click before reading on
        xdotool("click --delay 0 1");
        const auto any = [](const TraceEvent &) { return true; };
        const auto is_code = [&](const TraceEvent &e) { return e.args.at(0) == code; };
        // A write event carries offset and size but no colour, so the first one after t0 is taken.
        const auto write = board.wait_trace("write", any, 5000, t0);
        const auto colour = board.wait_trace("colour", is_code, 5000, t0);
        const auto shown = board.wait_trace("shown", is_code, 5000, t0);
        ASSERT_TRUE(write && colour && shown) << board.output() << picker.output();
        EXPECT_EQ(shell("cat /dev/tessivo"), code);
        if (runs.empty() || runs.back().code != code)
            runs.push_back({code, (write->ns - t0) / 1e6, (colour->ns - write->ns) / 1e6,
                            (shown->ns - colour->ns) / 1e6, (shown->ns - t0) / 1e6});
    }
    report(runs);

    // Quit by Escape, over the picker's window: it ends at once, LED still lit
    const size_t colours = board.trace("colour").size();
    xdotool("key Escape");
    // Closing the pipe ends xdotool's input, and pclose waits until it has handled the Escape and
    // exited.
    pclose(xdo);
    EXPECT_EQ(picker.wait_exit(10000), 0) << picker.output();
    // Leaves time for several periods, 24 ms each at HZ 250, in which a changed colour would be
    // traced.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(board.trace("colour").size(), colours) << "quitting changed the colour";
    EXPECT_EQ(shell("cat /dev/tessivo"), "200");

    // No signal here: the closed view ends the GUI loop, and serve then asks the supervisor to
    // unmount.
    x.close_window(view);
    expect_clean_stop(board);
#endif
}

} // namespace
} // namespace vboard
