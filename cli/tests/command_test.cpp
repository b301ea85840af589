// The command against fixture device files: one table of invocations, the
// colour names, and the demo and meter runs on a tick the test drives.
#include "command_support.h"

#include "colours.h"
#include "demo.h"
#include "demo_runs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessivo::test {
namespace {

// What is at the device path before the command runs.
// Controls holds bytes a terminal would act on; Full is a link to /dev/full.
enum class Fixture { Longer, Lit, Junk, Controls, Missing, Locked, Directory, Full };

// One invocation with all it may touch. The fixture is laid at the device path, the command runs
// once with args, and then exit status, both streams and the device's content are compared, so a
// row also fails on a stray message or an unwanted write.
struct InvocationCase {
    const char *name;
    std::vector<std::string> args; // "DEV" stands for the device path
    Fixture fixture;
    int status;
    const char *written; // the device's content afterwards; nullptr: as it was
    const char *out;     // a trailing "..." compares only what comes before
    const char *err;     // "DEV" stands for the device path
};

// Twelve bytes where a code and its line feed take four: a write that did not cut the file would
// leave "210\n" followed by eight X, and the comparison of the whole content would fail.
const char kLonger[] = "XXXXXXXXXXXX";
// No row that writes sets this colour, so content left as it was cannot pass for a write that
// happened.
const char kLit[] = "201\n";

const InvocationCase kInvocations[] = {
    {"set a code", {"set", "210", "--device", "DEV"}, Fixture::Longer, 0, "210\n", "", ""},
    {"set a name", {"--device", "DEV", "set", "orange"}, Fixture::Lit, 0, "210\n", "", ""},
    {"set a name in capitals", {"--device=DEV", "set", "ORANGE"}, Fixture::Lit, 0, "210\n", "", ""},
    {"set a name of two words",
     {"set", "Light-Blue", "--device", "DEV"},
     Fixture::Lit,
     0,
     "112\n",
     "",
     ""},
    {"set a name with a space",
     {"set", "light blue", "--device", "DEV"},
     Fixture::Lit,
     0,
     "112\n",
     "",
     ""},
    {"set a name with an underscore",
     {"set", "Light_Magenta", "--device", "DEV"},
     Fixture::Lit,
     0,
     "212\n",
     "",
     ""},
    {"set a name run together",
     {"set", "springgreen", "--device", "DEV"},
     Fixture::Lit,
     0,
     "021\n",
     "",
     ""},
    {"set gray", {"set", "GRAY", "--device", "DEV"}, Fixture::Lit, 0, "111\n", "", ""},
    {"off", {"off", "--device", "DEV"}, Fixture::Longer, 0, "000\n", "", ""},
    {"get", {"get", "--device", "DEV"}, Fixture::Lit, 0, nullptr, "201 rose\n", ""},
    {"get the code alone",
     {"get", "--code", "--device", "DEV"},
     Fixture::Lit,
     0,
     nullptr,
     "201\n",
     ""},
    {"--version", {"--version"}, Fixture::Lit, 0, nullptr, "tessivo 0.1\n", ""},
    {"--help",
     {"--device", "DEV", "--help"},
     Fixture::Lit,
     0,
     nullptr,
     "Usage: tessivo [--device PATH] COMMAND\n...",
     ""},
    {"-h", {"-h"}, Fixture::Lit, 0, nullptr, "Usage: tessivo [--device PATH] COMMAND\n...", ""},
    {"-V", {"-V"}, Fixture::Lit, 0, nullptr, "tessivo 0.1\n", ""},
    {"help", {"help"}, Fixture::Lit, 0, nullptr, "Usage: tessivo [--device PATH] COMMAND\n...", ""},
    {"help for a command",
     {"help", "set"},
     Fixture::Lit,
     0,
     nullptr,
     "Usage: tessivo set CODE|NAME\n...",
     ""},
    {"--help after a command",
     {"set", "--help"},
     Fixture::Lit,
     0,
     nullptr,
     "Usage: tessivo set CODE|NAME\n...",
     ""},
    {"-h before a command",
     {"-h", "--device", "DEV", "demo"},
     Fixture::Lit,
     0,
     nullptr,
     "Usage: tessivo demo [TABLE] [--speed slow|moderate|fast]\n...",
     ""},
    {"--help with an unknown option",
     {"set", "--colour", "--help"},
     Fixture::Lit,
     0,
     nullptr,
     "Usage: tessivo [--device PATH] COMMAND\n...",
     ""},
    {"--help of help",
     {"help", "get", "--help"},
     Fixture::Lit,
     0,
     nullptr,
     "Usage: tessivo get [--code]\n...",
     ""},
    {"--help as an operand",
     {"set", "--device", "DEV", "--", "--help"},
     Fixture::Lit,
     2,
     nullptr,
     "",
     "tessivo: unknown colour \"--help\"; tessivo list shows the 27 colours\n"},
    {"help for an unknown command",
     {"help", "blink"},
     Fixture::Lit,
     2,
     nullptr,
     "",
     "tessivo: unknown command \"blink\"; tessivo --help lists the commands\n"},
    {"help for a misspelt command",
     {"help", "dmeo"},
     Fixture::Lit,
     2,
     nullptr,
     "",
     "tessivo: unknown command \"dmeo\"; did you mean demo?\n"},
    {"help for two commands",
     {"help", "set", "get"},
     Fixture::Lit,
     2,
     nullptr,
     "",
     "tessivo: help takes one operand, not \"get\"\n"},

    {"set an unknown colour",
     {"set", "puce", "--device", "DEV"},
     Fixture::Lit,
     2,
     nullptr,
     "",
     "tessivo: unknown colour \"puce\"; tessivo list shows the 27 colours\n"},
    {"set a misspelt colour",
     {"set", "purpel", "--device", "DEV"},
     Fixture::Lit,
     2,
     nullptr,
     "",
     "tessivo: unknown colour \"purpel\"; did you mean purple?\n"},
    {"set a misspelt name of two words",
     {"set", "Light Bleu", "--device", "DEV"},
     Fixture::Lit,
     2,
     nullptr,
     "",
     "tessivo: unknown colour \"Light Bleu\"; did you mean light-blue?\n"},
    {"set a code out of range",
     {"set", "310", "--device", "DEV"},
     Fixture::Lit,
     2,
     nullptr,
     "",
     "tessivo: unknown colour \"310\"; a code is three digits, each 0, 1 or 2\n"},
    {"set without a colour",
     {"set", "--device", "DEV"},
     Fixture::Lit,
     2,
     nullptr,
     "",
     "tessivo: set needs a colour: a code such as 210 or a name such as orange\n"},
    {"set two colours",
     {"set", "210", "200", "--device", "DEV"},
     Fixture::Lit,
     2,
     nullptr,
     "",
     "tessivo: set takes one operand, not \"200\"\n"},
    {"get with an operand",
     {"get", "210", "--device", "DEV"},
     Fixture::Lit,
     2,
     nullptr,
     "",
     "tessivo: get takes no operands, not \"210\"\n"},
    {"no command",
     {"--device", "DEV"},
     Fixture::Lit,
     2,
     nullptr,
     "",
     "tessivo: no command; tessivo --help lists the commands\n"},
    {"an unknown command",
     {"blink", "--device", "DEV"},
     Fixture::Lit,
     2,
     nullptr,
     "",
     "tessivo: unknown command \"blink\"; tessivo --help lists the commands\n"},
    {"a misspelt command",
     {"lsit"},
     Fixture::Lit,
     2,
     nullptr,
     "",
     "tessivo: unknown command \"lsit\"; did you mean list?\n"},
    {"a misspelt demo table",
     {"demo", "peakwave", "--device", "DEV"},
     Fixture::Lit,
     2,
     nullptr,
     "",
     "tessivo: unknown demo table \"peakwave\"; did you mean peak-wave?\n"},
    {"a misspelt speed",
     {"demo", "--speed=fats", "--device", "DEV"},
     Fixture::Lit,
     2,
     nullptr,
     "",
     "tessivo: unknown speed \"fats\"; did you mean fast?\n"},
    {"a misspelt option",
     {"set", "210", "--devcie=DEV"},
     Fixture::Lit,
     2,
     nullptr,
     "",
     "tessivo: unknown option \"--devcie=DEV\"; did you mean --device?\n"},
    {"--code for set",
     {"set", "210", "--code", "--device", "DEV"},
     Fixture::Lit,
     2,
     nullptr,
     "",
     "tessivo: set takes no --code\n"},
    {"--code with a value",
     {"get", "--code=yes", "--device", "DEV"},
     Fixture::Lit,
     2,
     nullptr,
     "",
     "tessivo: --code takes no value\n"},
    {"--device empty",
     {"get", "--device="},
     Fixture::Lit,
     2,
     nullptr,
     "",
     "tessivo: --device needs a path\n"},
    {"an unknown option",
     {"set", "210", "--colour"},
     Fixture::Lit,
     2,
     nullptr,
     "",
     "tessivo: unknown option \"--colour\"\n"},
    {"--device without a path",
     {"set", "210", "--device"},
     Fixture::Lit,
     2,
     nullptr,
     "",
     "tessivo: --device needs a value\n"},
    {"an unknown demo table",
     {"demo", "rainbow", "--device", "DEV"},
     Fixture::Lit,
     2,
     nullptr,
     "",
     "tessivo: unknown demo table \"rainbow\"; the tables are 27, 8, high, mid, low, peak-wave, "
     "red-blue\n"},
    {"cpu is not a table",
     {"demo", "cpu", "--device", "DEV"},
     Fixture::Lit,
     2,
     nullptr,
     "",
     "tessivo: unknown demo table \"cpu\"; the tables are 27, 8, high, mid, low, peak-wave, "
     "red-blue\n"},
    {"an unknown speed",
     {"demo", "--speed", "warp", "--device", "DEV"},
     Fixture::Lit,
     2,
     nullptr,
     "",
     "tessivo: unknown speed \"warp\"; the speeds are slow, moderate and fast\n"},
    {"--speed for set",
     {"set", "210", "--speed", "fast", "--device", "DEV"},
     Fixture::Lit,
     2,
     nullptr,
     "",
     "tessivo: set takes no --speed\n"},
    {"too short an interval",
     {"cpu", "--interval", "5", "--device", "DEV"},
     Fixture::Lit,
     2,
     nullptr,
     "",
     "tessivo: --interval takes whole milliseconds from 10 to 3600000, not \"5\"\n"},
    {"an interval that is no number",
     {"cpu", "--interval=1s", "--device", "DEV"},
     Fixture::Lit,
     2,
     nullptr,
     "",
     "tessivo: --interval takes whole milliseconds from 10 to 3600000, not \"1s\"\n"},

    {"set, node missing",
     {"set", "210", "--device", "DEV"},
     Fixture::Missing,
     1,
     nullptr,
     "",
     "tessivo: Cannot open \"DEV\": No such file or directory\n"},
    {"get, node missing",
     {"get", "--device", "DEV"},
     Fixture::Missing,
     1,
     nullptr,
     "",
     "tessivo: Cannot open \"DEV\": No such file or directory\n"},
    {"set, lock held",
     {"set", "210", "--device", "DEV"},
     Fixture::Locked,
     1,
     nullptr,
     "",
     "tessivo: Cannot open \"DEV\": another program holds its lock\n"},
    {"off, a directory",
     {"off", "--device", "DEV"},
     Fixture::Directory,
     1,
     nullptr,
     "",
     "tessivo: Cannot open \"DEV\": Is a directory\n"},
    {"get, not a colour",
     {"get", "--device", "DEV"},
     Fixture::Junk,
     1,
     nullptr,
     "",
     "tessivo: Cannot read \"DEV\": it holds \"jun\", not a colour code\n"},
    {"set, the device full",
     {"set", "210", "--device", "DEV"},
     Fixture::Full,
     1,
     nullptr,
     "",
     "tessivo: Cannot write \"DEV\": No space left on device\n"},

    // What came from outside is quoted with the bytes that do not print as
    // themselves escaped: one message stays one line, and nothing reaches
    // the terminal as a control sequence.
    {"an unknown colour with controls",
     {"set", "re\nd\r\x1b[2J", "--device", "DEV"},
     Fixture::Lit,
     2,
     nullptr,
     "",
     "tessivo: unknown colour \"re\\nd\\r\\x1b[2J\"; tessivo list shows the 27 colours\n"},
    {"an unknown colour, not ASCII",
     {"set", "orang\xc3\xa9", "--device", "DEV"},
     Fixture::Lit,
     2,
     nullptr,
     "",
     "tessivo: unknown colour \"orang\\xc3\\xa9\"; did you mean orange?\n"},
    {"an unknown command with quotes and backslashes",
     {"bl\"i\\nk\t", "--device", "DEV"},
     Fixture::Lit,
     2,
     nullptr,
     "",
     "tessivo: unknown command \"bl\\\"i\\\\nk\\t\"; tessivo --help lists the commands\n"},
    {"an unknown option with DEL",
     {"set", "210", "--colour\x7f"},
     Fixture::Lit,
     2,
     nullptr,
     "",
     "tessivo: unknown option \"--colour\\x7f\"\n"},
    {"a second colour with a line feed",
     {"set", "210", "2\n00", "--device", "DEV"},
     Fixture::Lit,
     2,
     nullptr,
     "",
     "tessivo: set takes one operand, not \"2\\n00\"\n"},
    {"a wrong option after a command with a line feed",
     {"ru\nn", "--speed", "fast", "--device", "DEV"},
     Fixture::Lit,
     2,
     nullptr,
     "",
     "tessivo: ru\\nn takes no --speed\n"},
    {"an interval with an escape",
     {"cpu", "--interval=1\x1b[A", "--device", "DEV"},
     Fixture::Lit,
     2,
     nullptr,
     "",
     "tessivo: --interval takes whole milliseconds from 10 to 3600000, not \"1\\x1b[A\"\n"},
    {"get, a path with controls",
     {"get", "--device", "DEV\n\x1b[1m"},
     Fixture::Lit,
     1,
     nullptr,
     "",
     "tessivo: Cannot open \"DEV\\n\\x1b[1m\": No such file or directory\n"},
    {"get, controls in the device",
     {"get", "--device", "DEV"},
     Fixture::Controls,
     1,
     nullptr,
     "",
     "tessivo: Cannot read \"DEV\": it holds \"\\r\\n\\x1b\", not a colour code\n"},
};

class Invocations : public ::testing::TestWithParam<InvocationCase> {};

// Each row gets its own directory, so nothing carries over from one case to the next. The order
// matters: the fixture comes first, the lock is taken on the finished file, and it is held until
// the command has returned.
TEST_P(Invocations, WriteExitAndMessage) {
    const InvocationCase &c = GetParam();
    TempDir dir;
    const std::string device = dir.file("tessivo");
    // Lit and Locked take the last value. So do Missing, Directory and Full, but there it is
    // neither written nor compared.
    const char *before = c.fixture == Fixture::Longer     ? kLonger
                         : c.fixture == Fixture::Junk     ? "junk\n"
                         : c.fixture == Fixture::Controls ? "\r\n\x1b[0m"
                                                          : kLit;
    int lock = -1;
    if (c.fixture == Fixture::Directory)
        ASSERT_EQ(mkdir(device.c_str(), 0755), 0);
    else if (c.fixture == Fixture::Full)
        ASSERT_EQ(symlink("/dev/full", device.c_str()), 0);
    else if (c.fixture != Fixture::Missing)
        writeFile(device, before);
    if (c.fixture == Fixture::Locked) {
        // A flock lock belongs to the open file description and not to the process. The command
        // runs in this same process, yet its own open of the device makes a new description and so
        // meets the lock as another program would.
        lock = ::open(device.c_str(), O_RDWR);
        ASSERT_EQ(flock(lock, LOCK_EX | LOCK_NB), 0) << std::strerror(errno);
    }

    std::vector<std::string> args;
    // The replacement works inside an argument too, so "--device=DEV" keeps its option name. The
    // expected error text below goes through the same step, so the path it quotes is the one
    // passed here.
    for (const std::string &arg : c.args)
        args.push_back(replaced(arg, "DEV", device));
    const Outcome outcome = runWith(args);
    if (lock >= 0)
        ::close(lock);

    EXPECT_EQ(outcome.status, c.status);
    // A trailing "..." leaves the rest of a help text open. For "Usage: tessivo get [--code]\n..."
    // the expected text has 31 bytes, so the first 28 are compared; output shorter than that is
    // not padded and fails.
    const std::string out = c.out;
    if (out.size() >= 3 && out.compare(out.size() - 3, 3, "...") == 0)
        EXPECT_EQ(outcome.out.substr(0, out.size() - 3), out.substr(0, out.size() - 3));
    else
        EXPECT_EQ(outcome.out, out);
    EXPECT_EQ(outcome.err, replaced(c.err, "DEV", device));
    // A missing node must stay missing: an open that created it would leave an ordinary file in
    // the device's place and could report success.
    if (c.fixture == Fixture::Missing) {
        EXPECT_FALSE(path_exists(device)) << "a file was created";
    } else if (c.fixture != Fixture::Directory && c.fixture != Fixture::Full) {
        // With no expected write the content must equal what was laid down, after a plain read as
        // well as after an error. Directory and Full are left out since neither has content to
        // compare; /dev/full reads as endless zero bytes.
        EXPECT_EQ(read_file(device), c.written ? c.written : before);
    }
}

// The name generator turns each character other than a letter or digit into '_', so two rows that
// differ only in punctuation, say "a-b" and "a b", would both become a_b. GoogleTest refuses
// duplicate names, so a new row needs a name that stays distinct.
INSTANTIATE_TEST_SUITE_P(, Invocations, ::testing::ValuesIn(kInvocations),
                         [](const auto &info) { return testName(info.param.name); });

// The palette row by row, as the picker shows it.
const char *const kPalette[27][2] = {
    {"100", "maroon"},     {"200", "red"},          {"211", "pink"},
    {"110", "olive"},      {"220", "yellow"},       {"221", "light-yellow"},
    {"000", "black"},      {"111", "grey"},         {"222", "white"},
    {"010", "dark-green"}, {"020", "green"},        {"121", "light-green"},
    {"011", "teal"},       {"022", "cyan"},         {"122", "light-cyan"},
    {"120", "lime"},       {"021", "spring-green"}, {"210", "orange"},
    {"001", "navy"},       {"002", "blue"},         {"112", "light-blue"},
    {"101", "purple"},     {"202", "magenta"},      {"212", "light-magenta"},
    {"012", "azure"},      {"102", "violet"},       {"201", "rose"},
};

// Checks the palette table in three directions: list prints it whole and in order, set turns a
// name into its code, and get turns the code back into the name.
TEST(Names, ListInPaletteOrderAndResolveBothWays) {
    std::string list;
    for (const auto &[code, name] : kPalette)
        list += std::string(code) + " " + name + "\n";
    const Outcome plain = runWith({"list"});
    EXPECT_EQ(plain.status, 0);
    EXPECT_EQ(plain.out, list);

    TempDir dir;
    const std::string device = dir.file("tessivo");
    writeFile(device, "");
    for (const auto &[code, name] : kPalette) {
        SCOPED_TRACE(name);
        ASSERT_EQ(runWith({"set", name, "--device", device}).status, 0);
        EXPECT_EQ(read_file(device), std::string(code) + "\n");
        // Clears what the set by name left. Both sets write the same code, so without this step a
        // set by code that wrote nothing would go unnoticed. For black the reset is itself 000,
        // and the step cannot tell the two apart.
        ASSERT_EQ(runWith({"set", "000", "--device", device}).status, 0);
        ASSERT_EQ(runWith({"set", code, "--device", device}).status, 0);
        EXPECT_EQ(runWith({"get", "--device", device}).out, std::string(code) + " " + name + "\n");
    }
}

// Every name of the palette in the spellings a user may type.
TEST(Names, ResolveInOtherSpellings) {
    // Each name is tried in four spellings: light-blue becomes "light blue", "light_blue",
    // "lightblue" and "LIGHT-BLUE". A name without a hyphen, such as red, stays as it is in the
    // first three.
    for (const Colour &colour : kColours) {
        const std::string name = colour.name;
        std::string spaced = name, underscored = name, together, upper;
        for (char &c : spaced)
            c = c == '-' ? ' ' : c;
        for (char &c : underscored)
            c = c == '-' ? '_' : c;
        for (const char c : name) {
            if (c != '-')
                together += c;
            upper += char(std::toupper(static_cast<unsigned char>(c)));
        }
        for (const std::string &spelling : {spaced, underscored, together, upper}) {
            SCOPED_TRACE(spelling);
            const Colour *found = findColour(spelling);
            ASSERT_NE(found, nullptr);
            EXPECT_STREQ(found->code, colour.code);
        }
    }
    EXPECT_STREQ(findColour("Gray")->code, "111");
    // The lookup must be exact once case and separators are set aside. Separators alone, one word
    // of a name, swapped words, a doubled letter and codes of four or two digits find nothing; a
    // lookup that matched prefixes could let "light" or "2100" through.
    for (const char *none : {"", " ", "-", "light", "blue-light", "greyy", "2100", "21"})
        EXPECT_EQ(findColour(none), nullptr) << none;
}

TEST(Names, ListShowsASwatchOnAColourTerminal) {
    const Outcome outcome = runWith({"list"}, "/proc/stat", {}, nullptr, true);
    EXPECT_EQ(outcome.status, 0);
    // 256-colour cube: levels 0, 1, 2 as cube steps 0, 2, 5.
    EXPECT_EQ(outcome.out.substr(0, outcome.out.find('\n') + 1),
              "\033[48;5;88m    \033[0m 100 maroon\n");
    // The colour number is 16 + 36 * red + 6 * green + blue over the cube steps. Code 210 has
    // steps 5, 2, 0 and gives 16 + 180 + 12 = 208; 222 gives 16 + 180 + 30 + 5 = 231; maroon
    // above, 100, gives 16 + 72 = 88.
    EXPECT_NE(outcome.out.find("\033[48;5;208m    \033[0m 210 orange\n"), std::string::npos);
    EXPECT_NE(outcome.out.find("\033[48;5;231m    \033[0m 222 white\n"), std::string::npos);
}

TEST(Names, SwatchesOnlyOnATerminalWithColours) {
    // Swatches need a terminal, a TERM that is neither unset, empty nor "dumb", and no NO_COLOR
    // with content. Rows that show none hold one reason each, so a broken condition shows up by
    // itself.
    const struct {
        bool terminal;
        const char *term, *noColor;
        bool shows;
    } rows[] = {
        {true, "xterm-256color", nullptr, true},
        {false, "xterm-256color", nullptr, false},
        {true, nullptr, nullptr, false},
        {true, "", nullptr, false},
        {true, "dumb", nullptr, false},
        {true, "xterm", "1", false},
        {true, "xterm", "", true}, // an empty NO_COLOR is none
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(std::string(row.term ? row.term : "(unset)") +
                     " NO_COLOR=" + (row.noColor ? row.noColor : "(unset)"));
        EXPECT_EQ(showsColours(row.terminal, row.term, row.noColor), row.shows);
    }
}

// The shipped program with a standard output that takes nothing: one line
// on stderr and status 1, as coreutils do, where it passed for success.
TEST(OutputErrors, FailTheRunWithOneLine) {
    TempDir dir;
    const std::string device = dir.file("tessivo");
    writeFile(device, kLit);
    // Two ways for output to fail: /dev/full opens but refuses each write, while ">&-" starts the
    // command with no standard output at all. The cause in the message tells them apart.
    const struct {
        const char *redirect;
        const char *cause;
    } outputs[] = {
        {">/dev/full", "No space left on device"},
        {">&-", "Bad file descriptor"},
    };
    for (const char *command : {"list", "get", "--help", "--version"})
        for (const auto &output : outputs) {
            SCOPED_TRACE(std::string(command) + " " + output.redirect);
            int status = -1;
            // stderr to the pipe the test reads, then stdout elsewhere
            const std::string err =
                vboard::shell(std::string("'" TESSIVO_COMMAND "' ") + command + " --device '" +
                                  device + "' 2>&1 " + output.redirect,
                              &status);
            EXPECT_EQ(status, 1);
            EXPECT_EQ(err, std::string("tessivo: write error: ") + output.cause + "\n");
        }
}

// A FIFO in the node's place: every write the command makes, in order.
class WriteLog {
public:
    // Unlike a file, where a later write replaces the earlier one, a FIFO keeps each write until
    // take reads it. O_NONBLOCK lets the open return with no writer there yet, and the read end
    // stays open for the whole run, so the command's writes find a reader. Create the log before
    // the run starts.
    explicit WriteLog(const std::string &path) {
        if (mkfifo(path.c_str(), 0600) != 0)
            throw std::runtime_error("mkfifo failed");
        fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
    }
    ~WriteLog() { ::close(fd); }
    // What was written since the last call, codes without their line feed;
    // "-" for nothing.
    std::string take() {
        std::string text;
        char buffer[256];
        // Ends at 0, when no writer has the FIFO open, or at -1, when one has but nothing is
        // waiting; the non-blocking descriptor does not hold up the test.
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
            text.append(buffer, std::size_t(n));
        if (text.empty())
            return "-";
        // Drops the final line feed and joins the rest: "100\n" gives 100, and two writes in one
        // tick, "100\n200\n", give 100+200. An extra write thus shows up in the comparison.
        return replaced(text.substr(0, text.size() - 1), "\n", "+");
    }

private:
    int fd = -1;
};

class DemoRuns : public ::testing::TestWithParam<cases::DemoRun> {};

// Plays one run tick by tick and compares both the codes written and the intervals waited for. The
// callback comes before its tick, so it first collects what the previous tick wrote and then lays
// the sample the coming tick will read.
TEST_P(DemoRuns, WriteAsThePickerDoes) {
    const cases::DemoRun &run = GetParam();
    TempDir dir;
    const std::string device = dir.file("tessivo");
    const std::string stat = dir.file("stat");
    WriteLog log(device);
    std::vector<std::string> args = {"demo", run.table, "--speed", run.speed};
    if (std::string(run.table) == "cpu")
        args = {"cpu", "--interval", std::to_string(run.intervalMs)};
    args.insert(args.end(), {"--device", device});

    std::string writes;
    // One tick for each space-separated entry: "100 200 100" has two spaces and so three ticks. A
    // tick that writes nothing still needs its "-" entry.
    const int ticks = int(std::count(run.writes, run.writes + std::strlen(run.writes), ' ')) + 1;
    std::vector<int> intervals;
    const Outcome outcome = runWith(
        args, stat,
        [&](int tick) {
            if (tick > 0)
                writes += (tick > 1 ? " " : "") + log.take();
            // Once the samples run out the stat file stays as it is; a run without samples does
            // not create one.
            if (std::size_t(tick) < run.samples.size())
                writeFile(stat, statLine(run.samples[std::size_t(tick)]));
            return tick < ticks;
        },
        &intervals);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(writes, run.writes);
    // One wait more than ticks: runWith notes the interval before it asks the callback, so the
    // refused wait counts too. Three entries give four intervals.
    EXPECT_EQ(intervals, std::vector<int>(std::size_t(ticks) + 1, run.intervalMs));
}

INSTANTIATE_TEST_SUITE_P(, DemoRuns, ::testing::ValuesIn(cases::kDemoRuns),
                         [](const auto &info) { return "run" + std::to_string(info.index); });

TEST(Demo, WithoutATableRunsTheFirst) {
    TempDir dir;
    const std::string device = dir.file("tessivo");
    WriteLog log(device);
    std::vector<std::string> writes;
    // Stops after three ticks, numbered 0 to 2. The fourth call, with tick 3, collects the last
    // write and then refuses.
    const Outcome outcome = runWith({"demo", "--device", device}, "/proc/stat", [&](int tick) {
        if (tick > 0)
            writes.push_back(log.take());
        return tick < 3;
    });
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    const DemoTable &first = kDemoTables[0];
    EXPECT_EQ(writes, (std::vector<std::string>{first.codes[0], first.codes[1], first.codes[2]}));
}

// A device error is reported once; each tick tries again, on the same entry.
TEST(Retry, ADeviceErrorIsReportedOnceAndTriedAgainEachTick) {
    TempDir dir;
    const std::string device = dir.file("tessivo");
    std::vector<std::string> seen;
    // Ticks 0 to 2 find no file, tick 3 writes 200, tick 4 writes 020, and ticks 5 and 6 fail
    // again. Each result is seen one call later, which makes seven entries. The table waits while
    // writes fail: three lost ticks do not move it past the 200 it began with.
    const Outcome outcome = runWith({"demo", "8", "--device", device}, "/proc/stat", [&](int tick) {
        // Looks before the file is created or removed below, since this call reports on the
        // previous tick. Looking afterwards would show an empty file at tick 3 and "missing" at
        // tick 5.
        if (tick > 0)
            seen.push_back(path_exists(device) ? read_file(device) : "missing");
        if (tick == 3)
            writeFile(device, "");
        if (tick == 5)
            ::unlink(device.c_str());
        return tick < 7;
    });
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(seen, (std::vector<std::string>{"missing", "missing", "missing", "200\n", "020\n",
                                              "missing", "missing"}));
    const std::string error =
        "tessivo: Cannot open \"" + device + "\": No such file or directory\n";
    // Once for the first three ticks, once again after the writes between.
    EXPECT_EQ(outcome.err, error + error);
}

TEST(Retry, TheMeterRetriesTheDeviceToo) {
    TempDir dir;
    const std::string device = dir.file("tessivo");
    const std::string stat = dir.file("stat");
    // In the order of /proc/stat: user, nice, system, idle, iowait, irq, softirq. Between this
    // sample and the one at tick 2 only idle grows, from 800 to 900, so the total goes from 960 to
    // 1060 with all 100 units idle. That is a load of 0, shown as 020.
    writeFile(stat, statLine({100, 0, 50, 800, 10, 0, 0}));
    // The first sample's "012" fails; the load of the third tick lands.
    const Outcome outcome = runWith({"cpu", "--device", device}, stat, [&](int tick) {
        // Device and counters change in the same call, so the first tick that can write also has a
        // new load to show.
        if (tick == 2) {
            writeFile(device, "");
            writeFile(stat, statLine({100, 0, 50, 900, 10, 0, 0}));
        }
        return tick < 3;
    });
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(read_file(device), "020\n");
    EXPECT_EQ(outcome.err, "tessivo: Cannot open \"" + device + "\": No such file or directory\n");
}

// A stat file that cannot be read ends the meter: it would not come back.
TEST(StatErrors, EndTheMeterWithStatusOne) {
    TempDir dir;
    const std::string device = dir.file("tessivo");
    writeFile(device, kLit);
    const std::string missing = dir.file("missing");
    const std::string shortLine = dir.file("short");
    // Six counters after the label make the seven fields that the message counts.
    writeFile(shortLine, "cpu  130 0 60 850 10 0\n");
    const struct {
        std::string path;
        std::string message;
    } rows[] = {
        {missing, "tessivo: Cannot read \"" + missing + "\": No such file or directory\n"},
        {dir.file(""), "tessivo: Cannot read \"" + dir.file("") + "\": Is a directory\n"},
        {shortLine, "tessivo: Cannot read the CPU times: the first line of \"" + shortLine +
                        "\" has 7 fields, not the 8 needed\n"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.path);
        // The callback would allow three ticks and a run it stops ends with 0, so status 1 shows
        // that the meter ended by itself.
        const Outcome outcome =
            runWith({"cpu", "--device", device}, row.path, [](int tick) { return tick < 3; });
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.err, row.message);
        // The failure comes before the first colour is sent: not even the 012 of a first sample
        // reaches the device.
        EXPECT_EQ(read_file(device), kLit);
        EXPECT_FALSE(path_exists(missing));
    }
}

} // namespace
} // namespace tessivo::test
