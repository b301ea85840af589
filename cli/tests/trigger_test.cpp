// tessivo trigger against a fixture of the LED class's directory: the
// three channels' trigger files, each listing the triggers with the one in
// use in brackets, as sysfs shows them.
#include "command_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace tessivo::test {
namespace {

// What is in the LED class's directory before the command runs.
enum class Leds { Tree, Missing, NoBrackets, GreenIsADirectory };

// Index 0 is red, 1 green and 2 blue in files, before and each row's written alike, so the order
// here must stay as it is.
const char *const kChannelNames[] = {"red", "green", "blue"};
// Red starts on a trigger other than none, and its brackets stand mid-list. Showing it thus proves
// that the bracketed word is picked rather than the first one, and taking it off really changes
// the file.
const char kRedBefore[] = "none timer [heartbeat] mmc0\n";
const char kOtherBefore[] = "[none] timer heartbeat mmc0\n";
// The end of the message for an unknown trigger. It names the words without brackets, so the same
// text fits red's list and the other two, whichever trigger is in use.
const char kHas[] = "it has none, timer, heartbeat, mmc0 (one built as a module comes once "
                    "loaded: modprobe ledtrig-NAME)\n";

struct TriggerCase {
    const char *name;
    std::vector<std::string> args; // "LEDS" stands for the directory
    Leds leds;
    int status;
    const char *out;
    const char *err;        // "LEDS" stands for the directory
    // The fixture's files are plain ones, so after a set they hold the bare name, "timer", and not
    // a list with new brackets as the kernel would show. Entries left out of a row are nullptr:
    // {nullptr, "timer"} expects red and blue unchanged, and {} expects that of all three.
    const char *written[3]; // each trigger file afterwards; nullptr: as it was
};

const TriggerCase kTriggerCases[] = {
    {"each channel's",
     {"trigger", "--leds", "LEDS"},
     Leds::Tree,
     0,
     "red heartbeat\ngreen none\nblue none\n",
     "",
     {}},
    {"one set",
     {"trigger", "green", "timer", "--leds=LEDS"},
     Leds::Tree,
     0,
     "",
     "",
     {nullptr, "timer"}},
    {"one taken off",
     {"trigger", "red", "none", "--leds", "LEDS"},
     Leds::Tree,
     0,
     "",
     "",
     {"none"}},

    {"a trigger the kernel lacks",
     {"trigger", "blue", "disco", "--leds", "LEDS"},
     Leds::Tree,
     1,
     "",
     "tessivo: no trigger \"disco\" in this kernel; ",
     {}},
    {"a trigger name with a line feed",
     {"trigger", "blue", "none\nheartbeat", "--leds", "LEDS"},
     Leds::Tree,
     1,
     "",
     "tessivo: no trigger \"none\\nheartbeat\" in this kernel; ",
     {}},
    {"a directory without the LEDs",
     {"trigger", "--leds", "LEDS"},
     Leds::Missing,
     1,
     "",
     "tessivo: Cannot open \"LEDS/tessivo:red:indicator/trigger\": No such file or directory\n",
     {}},
    {"a file with no trigger in use",
     {"trigger", "--leds", "LEDS"},
     Leds::NoBrackets,
     1,
     "",
     "tessivo: Cannot read \"LEDS/tessivo:red:indicator/trigger\": no trigger in brackets, as a "
     "trigger file shows the one in use\n",
     {}},
    {"a directory in a file's place",
     {"trigger", "green", "timer", "--leds", "LEDS"},
     Leds::GreenIsADirectory,
     1,
     "",
     "tessivo: Cannot read \"LEDS/tessivo:green:indicator/trigger\": Is a directory\n",
     {}},

    {"an unknown channel",
     {"trigger", "pink", "timer", "--leds", "LEDS"},
     Leds::Tree,
     2,
     "",
     "tessivo: unknown channel \"pink\"; the channels are red, green and blue\n",
     {}},
    {"a channel without a trigger",
     {"trigger", "red", "--leds", "LEDS"},
     Leds::Tree,
     2,
     "",
     "tessivo: trigger needs a channel and a trigger, e.g. trigger red heartbeat\n",
     {}},
    {"three operands",
     {"trigger", "red", "timer", "now", "--leds", "LEDS"},
     Leds::Tree,
     2,
     "",
     "tessivo: trigger takes 2 operands, not \"now\"\n",
     {}},
    {"--leds for another command",
     {"list", "--leds", "LEDS"},
     Leds::Tree,
     2,
     "",
     "tessivo: list takes no --leds\n",
     {}},
    {"--leds without a path",
     {"trigger", "--leds="},
     Leds::Tree,
     2,
     "",
     "tessivo: --leds needs a path\n",
     {}},
};

class TriggerCommand : public ::testing::TestWithParam<TriggerCase> {};

TEST_P(TriggerCommand, ShowSetAndFail) {
    const TriggerCase &c = GetParam();
    TempDir dir;
    const std::string leds = dir.file("leds");
    std::string files[3], before[3];
    // For Missing not even the top directory is made, and files and before stay empty strings.
    // Nothing below may read them in that case.
    if (c.leds != Leds::Missing) {
        ASSERT_EQ(mkdir(leds.c_str(), 0755), 0);
        for (int ch = 0; ch < 3; ch++) {
            const std::string led = leds + "/tessivo:" + kChannelNames[ch] + ":indicator";
            ASSERT_EQ(mkdir(led.c_str(), 0755), 0);
            files[ch] = led + "/trigger";
            before[ch] = c.leds == Leds::NoBrackets ? "none timer\n"
                         : ch == 0                  ? kRedBefore
                                                    : kOtherBefore;
            // A directory can be opened for reading, and only the read then fails with EISDIR.
            // That is why the row expects "Cannot read" and not "Cannot open", and since its
            // command is a set, it also shows that the list is read before anything is written.
            if (c.leds == Leds::GreenIsADirectory && ch == 1)
                ASSERT_EQ(mkdir(files[ch].c_str(), 0755), 0);
            else
                writeFile(files[ch], before[ch]);
        }
    }

    std::vector<std::string> args;
    for (const std::string &arg : c.args)
        args.push_back(replaced(arg, "LEDS", leds));
    const Outcome outcome = runWith(args);

    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.out, c.out);
    // a trigger missing names what the kernel has
    std::string err = replaced(c.err, "LEDS", leds);
    // An expected error without its closing line feed is the mark of an unknown trigger, and gets
    // the list added. A new row whose message is complete must therefore end in a line feed, or
    // kHas is wrongly expected after it.
    if (!err.empty() && err.back() != '\n')
        err += kHas;
    EXPECT_EQ(outcome.err, err);
    // Just this fixture has three readable files with known lists: under Missing there are none,
    // and under GreenIsADirectory green's path cannot be read as a file.
    if (c.leds == Leds::Tree) {
        for (int ch = 0; ch < 3; ch++)
            EXPECT_EQ(read_file(files[ch]), c.written[ch] ? c.written[ch] : before[ch])
                << kChannelNames[ch];
    }
}

