// The shipped command on the virtual board: the LED the board shows follows
// the demo and the meter, and a stop leaves it as it last was, a board that
// answers nothing included.
#include "support.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <memory>

namespace vboard {
namespace {

class CommandOnTheBoard : public ::testing::Test {
protected:
    void SetUp() override {
        SKIP_WITHOUT_FUSE();
        path = dir.file("tessivo");
        board = std::make_unique<BoardRun>(std::vector<std::string>{"--mount", path, "--trace"});
        ASSERT_TRUE(board->wait_ready()) << board->output();
    }

    void TearDown() override {
        if (!board)
            return;
        board->signal_group(SIGCONT);
        board->signal(SIGTERM);
        EXPECT_EQ(board->wait_exit(10000), 0) << board->output();
    }

    // The colours the board's periods showed since `after`, each change
    // once, from the first that is not the dark LED of a fresh board.
    std::vector<std::string> colours(uint64_t after) const {
        std::vector<std::string> shown;
        for (const TraceEvent &e : board->trace("colour")) {
            const std::string &code = e.args.at(0);
            if (e.ns >= after && (shown.empty() ? code != "000" : shown.back() != code))
                shown.push_back(code);
        }
        return shown;
    }

    // Runs the command until `enough` holds for what the board showed, then
    // stops it with SIGTERM; returns what the board showed.
    std::vector<std::string>
    runUntil(std::vector<std::string> args,
             const std::function<bool(const std::vector<std::string> &)> &enough) {
        const uint64_t start = now_ns();
        args.insert(args.begin(), TESSIVO_COMMAND);
        args.insert(args.end(), {"--device", path});
        Process command(args);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!enough(colours(start)) && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        command.signal(SIGTERM);
        EXPECT_NE(command.wait_exit(2000), -1) << "still running";
        EXPECT_EQ(command.killed_by(), SIGTERM) << command.output();
        return colours(start);
    }

    TempDir dir;
    std::string path;
    std::unique_ptr<BoardRun> board;
};

bool begins(const std::vector<std::string> &shown, const std::vector<std::string> &want) {
    return shown.size() >= want.size() && std::equal(want.begin(), want.end(), shown.begin());
}

TEST_F(CommandOnTheBoard, DemoStepsTheLed) {
    const std::vector<std::string> want = {"100", "200", "100", "001", "002", "001", "100"};
    const auto shown = runUntil({"demo", "red-blue", "--speed", "fast"},
                                [&](const auto &s) { return begins(s, want); });
    EXPECT_TRUE(begins(shown, want)) << ::testing::PrintToString(shown);
    // Stopped, the LED keeps the last colour sent.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(read_file(path), shown.back());
}

TEST_F(CommandOnTheBoard, MeterShowsALoadColour) {
    const std::vector<std::string> scale = {"020", "120", "220", "210", "200"};
    const auto isLoad = [&](const std::string &code) {
        return std::find(scale.begin(), scale.end(), code) != scale.end();
    };
    const auto shown = runUntil({"cpu", "--interval", "100"}, [&](const auto &s) {
        return s.size() >= 2 && s[0] == "012" && isLoad(s[1]);
    });
    ASSERT_GE(shown.size(), 2u) << ::testing::PrintToString(shown);
    EXPECT_EQ(shown[0], "012");
    for (std::size_t i = 1; i < shown.size(); ++i)
        EXPECT_TRUE(isLoad(shown[i])) << shown[i];
}

// A board stopped by SIGSTOP holds the command's open of its node until it
// goes on. Ctrl-C and SIGTERM still end the command at once, and what it
// was about to write never lands.
TEST_F(CommandOnTheBoard, StopsWhileTheBoardAnswersNothing) {
    const struct {
        std::vector<std::string> args;
        int signal;
    } cases[] = {
        {{"set", "210"}, SIGINT},
        {{"set", "210"}, SIGTERM},
        {{"cpu", "--interval", "10"}, SIGTERM},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args[0] + " " + strsignal(c.signal));
        shell("echo 201 > '" + path + "'");
        ASSERT_EQ(read_file(path), "201");
        const uint64_t start = now_ns();
        ASSERT_TRUE(board->stop_group(5000)) << "the board did not stop";
        std::vector<std::string> args = {TESSIVO_COMMAND};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.insert(args.end(), {"--device", path});
        Process command(args);
        const bool held = command.wait_held(300, 5000);
        const auto sent = std::chrono::steady_clock::now();
        command.signal(c.signal);
        const int status = command.wait_exit(1000);
        const auto took = std::chrono::steady_clock::now() - sent;
        board->signal_group(SIGCONT);
        EXPECT_TRUE(held) << "not held in a call";
        EXPECT_NE(status, -1) << "still running";
        EXPECT_LT(took, std::chrono::milliseconds(1000));
        EXPECT_EQ(command.killed_by(), c.signal) << command.output();
        // Going on, the board takes no write from the command.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(read_file(path), "201");
        for (const std::string &shown : colours(start))
            EXPECT_EQ(shown, "201") << "the LED changed";
    }
}

// The LED triggers are the kernel's: the virtual board serves the node
// alone, and trigger says so rather than blame the driver.
TEST_F(CommandOnTheBoard, TriggerSaysTheBoardHasNoLedClass) {
    if (path_exists("/sys/class/leds/tessivo:red:indicator"))
        GTEST_SKIP() << "the module is loaded here";
    int status = -1;
    const std::string err = shell(
        std::string("'") + TESSIVO_COMMAND + "' trigger --device '" + path + "' 2>&1", &status);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(err, "tessivo: Cannot open \"/sys/class/leds/tessivo:red:indicator/trigger\": no "
                   "such file; the virtual board serving \"" +
                       path +
                       "\" has no LED class devices: the triggers need the tessivo driver on "
                       "a Raspberry Pi\n");
}

// A path with an escape sequence and a line feed in it: both programs show
// it escaped alike, each message one line that moves no cursor.
TEST(BothPrograms, EscapeAPathAlike) {
    TempDir dir;
    const std::string path = dir.file("no-such-\x1b[2J-dir\n/tessivo");
    const std::string shown = dir.file("no-such-\\x1b[2J-dir\\n/tessivo");
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{TESSIVO_COMMAND, "get", "--device", path},
          {TESSIVO_BOARD_PATH, "--mount", path}}) {
        SCOPED_TRACE(args[0]);
        Process run(args, BoardRun::no_display());
        EXPECT_NE(run.wait_exit(10000), 0);
        const std::vector<std::string> lines = run.lines();
        ASSERT_EQ(lines.size(), 1u) << run.output();
        EXPECT_NE(lines[0].find(shown), std::string::npos) << lines[0];
        EXPECT_EQ(lines[0].find('\x1b'), std::string::npos) << lines[0];
    }
}

