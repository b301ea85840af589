#include "supervisor.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <string>

#include "devfs.h"
#include "mountpoint.h"
#include "report.h"
#include "server.h"
#include "unmount.h"

namespace {

// As the udev rule makes the real node: root's, group gpio when it exists,
// mode 0660.  A board mounted without root serves its own user only.
NodeAccess node_access() {
    NodeAccess a;
    if (geteuid() != 0) {
        a.uid = getuid();
        a.gid = getgid();
        return a;
    }
    if (const group *g = getgrnam("gpio"))
        a.gid = g->gr_gid;
    return a;
}

bool has_display() {
    for (const char *v : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char *s = std::getenv(v);
        if (s && *s)
            return true;
    }
    return false;
}

// Root started through sudo by another user: who that is.
bool sudo_user(uid_t *uid, gid_t *gid) {
    const char *su = std::getenv("SUDO_UID"), *sg = std::getenv("SUDO_GID");
    if (geteuid() != 0 || !su || !sg)
        return false;
    *uid = uid_t(std::strtoul(su, nullptr, 10));
    *gid = gid_t(std::strtoul(sg, nullptr, 10));
    return *uid != 0;
}

// Who may own the mount point's path besides root: the user the board
// runs as.
uid_t invoking_user() {
    uid_t uid;
    gid_t gid;
    return sudo_user(&uid, &gid) ? uid : getuid();
}

// Started through sudo: become that user for good; plain root stays root.
bool drop_privileges(std::string *err) {
    uid_t uid;
    gid_t gid;
    if (!sudo_user(&uid, &gid))
        return true;
    const passwd *pw = getpwuid(uid);
    if (pw ? initgroups(pw->pw_name, gid) != 0 : setgroups(0, nullptr) != 0) {
        *err = std::string("cannot set the groups: ") + std::strerror(errno);
        return false;
    }
    if (setgid(gid) != 0 || setuid(uid) != 0) {
        *err = std::string("cannot become the invoking user: ") + std::strerror(errno);
        return false;
    }
    if (setuid(0) == 0) {
        *err = "root could be taken back after dropping it";
        return false;
    }
    if (pw) {
        setenv("HOME", pw->pw_dir, 1);
        setenv("USER", pw->pw_name, 1);
        setenv("LOGNAME", pw->pw_name, 1);
    }
    return true;
}

// libfuse's own messages, through the reporter, which never waits
Reporter *fuse_reporter = nullptr;

void fuse_log_line(enum fuse_log_level, const char *fmt, va_list ap) {
    char buf[512];
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    if (fuse_reporter)
        fuse_reporter->warn(without_trailing_newlines(buf));
}

int exit_status(int status, Reporter &report) {
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) {
        report.warn(std::string("the board ended on signal ") + strsignal(WTERMSIG(status)));
        return 1;
    }
    return 1;
}

// Root's part while the board runs: take the mount away when the board
// asks, on a signal, or when it dies; then remove the file and reap it.
int supervise(pid_t child, int from_child, MountPoint &mp, const sigset_t &stops,
              Reporter &report) {
    const int sfd = signalfd(-1, &stops, SFD_CLOEXEC);
    bool down = false;
    timespec first_stop = {};
    auto take_down = [&] {
        if (down)
            return;
        down = true;
        std::string err;
        if (!unmount_board(&mp, &err))
            report.warn(err);
        remove_mountpoint(&mp, report);
    };

    for (;;) {
        int status;
        const pid_t r = waitpid(child, &status, WNOHANG);
        if (r == child) {
            take_down();
            return exit_status(status, report);
        }
        pollfd fds[2] = {{sfd, POLLIN, 0}, {from_child, POLLIN, 0}};
        if (poll(fds, from_child >= 0 ? 2 : 1, -1) < 0 && errno != EINTR)
            break;
        if (from_child >= 0 && fds[1].revents) {
            char c;
            if (::read(from_child, &c, 1) <= 0) {
                ::close(from_child);
                from_child = -1;
            }
            take_down();
        }
        if (fds[0].revents & POLLIN) {
            signalfd_siginfo si;
            if (::read(sfd, &si, sizeof si) == sizeof si && si.ssi_signo != SIGCHLD) {
                take_down();
                // a second Ctrl-C, later on, for a board that does not stop
                // (not a copy of the first relayed by sudo)
                timespec now;
                clock_gettime(CLOCK_MONOTONIC, &now);
                if (!first_stop.tv_sec)
                    first_stop = now;
                const bool again = now.tv_sec - first_stop.tv_sec >= 2;
                kill(child, again ? SIGKILL : SIGTERM);
            }
        }
    }
    take_down();
    kill(child, SIGKILL);
    return 1;
}

} // namespace

