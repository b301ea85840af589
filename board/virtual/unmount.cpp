#include "unmount.h"

#include <fcntl.h>
#include <limits.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "mountinfo.h"
#include "report.h"

extern char **environ;

namespace {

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

// Where the checked file is now, should its directory have moved.
std::string current_path(const MountPoint &mp) {
    char buf[PATH_MAX];
    const ssize_t n = readlink(proc_fd(mp.dir).c_str(), buf, sizeof buf);
    if (n <= 0 || size_t(n) >= sizeof buf)
        return mp.path;
    const std::string dir(buf, size_t(n));
    return (dir == "/" ? "" : dir) + "/" + mp.name;
}

} // namespace

bool unmount_fd(const MountPoint &mp, int fd, int id, std::string *err) {
    if (covered(mount_table(), id)) {
        *err = "something else is mounted over the board's mount on " + current_path(mp) +
               ": both are left in place (the next start mends the board's once it is "
               "uncovered)";
        return false;
    }
    if (geteuid() == 0) {
        if (umount2(proc_fd(fd).c_str(), MNT_DETACH) != 0) {
            *err = "cannot unmount " + current_path(mp) + ": " + error_text(errno);
            return false;
        }
        return true;
    }
    const int top = ::openat(mp.dir, mp.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    const bool there = top >= 0 && mount_id(top) == id;
    if (top >= 0)
        ::close(top);
    if (!there) {
        *err = "the board's mount is no longer on " + current_path(mp) + ": left in place";
        return false;
    }
    return fusermount_unmount(current_path(mp), err);
}

bool unmount_board(MountPoint *mp, std::string *err) {
    if (mp->mount < 0)
        return true;
    const std::vector<MountEntry> table = mount_table();
    bool ok = true;
    // gone already when its ID is no longer listed: the descriptor keeps
    // the ID from being given to another mount meanwhile
    if (is_board(find_mount(table, mp->mount_id)))
        ok = unmount_fd(*mp, mp->mount, mp->mount_id, err);
    ::close(mp->mount);
    mp->mount = -1;
    return ok;
}

void remove_mountpoint(MountPoint *mp, Reporter &report) {
    if (!mp->ours || mp->dir < 0)
        return;
    struct stat st;
    // still covered, or replaced by another file: left alone
    if (fstatat(mp->dir, mp->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        st.st_dev != mp->dev || st.st_ino != mp->ino)
        return;
    if (unlinkat(mp->dir, mp->name.c_str(), 0) != 0)
        report.warn("cannot remove " + current_path(*mp) + ": " + error_text(errno));
    mp->ours = false;
}

void close_mountpoint(MountPoint *mp) {
    for (int *fd : {&mp->dir, &mp->file, &mp->mount}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}

bool unmount(const std::string &path, std::string *err) {
    if (geteuid() != 0)
        return fusermount_unmount(path, err);
    if (umount2(path.c_str(), MNT_DETACH | UMOUNT_NOFOLLOW) != 0 && errno != EINVAL) {
        *err = "cannot unmount " + path + ": " + error_text(errno);
        return false;
    }
    return true;
}