// Both programs read their lines with one parser: the same forms, the
// same one-line errors and statuses, the same did-you-mean.
TEST(BothPrograms, ReadTheirLinesAlike) {
    struct Line {
        std::vector<std::string> args;
        const char *said; // on standard error; nullptr: not compared
    };
    const struct {
        Line command, board;
        int status;
    } rows[] = {
        {{{"--devcie=x", "list"},
          "tessivo: unknown option \"--devcie=x\"; did you mean --device?\n"},
         {{"--mout=x"}, "tessivo_board: unknown option \"--mout=x\"; did you mean --mount?\n"},
         2},
        {{{"list", "--device"}, "tessivo: --device needs a value\n"},
         {{"--mount"}, "tessivo_board: --mount needs a value\n"},
         2},
        {{{"list", "--device="}, "tessivo: --device needs a path\n"},
         {{"--mount="}, "tessivo_board: --mount needs a path\n"},
         2},
        {{{"list", "--help=yes"}, "tessivo: --help takes no value\n"},
         {{"--trace=yes"}, "tessivo_board: --trace takes no value\n"},
         2},
        {{{"-V"}, nullptr}, {{"-V"}, nullptr}, 0},
        {{{"-h"}, nullptr}, {{"-h"}, nullptr}, 0},
        {{{"list", "--", "-V"}, "tessivo: list takes no operands, not \"-V\"\n"},
         {{"--", "-V"}, "tessivo_board: tessivo_board takes no operands, not \"-V\"\n"},
         2},
    };
    for (const auto &row : rows)
        for (const bool board : {false, true}) {
            const Line &line = board ? row.board : row.command;
            std::vector<std::string> args = {board ? TESSIVO_BOARD_PATH : TESSIVO_COMMAND};
            args.insert(args.end(), line.args.begin(), line.args.end());
            SCOPED_TRACE(::testing::PrintToString(args));
            Process run(args, BoardRun::no_display());
            EXPECT_EQ(run.wait_exit(10000), row.status) << run.output();
            if (line.said) {
                EXPECT_EQ(run.output(), line.said);
            }
        }
}

// The value after "=", as the command takes --device=PATH.
TEST(BothPrograms, TakeAValueAfterAnEqualsSign) {
    SKIP_WITHOUT_FUSE();
    TempDir dir;
    BoardRun served({"--mount=" + dir.file("tessivo")});
    EXPECT_TRUE(served.wait_ready()) << served.output();
    served.signal(SIGTERM);
    EXPECT_EQ(served.wait_exit(10000), 0) << served.output();
}

} // namespace
} // namespace vboard