int tessivo_board_run(const Options &o, const char *argv0) {
    Reporter report(o.trace);
    fuse_reporter = &report;
    fuse_set_log_func(fuse_log_line);
    // a reader gone from standard output ends no part of the board
    signal(SIGPIPE, SIG_IGN);

    // A background job of a script starts with these ignored.
    for (int s : {SIGINT, SIGTERM, SIGHUP})
        signal(s, SIG_DFL);
    // Until there is a mount to take down, a stop signal ends the board as
    // it ends any program: the checks before may wait on another process
    // (a stopped board's mount answers nobody), and only a signal that
    // kills ends such a wait.  From the mount on, they are read (signalfd
    // here, a thread of the server's) and the stop unmounts first.
    sigset_t stops;
    sigemptyset(&stops);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGCHLD})
        sigaddset(&stops, s);

    MountPoint mp;
    std::string err;
    if (!prepare_mountpoint(o.path, invoking_user(), &mp, &err, report)) {
        report.warn(err);
        return 1;
    }
    auto give_up = [&](const std::string &why) {
        report.warn(why);
        if (!unmount_board(&mp, &err))
            report.warn(err);
        remove_mountpoint(&mp, report);
        return 1;
    };

    static DevFs devfs;
    devfs.access = node_access();
    clock_gettime(CLOCK_REALTIME, &devfs.born);

    // Root mounts the connection on the checked file itself and hands it
    // to libfuse as /dev/fd/N; anyone else has libfuse mount by path
    // through fusermount3.
    const bool root = geteuid() == 0;
    int fuse_fd = -1;
    if (root) {
        // root's mount waits on nobody: the signals are read from before it
        sigprocmask(SIG_BLOCK, &stops, nullptr);
        fuse_fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
        if (fuse_fd < 0)
            return give_up("cannot open /dev/fuse: " + std::string(std::strerror(errno)));
        if (!attach_mount(&mp, fuse_fd, &err))
            return give_up(err);
    }
    // strdup'd: libfuse frees an option's old value while parsing
    char *fuse_argv[] = {strdup(argv0), strdup("-o"), strdup(fuse_mount_options().c_str()),
                         nullptr};
    fuse_args args = FUSE_ARGS_INIT(root ? 1 : 3, fuse_argv);
    fuse_session *se = fuse_session_new(&args, &devfs_ops(), sizeof(fuse_lowlevel_ops), &devfs);
    const std::string target = root ? "/dev/fd/" + std::to_string(fuse_fd) : mp.path;
    if (!se || fuse_session_mount(se, target.c_str()) != 0)
        return give_up("cannot mount on " + mp.path + " (is /dev/fuse usable here?)");
    // libfuse's waits on fusermount3: from after it (a signal in between
    // leaves a stale mount, which the next start mends)
    sigprocmask(SIG_BLOCK, &stops, nullptr);
    if (!root && !find_own_mount(&mp, &err))
        return give_up(err);

    int pipefd[2];
    if (pipe2(pipefd, O_CLOEXEC) != 0)
        return give_up(std::string("pipe: ") + std::strerror(errno));

    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child < 0)
        return give_up(std::string("fork: ") + std::strerror(errno));
    if (child == 0) {
        ::close(pipefd[0]);
        close_mountpoint(&mp);
        sigset_t chld;
        sigemptyset(&chld);
        sigaddset(&chld, SIGCHLD);
        sigprocmask(SIG_UNBLOCK, &chld, nullptr);
        if (!drop_privileges(&err)) {
            report.warn(err);
            return 1; // the supervisor unmounts when the pipe closes
        }
        // the credentials changed: set now, or it is lost
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent)
            return 1;
        ServerConfig c;
        c.session = se;
        c.devfs = &devfs;
        c.path = mp.path;
        c.to_supervisor = pipefd[1];
        c.view = has_display();
        c.hz = o.hz;
        c.argv0 = argv0;
        const int rc = serve(c, report);
        report.drain(200);
        return rc;
    }

    ::close(pipefd[1]);
    // the board's copy keeps the connection; with it gone the mount is stale
    ::close(fuse_session_fd(se));
    const int rc = supervise(child, pipefd[0], mp, stops, report);
    report.drain(200);
    return rc;
}