INSTANTIATE_TEST_SUITE_P(, TriggerCommand, ::testing::ValuesIn(kTriggerCases),
                         [](const auto &info) { return testName(info.param.name); });

// What stands in red's trigger file's place, or in its directory's.
enum class Stranger {
    Fifo,         // a FIFO no one writes to
    LinkToZero,   // a link to /dev/zero
    Huge,         // a regular file of 200 MB
    PagePlusOne,  // a page of trigger names and one byte more
    LinkToFile,   // a link to a file elsewhere that holds a word in brackets
    HardLink,     // a second name of such a file
    DirectoryLink // the channel's directory a link to one elsewhere
};

struct StrangerCase {
    const char *name;
    Stranger stranger;
    const char *why; // after "Cannot read "LEDS/tessivo:red:indicator/trigger": "
};

const StrangerCase kStrangers[] = {
    {"a FIFO", Stranger::Fifo, "not a regular file, as sysfs's trigger file is"},
    {"a link to /dev/zero", Stranger::LinkToZero, "a symbolic link, which a trigger file never is"},
    {"a file of 200 MB", Stranger::Huge,
     "larger than a page (PAGE bytes), which a trigger file "
     "never is"},
    {"a page and one byte", Stranger::PagePlusOne,
     "larger than a page (PAGE bytes), which a trigger file never is"},
    {"a link to another file", Stranger::LinkToFile,
     "a symbolic link, which a trigger file never is"},
    {"a second name of another file", Stranger::HardLink,
     "a file with another name too, which a trigger file never is"},
    {"a directory link to elsewhere", Stranger::DirectoryLink,
     "the channel's directory is a symbolic link, and not sysfs's own"},
};

class StrangeTriggerFiles : public ::testing::TestWithParam<StrangerCase> {};

