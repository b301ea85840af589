// Every way the board stops leaves no mount and no file; what a killed run
// leaves is mended by the next; what must not be served is refused.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "support.h"

namespace vboard {
namespace {

// exited, reaped or not
bool process_gone(pid_t pid) {
    // The stat file starts with the pid, the command name in parentheses and a one-letter state.
    // When the process has been reaped the file is missing, the first extraction fails and the
    // answer is true.
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string pid_field, comm, state;
    if (!(in >> pid_field >> comm >> state))
        return true;
    // A zombie counts as gone: it runs no more code and has closed its descriptors, and only its
    // table entry waits for a parent to reap it.
    return state == "Z" || state == "X";
}

// "Uid:" or "Gid:" line of /proc/<pid>/status: real, effective, saved, fs
std::string ids(pid_t pid, const std::string &which) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(which, 0) == 0) {
            // The kernel separates the four ids with tabs. Reading them as words and joining them
            // with single spaces gives text a test can compare whole, such as "0 0 0 0".
            std::istringstream f(line.substr(which.size()));
            std::string a, b, c, d;
            f >> a >> b >> c >> d;
            return a + " " + b + " " + c + " " + d;
        }
    // No such process or no such line gives an empty string, which equals none of the expected id
    // lists, so the comparison in the test fails.
    return {};
}

