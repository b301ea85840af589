#include "mountpoint.h"

#include <fcntl.h>
#include <limits.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "report.h"

extern char **environ;

namespace {

// /proc/mounts writes space, tab, newline and backslash as \ooo
std::string unescape(const std::string &s) {
    std::string out;
    for (size_t i = 0; i < s.size(); i++) {
        if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '3' &&
            s[i + 2] >= '0' && s[i + 2] <= '7' && s[i + 3] >= '0' && s[i + 3] <= '7') {
            out += char((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
            i += 3;
        } else {
            out += s[i];
        }
    }
    return out;
}

std::string error_text(int err) {
    return std::strerror(err);
}

bool absolute_path(const std::string &given, std::string *out, std::string *err) {
    if (given.empty() || given.back() == '/') {
        *err = "\"" + given + "\" is no file name";
        return false;
    }
    const size_t slash = given.rfind('/');
    const std::string dir = slash == std::string::npos ? "."
                            : slash == 0               ? "/"
                                                       : given.substr(0, slash);
    const std::string base = slash == std::string::npos ? given : given.substr(slash + 1);
    if (base == "." || base == "..") {
        *err = "\"" + given + "\" is no file name";
        return false;
    }
    char real[PATH_MAX];
    if (!realpath(dir.c_str(), real)) {
        *err = "cannot use " + given + ": " + error_text(errno);
        return false;
    }
    *out = std::string(real) == "/" ? "/" + base : std::string(real) + "/" + base;
    return true;
}

// Not root: the mount went through fusermount3, and so must the unmount.
bool fusermount_unmount(const std::string &path, std::string *err) {
    const char *argv[] = {"fusermount3", "-u", "-z", "-q", path.c_str(), nullptr};
    pid_t pid;
    int rc =
        posix_spawnp(&pid, "fusermount3", nullptr, nullptr, const_cast<char **>(argv), environ);
    if (rc != 0) {
        *err = "cannot run fusermount3: " + error_text(rc);
        return false;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR)
        ;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        *err = "fusermount3 -u " + path + " failed";
        return false;
    }
    return true;
}

} // namespace

int mount_count(const std::string &path) {
    std::ifstream in("/proc/mounts");
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string source, target;
        if (fields >> source >> target && unescape(target) == path)
            n++;
    }
    return n;
}

bool is_mounted(const std::string &path) {
    return mount_count(path) > 0;
}

bool unmount(const std::string &path, std::string *err) {
    if (geteuid() != 0)
        return fusermount_unmount(path, err);
    if (umount2(path.c_str(), MNT_DETACH) != 0 && errno != EINVAL) {
        *err = "cannot unmount " + path + ": " + error_text(errno);
        return false;
    }
    return true;
}

bool prepare_mountpoint(const std::string &given, MountPoint *mp, std::string *err,
                        Reporter &report) {
    if (!absolute_path(given, &mp->path, err))
        return false;
    const std::string &path = mp->path;
    mp->ours = false;

    // a killed run may have left more than one stale mount stacked there
    for (int round = 0; round < 8; round++) {
        struct stat st;
        const bool mounted = is_mounted(path);
        const int rc = lstat(path.c_str(), &st);
        const int e = rc == 0 ? 0 : errno;

        if (e == ENOTCONN) {
            report.say("Mending a stale mount on " + path + " left by an earlier run");
            if (!unmount(path, err))
                return false;
            mp->ours = true;
            continue;
        }
        if (mounted) {
            *err = path + " is already mounted: a virtual board is running there "
                          "(or something else is mounted on it)";
            return false;
        }
        if (e == ENOENT) {
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd < 0) {
                *err = "cannot create " + path + ": " + error_text(errno);
                if (errno == EACCES || errno == EPERM)
                    *err += " (serving it needs root: start the board with sudo)";
                return false;
            }
            ::close(fd);
            mp->ours = true;
            return true;
        }
        if (e != 0) {
            *err = "cannot use " + path + ": " + error_text(e);
            return false;
        }
        if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
            *err = path + " is a device node: the tessivo driver is loaded, so the "
                          "real board is there; use the picker with it directly";
            return false;
        }
        if (!S_ISREG(st.st_mode)) {
            *err = path + " exists and is not a file";
            return false;
        }
        if (st.st_size != 0) {
            // a picker run as root while nothing served the node leaves one
            *err = path + " is an ordinary file with content; remove it first "
                          "(nothing was mounted on it)";
            return false;
        }
        // empty: what an earlier run leaves behind when it cannot clean up
        mp->ours = true;
        return true;
    }
    *err = "cannot clear the stale mounts on " + path;
    return false;
}

void remove_mountpoint(const MountPoint &mp, Reporter &report) {
    if (!mp.ours || is_mounted(mp.path))
        return;
    struct stat st;
    if (lstat(mp.path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::unlink(mp.path.c_str()) != 0)
        report.warn("cannot remove " + mp.path + ": " + error_text(errno));
}