// Whoever runs it, root included, the command reads at most a page of a
// trigger file that is one, follows no link a tree outside sysfs holds,
// writes nothing and quotes nothing of what it found; a Tab press (the
// completion) ends at once with no words.
TEST_P(StrangeTriggerFiles, AreRefusedUnreadAndUnchanged) {
    const StrangerCase &c = GetParam();
    const std::string page = std::to_string(sysconf(_SC_PAGESIZE));
    TempDir dir;
    const std::string leds = dir.file("leds");
    ASSERT_EQ(mkdir(leds.c_str(), 0755), 0);
    for (const char *channel : kChannelNames)
        if (std::string(channel) != "red" || c.stranger != Stranger::DirectoryLink) {
            const std::string led = leds + "/tessivo:" + channel + ":indicator";
            ASSERT_EQ(mkdir(led.c_str(), 0755), 0);
            if (std::string(channel) != "red")
                writeFile(led + "/trigger", kOtherBefore);
        }
    const std::string red = leds + "/tessivo:red:indicator";
    const std::string file = red + "/trigger";
    // elsewhere: a file of its owner's alone, a word in brackets in it
    const std::string elsewhere = dir.file("elsewhere");
    ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
    const std::string secret = elsewhere + "/trigger";
    const char kSecret[] = "secret [word] heartbeat\n";
    writeFile(secret, kSecret);
    ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
    switch (c.stranger) {
    case Stranger::Fifo:
        ASSERT_EQ(mkfifo(file.c_str(), 0644), 0) << std::strerror(errno);
        break;
    case Stranger::LinkToZero:
        ASSERT_EQ(symlink("/dev/zero", file.c_str()), 0);
        break;
    case Stranger::Huge: {
        writeFile(file, "[none] heartbeat ");
        ASSERT_EQ(truncate(file.c_str(), 200 << 20), 0) << std::strerror(errno);
        break;
    }
    case Stranger::PagePlusOne: {
        std::string names = "[none]";
        while (names.size() <= std::size_t(sysconf(_SC_PAGESIZE)))
            names += " heartbeat";
        writeFile(file, names);
        break;
    }
    case Stranger::LinkToFile:
        ASSERT_EQ(symlink(secret.c_str(), file.c_str()), 0);
        break;
    case Stranger::HardLink:
        ASSERT_EQ(link(secret.c_str(), file.c_str()), 0) << std::strerror(errno);
        break;
    case Stranger::DirectoryLink:
        ASSERT_EQ(symlink(elsewhere.c_str(), red.c_str()), 0);
        break;
    }

    const std::string why = replaced(c.why, "PAGE", page);
    for (const char *set : {"", "heartbeat"}) {
        SCOPED_TRACE(*set ? "set" : "show");
        std::string args = " trigger --leds '" + leds + "'";
        if (*set)
            args += std::string(" red ") + set;
        int status = -1;
        const std::string err =
            vboard::shell("timeout 5 '" TESSIVO_COMMAND "'" + args + " 2>&1 >/dev/null", &status);
        EXPECT_EQ(status, 1);
        EXPECT_EQ(err, "tessivo: Cannot read \"" + file + "\": " + why + "\n");
        EXPECT_EQ(err.find("secret"), std::string::npos) << "the file's content is quoted";
    }
    int status = -1;
    const std::string words = vboard::shell(
        "timeout 5 '" TESSIVO_COMMAND "' __complete trigger --leds '" + leds + "' red ''", &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(words, "words\n");
    ASSERT_EQ(chmod(secret.c_str(), 0644), 0);
    EXPECT_EQ(read_file(secret), kSecret) << "the file elsewhere was written";
}

INSTANTIATE_TEST_SUITE_P(, StrangeTriggerFiles, ::testing::ValuesIn(kStrangers),
                         [](const auto &info) { return testName(info.param.name); });

// Without --leds the command looks where the kernel puts the class, and
// there alone a missing file means the driver.
TEST(TriggerPath, IsSysClassLedsByDefault) {
    if (path_exists("/sys/class/leds/tessivo:red:indicator"))
        GTEST_SKIP() << "the module is loaded here";
    // the virtual board's tests of /dev/tessivo may serve it meanwhile
    struct statfs fs;
    if (statfs("/dev/tessivo", &fs) == 0 && fs.f_type == FUSE_SUPER_MAGIC)
        GTEST_SKIP() << "a virtual board serves /dev/tessivo, which changes the hint";
    const Outcome outcome = runWith({"trigger"});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, "tessivo: Cannot open \"/sys/class/leds/tessivo:red:indicator/"
                           "trigger\": no such file; the tessivo driver is probably not loaded, "
                           "or this kernel has no LED class\n");
}

} // namespace
} // namespace tessivo::test