// A colour written by a child process: 0, errno, or -1 when the write has
// not returned within timeout_ms (the child is then killed).
int write_with_timeout(const std::string &path, const std::string &code, int timeout_ms) {
    // The write happens in a child because a write to a mount that does not answer blocks its
    // caller. A blocked child can be given up; a blocked test could not go on.
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = ::open(path.c_str(), O_WRONLY);
        // The error number travels as the exit status, which keeps only the low 8 bits; Linux
        // error numbers fit in them.
        if (fd < 0)
            _exit(errno);
        _exit(::write(fd, code.data(), code.size()) == ssize_t(code.size()) ? 0 : errno);
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    int status = 0;
    // With WNOHANG, waitpid gives 0 while the child still runs and its pid once it has ended, so
    // status is filled in when the loop is left this way.
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > end) {
            ::kill(pid, SIGKILL);
            // The killed child is still reaped, so a timeout leaves no zombie behind in the test
            // process.
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // A child ended by a signal has no exit status and is reported as -1, the same as a timeout.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Fixture for a board mounted on the name "tessivo" in a temporary directory of its own. A test
// usually takes a board from start(), checks it with expect_serves(), stops it its own way and
// ends with expect_clean_stop(). The static overloads take the path as an argument, for boards
// served elsewhere than path_.
class BoardStop : public ::testing::Test {
protected:
    void SetUp() override {
        SKIP_WITHOUT_FUSE();
        path_ = dir_.file("tessivo");
    }

    // A board that does not get ready is recorded as a failure but still returned: the fatal
    // ASSERT macros need a function that returns void. Callers therefore go on with the test and
    // fail at their later checks too.
    std::unique_ptr<BoardRun> start() {
        auto b = std::make_unique<BoardRun>(std::vector<std::string>{"--mount", path_});
        EXPECT_TRUE(b->wait_ready()) << b->output();
        return b;
    }

    // served: a colour written through the path is read back
    void expect_serves(const std::string &code) { expect_serves(path_, code); }
    // The write goes through a real shell, so echo's newline reaches the board along with the
    // three digits, while the read-back is compared with the digits alone.
    static void expect_serves(const std::string &path, const std::string &code) {
        int status = -1;
        shell("echo " + code + " > '" + path + "'", &status);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(shell("cat '" + path + "'"), code);
    }

    void expect_clean_stop(BoardRun &b) { expect_clean_stop(b, path_); }
    // The exit is waited for first, because the other checks only mean something once the board
    // has ended. The search for the "Stopped" line then needs no time of its own, hence its
    // timeout of 0.
    static void expect_clean_stop(BoardRun &b, const std::string &path) {
        EXPECT_EQ(b.wait_exit(10000), 0) << b.output();
        EXPECT_TRUE(b.wait_line([](const std::string &l) { return l.rfind("Stopped", 0) == 0; }, 0))
            << b.output();
        EXPECT_FALSE(is_mounted(path));
        EXPECT_FALSE(path_exists(path)) << "mount point file left behind";
    }

    TempDir dir_;
    std::string path_;
};

// All cases use the same path one after another, so each start after the first also shows that the
// previous stop left the path fit for use.
TEST_F(BoardStop, SignalsStopItCleanly) {
    struct {
        const char *name;
        std::function<void(BoardRun &)> stop;
    } cases[] = {
        {"SIGTERM", [](BoardRun &b) { b.signal(SIGTERM); }},
        {"SIGINT", [](BoardRun &b) { b.signal(SIGINT); }},
        {"SIGHUP", [](BoardRun &b) { b.signal(SIGHUP); }},
        {"Ctrl-C: SIGINT to the whole group", [](BoardRun &b) { b.signal_group(SIGINT); }},
        {"SIGTERM to the serving process",
         [](BoardRun &b) {
             // A failed ASSERT inside this lambda returns from the lambda only. The test then goes
             // on to expect_clean_stop(), which waits for a board that was sent no signal.
             const pid_t server = b.server();
             ASSERT_GT(server, 0); // kill(-1) would reach every process
             ::kill(server, SIGTERM);
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto b = start();
        expect_serves("201");
        c.stop(*b);
        expect_clean_stop(*b);
    }
}

// Output nobody reads (a terminal on Ctrl-S, a pager left alone) stops
// neither the node, nor the clock, nor one Ctrl-C; once it is read again,
// the board says how many lines it dropped.
TEST_F(BoardStop, UnreadOutputStallsNothing) {
    // The four cases cross two choices: colour lines alone or with the trace, and output left
    // unread to the end or taken up again before the stop.
    struct {
        const char *name;
        const char *option; // nullptr: colour lines only
        bool read_again;
    } cases[] = {
        {"colour lines, Ctrl-C while unread", nullptr, false},
        {"trace, Ctrl-C while unread", "--trace", false},
        {"colour lines, read again", nullptr, true},
        {"trace, read again", "--trace", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"--mount", path_};
        if (c.option)
            args.push_back(c.option);
        // Readiness is taken from the mount, polled for up to 1000 times 10 ms, and not from a
        // line of output, since nothing reads this board's output until read_output().
        BoardRun b(args, BoardRun::no_display(), Output::full_unread);
        for (int i = 0; i < 1000 && !is_mounted(path_); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(is_mounted(path_));
        // each change of colour has lines to say; periods run meanwhile
        for (const char *code : {"210", "012", "201", "222"}) {
            // A board stuck on its full output would not answer this write. The limit of 2 s turns
            // that into -1 and a failed check instead of a test that hangs.
            EXPECT_EQ(write_with_timeout(path_, code, 2000), 0) << code;
            std::this_thread::sleep_for(std::chrono::milliseconds(60));
        }
        if (c.read_again) {
            // Reading resumes before one more colour is written, so the lines for 120 come after
            // the gap and must get through, along with the report of what was dropped.
            b.read_output();
            EXPECT_EQ(write_with_timeout(path_, "120", 2000), 0);
            const auto dropped = b.wait_line(
                [](const std::string &l) {
                    return l.find(" dropped: standard output was not read in time") !=
                           std::string::npos;
                },
                3000);
            ASSERT_TRUE(dropped) << b.output();
            // The count stands right after the first ": " of the line. In a line of the form
            // "name: 42 lines dropped: ..." the substring starts at "42", and stoul stops at the
            // space after it.
            EXPECT_GT(std::stoul(dropped->substr(dropped->find(": ") + 2)), 0u) << *dropped;
            EXPECT_TRUE(b.wait_line(
                [&](const std::string &l) {
                    // With --trace the colour is looked for as a parsed trace entry, otherwise as
                    // the plain LED line. The argument is fetched only after the entry has proved
                    // to be a colour, as at(0) throws on an entry without arguments.
                    return c.option ? parse_trace(l).what == "colour" &&
                                          parse_trace(l).args.at(0) == "120"
                                    : l == "LED 120: red half, green full, blue off";
                },
                3000))
                << b.output();
        }
        b.signal_group(SIGINT);
        // The checks are made one by one here: expect_clean_stop() would also ask for the
        // "Stopped" line, which cannot be counted on while the output is unread.
        EXPECT_EQ(b.wait_exit(5000), 0);
        EXPECT_FALSE(is_mounted(path_));
        EXPECT_FALSE(path_exists(path_));
    }
}

// A client holding the file open does not keep the board from stopping.
TEST_F(BoardStop, StopsWhileAClientHoldsTheFile) {
    auto b = start();
    // The descriptor stays open across the whole stop. A plain unmount fails with EBUSY while a
    // file on the mount is open, so this is the case a stop that relied on one would not pass.
    const int fd = ::open(path_.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "111", 3), 3);
    b->signal(SIGTERM);
    expect_clean_stop(*b);
    char c;
    // The descriptor is still valid in this process, but no server is left to answer for the file,
    // so the read must fail at once and neither hang nor return an old colour.
    EXPECT_EQ(::pread(fd, &c, 1, 0), -1) << "the board is gone";
    ::close(fd);
}

TEST_F(BoardStop, KilledRunIsMendedByTheNext) {
    struct {
        const char *name;
        bool whole_group;
    } cases[] = {{"supervisor killed", false}, {"supervisor and server killed", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        {
            auto b = start();
            // The pid is taken while the board is up, because the wait below has to follow this
            // very process after its supervisor has been killed.
            const pid_t server = b->server();
            ASSERT_GT(server, 0);
            if (c.whole_group)
                b->signal_group(SIGKILL);
            else
                b->signal(SIGKILL);
            // the server notices its supervisor is gone and ends by itself
            for (int i = 0; i < 500 && !process_gone(server); i++)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            // The result is not checked: a run ended by SIGKILL has no clean exit to report. The
            // call only makes sure the run is over before the path is looked at.
            b->wait_exit(5000);
        }
        // SIGKILL cannot be caught, so nobody unmounts. The entry stays in the mount table with no
        // process behind it, which is the state the next start has to recognise.
        ASSERT_TRUE(is_stale(path_)) << "a killed run leaves a stale mount";

        auto next = start();
        EXPECT_TRUE(next->wait_line(
            [](const std::string &l) { return l.rfind("Mending a stale mount", 0) == 0; }, 0))
            << next->output();
        // One mount, not two: the stale one was taken away before the new one was made, and not
        // merely covered by it.
        EXPECT_EQ(mount_count(path_), 1);
        expect_serves("012");
        next->signal(SIGTERM);
        expect_clean_stop(*next);
    }
}

// What is at the path before: nothing is served (and gone afterwards);
// anything else is refused with a reason and left as it was, an empty file
// too: the board removes only a file of its own.
TEST_F(BoardStop, WhatIsThereBefore) {
    struct {
        const char *name;
        std::function<bool(const std::string &)> make; // false: cannot here
        const char *refusal;                           // nullptr: served
        std::function<bool(const std::string &)> unchanged;
    } cases[] = {
        {"nothing", [](const std::string &) { return true; }, nullptr, nullptr},
        {"empty file", [](const std::string &p) { return std::ofstream(p).good(); },
         "is an empty file that was there before the board",
         [](const std::string &p) {
             struct stat st;
             return lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0;
         }},
        {"device node of a loaded driver",
         [](const std::string &p) {
             return geteuid() == 0 && mknod(p.c_str(), S_IFCHR | 0660, makedev(1, 3)) == 0;
         },
         "is a device node: the tessivo driver is loaded",
         [](const std::string &p) {
             struct stat st;
             return lstat(p.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
         }},
        {"file with content",
         [](const std::string &p) { return bool(std::ofstream(p) << "210\n"); },
         "is an ordinary file with content",
         [](const std::string &p) { return read_file(p) == "210\n"; }},
        {"directory", [](const std::string &p) { return ::mkdir(p.c_str(), 0755) == 0; },
         "exists and is not a file",
         [](const std::string &p) {
             struct stat st;
             return lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
         }},
        {"symbolic link",
         [](const std::string &p) { return ::symlink("/dev/null", p.c_str()) == 0; },
         "exists and is not a file",
         [](const std::string &p) {
             struct stat st;
             return lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.make(path_)) {
            ADD_FAILURE() << "cannot set up the case here";
            continue;
        }
        BoardRun b({"--mount", path_});
        if (!c.refusal) {
            ASSERT_TRUE(b.wait_ready()) << b.output();
            expect_serves("220");
            b.signal(SIGTERM);
            expect_clean_stop(b);
            continue;
        }
        EXPECT_EQ(b.wait_exit(10000), 1) << b.output();
        EXPECT_NE(b.output().find(c.refusal), std::string::npos) << b.output();
        EXPECT_FALSE(is_mounted(path_));
        EXPECT_TRUE(c.unchanged(path_));
        shell("rm -rf '" + path_ + "'");
    }
}

// A second board on a served path would stack a mount: it is refused, and
// the first goes on serving.
TEST_F(BoardStop, SecondBoardOnTheSamePathIsRefused) {
    auto first = start();
    BoardRun second({"--mount", path_});
    EXPECT_EQ(second.wait_exit(10000), 1) << second.output();
    EXPECT_NE(second.output().find("is already mounted"), std::string::npos) << second.output();
    // A count of 1 rules out both ways the second board could do harm: a mount stacked on the
    // first, and the first board's mount removed on the way out.
    EXPECT_EQ(mount_count(path_), 1);
    expect_serves("102");
    first->signal(SIGTERM);
    expect_clean_stop(*first);
}

// A second board on the path of a stopped one (Ctrl-Z) waits in the kernel
// for an answer the first cannot give: a stop signal still ends it, as it
// ends any program, and the first serves on once it is resumed.
TEST_F(BoardStop, SecondBoardOnAStoppedOneEndsOnASignal) {
    auto first = start();
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        ASSERT_TRUE(first->stop_group(5000));
        BoardRun second({"--mount", path_});
        ASSERT_TRUE(second.wait_held(100, 10000)) << second.output();
        second.signal(sig);
        // a safety limit: it ends as soon as the signal arrives
        EXPECT_EQ(second.wait_exit(10000), 128 + sig) << second.output();
        first->signal_group(SIGCONT);
        EXPECT_EQ(mount_count(path_), 1);
        expect_serves("021");
    }
    first->signal(SIGTERM);
    expect_clean_stop(*first);
}

// Started through sudo: root keeps only the mount and its removal; the
// module, the FUSE loop and the view run as the invoking user for good.
TEST_F(BoardStop, RootOnlyForTheMount) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, as sudo gives it";
    BoardRun b({"--mount", path_}, {{"DISPLAY", std::nullopt},
                                    {"WAYLAND_DISPLAY", std::nullopt},
                                    {"SUDO_UID", "65534"},
                                    {"SUDO_GID", "65534"}});
    ASSERT_TRUE(b.wait_ready()) << b.output();
    // All four ids have to be the user's. If the saved one were still 0, the process could switch
    // back to root, and the drop would not be for good.
    EXPECT_EQ(ids(b.server(), "Uid:"), "65534 65534 65534 65534");
    EXPECT_EQ(ids(b.server(), "Gid:"), "65534 65534 65534 65534");
    // The supervisor, the process the test started, stays root throughout, since it still has the
    // mount to remove at the end.
    EXPECT_EQ(ids(b.pid(), "Uid:"), "0 0 0 0");
    expect_serves("210");
    b.signal(SIGTERM);
    expect_clean_stop(b);
}

// Another user, for the steps root's board must not be led by.
struct User {
    uid_t uid = 65534;
    gid_t gid = 65534;
    std::string name = "nobody";
};

User other_user() {
    User u;
    // getpwnam gives null when the system has no such account; the numeric defaults then stand.
    if (const passwd *pw = getpwnam(u.name.c_str())) {
        u.uid = pw->pw_uid;
        u.gid = pw->pw_gid;
    }
    return u;
}

// Runs `step` in a child process as `u`: whether it returned true.
bool as_user(const User &u, const std::function<bool()> &step) {
    const pid_t pid = fork();
    if (pid == 0) {
        // The order matters: changing the groups needs root, so the user id goes last. The &&
        // chain means step runs only once every right has been given up, and a failed drop counts
        // as a failed step.
        const bool ok =
            setgroups(0, nullptr) == 0 && setgid(u.gid) == 0 && setuid(u.uid) == 0 && step();
        // _exit leaves without running exit handlers or flushing stdio buffers copied from the
        // parent, so the child neither repeats test output nor cleans up what is still the
        // parent's.
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool make_dir(const std::string &path, mode_t mode, uid_t owner = 0) {
    // The mode is set by chmod because the umask cuts down what mkdir is given: under umask 022 a
    // directory asked for as 0777 would come out as 0755, and the case would test nothing. The
    // owner's number serves as the group too.
    return ::mkdir(path.c_str(), 0700) == 0 && ::chown(path.c_str(), owner, owner) == 0 &&
           ::chmod(path.c_str(), mode) == 0;
}

// A mount point whose path someone other than root and the invoking user
// could change is refused before anything is made or mounted; one only
// they can change is served, links followed.
TEST_F(BoardStop, PathsOthersCouldChangeAreRefused) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to give the path's parts to another user";
    const User other = other_user();
    const std::string theirs = "belongs to " + other.name;
    const std::string writable = "can be written by other users";
    struct {
        // A refused case sets only the given path. A served one sets both, which differ when a
        // link leads elsewhere, because the mount then sits at the resolved path.
        const char *name;
        // makes the layout under `base`; the --mount path and where it is served
        std::function<bool(const std::string &base, std::string *given, std::string *served)> make;
        std::string refusal; // empty: served
    } cases[] = {
        {"a directory all can write",
         [](const std::string &b, std::string *g, std::string *) {
             *g = b + "/all/tessivo";
             return make_dir(b + "/all", 0777);
         },
         writable},
        {"a directory its group can write",
         [](const std::string &b, std::string *g, std::string *) {
             *g = b + "/group/tessivo";
             return make_dir(b + "/group", 0775);
         },
         writable},
        {"another user's directory",
         [&](const std::string &b, std::string *g, std::string *) {
             *g = b + "/theirs/tessivo";
             return make_dir(b + "/theirs", 0755, other.uid);
         },
         theirs},
        {"another user's directory in a sticky one",
         [&](const std::string &b, std::string *g, std::string *) {
             *g = b + "/sticky/theirs/tessivo";
             // In a sticky directory an entry can be renamed or removed only by its owner, the
             // directory's owner or root. Here the entry is the other user's, so the sticky bit
             // does not protect the path from that user.
             return make_dir(b + "/sticky", 01777) &&
                    make_dir(b + "/sticky/theirs", 0755, other.uid);
         },
         theirs},
        {"another user's link in a sticky one",
         [&](const std::string &b, std::string *g, std::string *) {
             *g = b + "/sticky/link/tessivo";
             // The link's target is root's and writable by root alone, so the owner of the link is
             // the only reason to refuse.
             return make_dir(b + "/safe", 0755) && make_dir(b + "/sticky", 01777) &&
                    ::symlink((b + "/safe").c_str(), (b + "/sticky/link").c_str()) == 0 &&
                    ::lchown((b + "/sticky/link").c_str(), other.uid, other.gid) == 0;
         },
         theirs},
        {"another user's empty file",
         [&](const std::string &b, std::string *g, std::string *) {
             *g = b + "/tessivo";
             return std::ofstream(*g).good() && ::chown(g->c_str(), other.uid, other.gid) == 0;
         },
         theirs},
        {"a sticky directory all can write, as /tmp",
         [](const std::string &b, std::string *g, std::string *s) {
             *g = *s = b + "/sticky/tessivo";
             // The same kind of directory is served when the board's own file lies directly in it:
             // that file is not another user's, so the sticky bit keeps others from swapping it.
             return make_dir(b + "/sticky", 01777);
         },
         ""},
        {"root's link to a directory only root can write",
         [](const std::string &b, std::string *g, std::string *s) {
             *g = b + "/link/tessivo";
             *s = b + "/safe/tessivo";
             // The link's text is relative and resolves from the directory that holds the link, so
             // it leads to base/safe.
             return make_dir(b + "/safe", 0755) && ::symlink("safe", (b + "/link").c_str()) == 0;
         },
         ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string given, served;
        if (!c.make(dir.path(), &given, &served)) {
            ADD_FAILURE() << "cannot set up the case here";
            continue;
        }
        // This is noted before the start, since a refusal may neither create nor remove the file.
        // Of the refused cases only the other user's empty file is there beforehand.
        const bool existed = path_exists(given);
        BoardRun b({"--mount", given});
        if (c.refusal.empty()) {
            ASSERT_TRUE(b.wait_ready()) << b.output();
            EXPECT_EQ(mount_count(served), 1);
            expect_serves(served, "120");
            b.signal(SIGTERM);
            expect_clean_stop(b, served);
            continue;
        }
        EXPECT_EQ(b.wait_exit(10000), 1) << b.output();
        // The reason is joined to the fixed text before the search, so the board must print the
        // two together and not just somewhere in its output.
        EXPECT_NE(b.output().find(c.refusal + " (the board serves only a path no other user "
                                              "can change)"),
                  std::string::npos)
            << b.output();
        EXPECT_FALSE(is_mounted(given));
        EXPECT_EQ(path_exists(given), existed);
    }
}

// Root's board started by a user through sudo: that user may change the
// path while it starts and while it runs, yet the board mounts only on the
// file it checked, and unmounts and removes only its own.
class UserSwapsThePath : public BoardStop {
protected:
    void SetUp() override {
        BoardStop::SetUp();
        // A skip in the base class returns only from that SetUp, so it has to be looked for here,
        // or the set-up would go on without a usable fixture.
        if (IsSkipped())
            return;
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root, as sudo gives it";
        user_dir_ = dir_.file("user");
        victim_ = dir_.file("victim/tessivo");
        ASSERT_TRUE(make_dir(user_dir_, 0755, user_.uid));
        // The user makes this directory, inside one the user owns, and so has the right to rename
        // it and put a link in its place later. The victim's directory is root's, and the user can
        // only point at it.
        ASSERT_TRUE(as_user(user_, [&] { return ::mkdir((user_dir_ + "/d").c_str(), 0755) == 0; }));
        ASSERT_TRUE(make_dir(dir_.file("victim"), 0755));
        ASSERT_TRUE(std::ofstream(victim_) << "210\n");
    }

    void TearDown() override {
        std::string err;
        // A failed test can leave a mount under any name the directory has had. They are taken off
        // before dir_ is destroyed, since a mounted file cannot simply be deleted. The limit of 8
        // rounds ends the loop if an unmount keeps failing.
        for (const char *d : {"/d/", "/d.old/", "/swap/"})
            for (int i = 0; i < 8 && is_mounted(user_dir_ + d + "tessivo"); i++)
                unmount(user_dir_ + d + "tessivo", &err);
        for (int i = 0; i < 8 && is_mounted(victim_); i++)
            unmount(victim_, &err);
    }

    // The process itself runs as root, and the SUDO_ variables name the user on whose behalf. It
    // does not wait for readiness, because in WhileItStarts a refusal is a valid outcome.
    std::unique_ptr<BoardRun> start_as_user() {
        return std::make_unique<BoardRun>(
            std::vector<std::string>{"--mount", user_dir_ + "/d/tessivo"},
            std::map<std::string, std::optional<std::string>>{
                {"DISPLAY", std::nullopt},
                {"WAYLAND_DISPLAY", std::nullopt},
                {"SUDO_UID", std::to_string(user_.uid)},
                {"SUDO_GID", std::to_string(user_.gid)}});
    }

    void expect_victim_untouched() {
        EXPECT_EQ(read_file(victim_), "210\n");
        EXPECT_FALSE(is_mounted(victim_));
    }

    User user_ = other_user();
    std::string user_dir_;
    std::string victim_; // root's file with content, in a directory of root's
};

TEST_F(UserSwapsThePath, WhileItRuns) {
    auto b = start_as_user();
    ASSERT_TRUE(b->wait_ready()) << b->output();
    const std::string d = user_dir_ + "/d";
    // A mount stays with its directory through a rename, so the board's own is now under d.old.
    // The old path leads to root's file of the same name, which a stop that trusted the path as
    // text would unmount or delete.
    ASSERT_TRUE(as_user(user_, [&] {
        return ::rename(d.c_str(), (d + ".old").c_str()) == 0 &&
               ::symlink(dir_.file("victim").c_str(), d.c_str()) == 0;
    }));
    b->signal(SIGTERM);
    // The stop must succeed although the mount has moved, and the checks below look for leftovers
    // at its new place.
    EXPECT_EQ(b->wait_exit(10000), 0) << b->output();
    expect_victim_untouched();
    EXPECT_FALSE(is_mounted(d + ".old/tessivo")) << "its own mount left behind";
    EXPECT_FALSE(path_exists(d + ".old/tessivo")) << "its own file left behind";
}

TEST_F(UserSwapsThePath, WhileItStarts) {
    // the directory and a link to root's exchanged, over and over
    const std::string d = user_dir_ + "/d", swap = user_dir_ + "/swap";
    ASSERT_TRUE(
        as_user(user_, [&] { return ::symlink(dir_.file("victim").c_str(), swap.c_str()) == 0; }));
    const pid_t swapper = fork();
    if (swapper == 0) {
        // The ids are dropped in the same order as in as_user(), but the child stays alive to run
        // the endless exchange. The _exit(1) below is reached only if a drop fails.
        if (setgroups(0, nullptr) == 0 && setgid(user_.gid) == 0 && setuid(user_.uid) == 0)
            for (;;)
                renameat2(AT_FDCWD, d.c_str(), AT_FDCWD, swap.c_str(), RENAME_EXCHANGE);
        _exit(1);
    }
    int served = 0;
    // Where the exchange falls during a start is chance, so the start is repeated up to 40 times,
    // ending early at the first failure. A run may serve or be refused; in both cases the victim
    // must be untouched.
    for (int run = 0; run < 40 && !HasFailure(); run++) {
        SCOPED_TRACE("start " + std::to_string(run));
        auto b = start_as_user();
        if (b->wait_line([](const std::string &l) { return l.rfind("Serving ", 0) == 0; }, 10000)) {
            served++;
            expect_victim_untouched();
            b->signal(SIGTERM);
        }
        // No particular exit status is asked for, as it depends on how the race went. Only -1 is
        // ruled out.
        EXPECT_NE(b->wait_exit(10000), -1) << b->output();
        expect_victim_untouched();
    }
    ::kill(swapper, SIGKILL);
    // The swapper is reaped before the last checks, so the two names hold still while they are
    // looked at. Either may have ended up as the real directory, hence both are checked.
    waitpid(swapper, nullptr, 0);
    RecordProperty("served", served);
    for (const char *name : {"/d/tessivo", "/swap/tessivo"})
        EXPECT_FALSE(is_mounted(user_dir_ + name)) << name;
}

// Something else mounted over the running node stays; the board leaves its
// own mount under it, which the next start mends once it is uncovered.
TEST_F(BoardStop, AMountOverItIsLeftAlone) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to mount over the node";
    auto b = start();
    const std::string other = dir_.file("other");
    ASSERT_TRUE(std::ofstream(other) << "111\n");
    // The bind mount puts an ordinary file over the node, so the path now leads to that file while
    // the board's mount lies hidden beneath it.
    ASSERT_EQ(::mount(other.c_str(), path_.c_str(), nullptr, MS_BIND, nullptr), 0)
        << std::strerror(errno);
    b->signal(SIGTERM);
    // Leaving its own mount behind is still an orderly exit with status 0; the reason is given in
    // the output.
    EXPECT_EQ(b->wait_exit(10000), 0) << b->output();
    EXPECT_EQ(read_file(path_), "111\n") << "the other mount was taken away";
    EXPECT_NE(b->output().find("something else is mounted over the board's mount"),
              std::string::npos)
        << b->output();

    // This removes the upper mount only. The board's own comes back into view, stale by now since
    // its server has ended.
    ASSERT_EQ(::umount2(path_.c_str(), 0), 0) << std::strerror(errno);
    auto next = start();
    EXPECT_TRUE(next->wait_line(
        [](const std::string &l) { return l.rfind("Mending a stale mount", 0) == 0; }, 0))
        << next->output();
    expect_serves("021");
    next->signal(SIGTERM);
    expect_clean_stop(*next);
}

TEST_F(BoardStop, BadArgumentsAreRefusedBeforeAnything) {
    // Two of the rates would pass a careless parser: 4294967546 is 2^32 + 250 and becomes 250 when
    // cut to 32 bits, and "250x" becomes 250 when reading stops at the first non-digit.
    for (const std::vector<std::string> &args : {std::vector<std::string>{"--bogus"},
                                                 {"--mount"},
                                                 {"--mount", "/nonexistent-dir/x"},
                                                 {"--hz"},
                                                 {"--hz", "200"},
                                                 {"--hz", "4294967546"},
                                                 {"--hz", "250x"}}) {
        BoardRun b(args);
        EXPECT_NE(b.wait_exit(10000), 0) << b.output();
        EXPECT_FALSE(b.output().empty());
    }
    EXPECT_FALSE(path_exists("/nonexistent-dir/x"));
}

TEST_F(BoardStop, HelpAndVersionStartNothing) {
    BoardRun help({"--help", "--mount", path_});
    EXPECT_EQ(help.wait_exit(10000), 0);
    EXPECT_EQ(help.output().rfind("usage: tessivo_board [--mount PATH] [--hz HZ] [--trace]\n", 0),
              0u)
        << help.output();
    for (const char *option : {"--mount PATH", "--hz HZ", "--trace", "-h, --help", "-V, --version"})
        EXPECT_NE(help.output().find("\n  " + std::string(option)), std::string::npos) << option;
    BoardRun version({"--version", "--mount", path_});
    EXPECT_EQ(version.wait_exit(10000), 0);
    EXPECT_EQ(version.output(), "tessivo_board " TESSIVO_VERSION "\n");
    EXPECT_FALSE(path_exists(path_));
}

// The tests' directories go where TMPDIR says, /tmp when it says nothing:
// a machine whose /tmp is small, shared or mounted noexec runs them too.
TEST(TempDirs, FollowTmpdir) {
    // This directory is made before TMPDIR is touched, so it lies wherever the surrounding
    // environment puts it, and it gives the first two cases a place of their own.
    TempDir outer;
    const char *const ambient = std::getenv("TMPDIR");
    // The value is copied because the pointer from getenv may no longer be valid once setenv or
    // unsetenv has changed the variable.
    const std::optional<std::string> saved =
        ambient ? std::optional<std::string>(ambient) : std::nullopt;
    // The second case ends in a slash and must not yield a double one. An empty value is treated
    // like an unset one and leads to /tmp.
    const struct {
        std::optional<std::string> tmpdir;
        std::string under;
    } cases[] = {
        {outer.path(), outer.path() + "/"},
        {outer.path() + "/", outer.path() + "/"},
        {"", "/tmp/"},
        {std::nullopt, "/tmp/"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.tmpdir.value_or("unset"));
        if (c.tmpdir)
            setenv("TMPDIR", c.tmpdir->c_str(), 1);
        else
            unsetenv("TMPDIR");
        // The name outlives the inner block, so that the removal of the directory can be checked
        // after its TempDir is destroyed.
        std::string made;
        {
            TempDir dir;
            made = dir.path();
            struct stat st;
            EXPECT_EQ(made.rfind(c.under, 0), 0u) << made;
            EXPECT_EQ(made.find("//"), std::string::npos) << made;
            EXPECT_TRUE(stat(made.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) << made;
        }
        EXPECT_FALSE(path_exists(made));
    }
    // The environment belongs to the whole process, so it is put back as it was, including the
    // unset state, for tests that run later.
    if (saved)
        setenv("TMPDIR", saved->c_str(), 1);
    else
        unsetenv("TMPDIR");
}

} // namespace
} // namespace vboard
