// What an open error tells the user: the cause, and what to do where that
// is known. The message from given facts, which holds as root too; then the
// shipped command refused a node for real, as root by dropping to nobody in
// its child, since root's opens are never refused for mode bits.
#include "command_support.h"

#include "device.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tessivo::test {
namespace {

struct HintCase {
    const char *name;
    const char *path;
    int error;
    GroupStanding standing;
    const char *message; // after "Cannot open "PATH": "
    bool raspberryPi = true;
};

const HintCase kHints[] = {
    {"the default node missing: the driver",
     kDevicePath,
     ENOENT,
     {},
     "no such file; the tessivo driver is probably not loaded"},
    {"another node missing: the cause alone", "/tmp/x", ENOENT, {}, "No such file or directory"},
    {"the default node missing on another machine: the virtual board",
     kDevicePath,
     ENOENT,
     {},
     "no such file; this machine is no Raspberry Pi, so no tessivo driver makes the node: "
     "./run.sh in the source tree starts the virtual board, which serves it (or sudo "
     "tessivo_board)",
     false},
    {"another node missing on another machine: the cause alone",
     "/tmp/x",
     ENOENT,
     {},
     "No such file or directory",
     false},
    {"locked", kDevicePath, EWOULDBLOCK, {}, "another program holds its lock"},
    {"a directory", "/tmp", EISDIR, {}, "Is a directory"},
    {"refused, not in gpio: how to join",
     kDevicePath,
     EACCES,
     {"gpio", false, false, "alice"},
     "Permission denied; it is the group gpio's: sudo usermod -aG gpio alice, then log in again"},
    {"refused, joined gpio after this login: log in again",
     kDevicePath,
     EACCES,
     {"gpio", false, true, "alice"},
     "Permission denied; it is the group gpio's, which you joined after this login: log in "
     "again"},
    {"refused, another node of gpio: the same",
     "/tmp/led",
     EACCES,
     {"gpio", false, false, "bob"},
     "Permission denied; it is the group gpio's: sudo usermod -aG gpio bob, then log in again"},
    {"refused, no name for the user",
     kDevicePath,
     EACCES,
     {"gpio", false, false, ""},
     "Permission denied; it is the group gpio's: sudo usermod -aG gpio $USER, then log in again"},
    {"refused with gpio held: nothing to join",
     kDevicePath,
     EACCES,
     {"gpio", true, true, "alice"},
     "Permission denied"},
    {"refused, another group: no advice to join it",
     "/etc/shadow",
     EACCES,
     {"shadow", false, false, "alice"},
     "Permission denied"},
    {"refused, group unknown",
     kDevicePath,
     EACCES,
     {"", false, false, "alice"},
     "Permission denied"},
    {"not permitted is no refusal by mode",
     kDevicePath,
     EPERM,
     {"gpio", false, false, "alice"},
     "Operation not permitted"},
};

class Hints : public ::testing::TestWithParam<HintCase> {};

TEST_P(Hints, NameTheCauseAndWhatToDo) {
    const HintCase &c = GetParam();
    EXPECT_EQ(openErrorMessage(c.path, c.error, c.standing, c.raspberryPi),
              std::string("Cannot open \"") + c.path + "\": " + c.message);
}

INSTANTIATE_TEST_SUITE_P(, Hints, ::testing::ValuesIn(kHints),
                         [](const auto &info) { return testName(info.param.name); });

TEST(GroupStanding, OfAFileOfThisProcesssGroup) {
    TempDir dir;
    const std::string file = dir.file("node");
    writeFile(file, "");
    ASSERT_EQ(chown(file.c_str(), geteuid(), getegid()), 0) << std::strerror(errno);
    const GroupStanding standing = groupStanding(file);
    const group *own = getgrgid(getegid());
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(standing.group, own->gr_name);
    EXPECT_TRUE(standing.held);
    EXPECT_EQ(standing.user, getpwuid(getuid())->pw_name);
    EXPECT_EQ(groupStanding(dir.file("missing")).group, "");
}

struct ChildRun {
    int status = -1;
    std::string err;
};

// The command at `command` as uid and gid with only `groups` besides, or as
// this process's user when uid is -1.
ChildRun runCommandAs(const std::string &command, const std::vector<std::string> &args, uid_t uid,
                      gid_t gid, const std::vector<gid_t> &groups) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return {};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipeFds[1], STDERR_FILENO);
        close(pipeFds[0]);
        if (uid != uid_t(-1) &&
            (setgroups(groups.size(), groups.data()) != 0 || setgid(gid) != 0 || setuid(uid) != 0))
            _exit(125);
        std::vector<char *> argv = {const_cast<char *>(command.c_str())};
        for (const std::string &arg : args)
            argv.push_back(const_cast<char *>(arg.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(126);
    }
    close(pipeFds[1]);
    ChildRun run;
    char buffer[512];
    for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        run.err.append(buffer, std::size_t(n));
    close(pipeFds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// Whom the command runs as for a refusal by mode: root is refused nothing,
// so there it runs as nobody.
struct Refused {
    uid_t uid = uid_t(-1);
    gid_t gid = gid_t(-1);
    std::string user;
};

Refused refusedUser() {
    Refused who;
    if (geteuid() != 0) {
        who.user = getpwuid(getuid())->pw_name;
        return who;
    }
    const passwd *nobody = getpwnam("nobody");
    who.uid = nobody ? nobody->pw_uid : 65534;
    who.gid = nobody ? nobody->pw_gid : 65534;
    who.user = nobody ? nobody->pw_name : "";
    return who;
}

// A directory the command may search whoever it runs as, with a copy of the
// shipped command that they may run: the build tree itself may lie under a
// home only its owner may enter (root's /root is 0700).
class OpenDir : public TempDir {
public:
    OpenDir() {
        chmod(path().c_str(), 0755);
        std::filesystem::copy_file(TESSIVO_COMMAND, command());
        std::filesystem::permissions(command(), std::filesystem::perms(0755));
    }
    std::string command() const { return file("tessivo"); }
};

TEST(RealRefusal, AFileOfMode0GivesTheCause) {
    OpenDir dir;
    const std::string node = dir.file("node");
    writeFile(node, "201\n");
    ASSERT_EQ(chmod(node.c_str(), 0), 0);
    const Refused who = refusedUser();
    for (const char *command : {"set", "get"}) {
        SCOPED_TRACE(command);
        std::vector<std::string> args = {command, "--device", node};
        if (std::string(command) == "set")
            args.insert(args.begin() + 1, "210");
        const ChildRun run = runCommandAs(dir.command(), args, who.uid, who.gid, {});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "tessivo: Cannot open \"" + node + "\": Permission denied\n");
    }
    chmod(node.c_str(), 0600);
    EXPECT_EQ(read_file(node), "201\n");
}

// As the udev rule makes the real node: root's, the group gpio's, mode 0660.
TEST(RealRefusal, ANodeOfTheGroupGpioSaysHowToJoinIt) {
    const group *gpio = getgrnam(kDeviceGroup);
    if (!gpio)
        GTEST_SKIP() << "no group " << kDeviceGroup << " on this machine";
    if (geteuid() != 0)
        GTEST_SKIP() << "only root gives a file to the group " << kDeviceGroup;
    const gid_t gpioGid = gpio->gr_gid;
    const Refused who = refusedUser();
    // listed in the group, the user has it from the next login on
    bool joined = false;
    for (char **member = gpio->gr_mem; *member; ++member)
        joined = joined || who.user == *member;
    OpenDir dir;
    const std::string node = dir.file("node");
    writeFile(node, "201\n");
    ASSERT_EQ(chown(node.c_str(), 0, gpioGid), 0) << std::strerror(errno);
    ASSERT_EQ(chmod(node.c_str(), 0660), 0);

    const ChildRun refused =
        runCommandAs(dir.command(), {"set", "210", "--device", node}, who.uid, who.gid, {});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err,
              "tessivo: Cannot open \"" + node + "\": Permission denied; it is the group gpio's" +
                  (joined ? ", which you joined after this login: log in again\n"
                          : ": sudo usermod -aG gpio " + (who.user.empty() ? "$USER" : who.user) +
                                ", then log in again\n"));
    EXPECT_EQ(read_file(node), "201\n");

    // What the hint says to get is what it takes.
    const ChildRun member =
        runCommandAs(dir.command(), {"set", "210", "--device", node}, who.uid, who.gid, {gpioGid});
    EXPECT_EQ(member.status, 0) << member.err;
    EXPECT_EQ(read_file(node), "210\n");
}

} // namespace
} // namespace tessivo::test
