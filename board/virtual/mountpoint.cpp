#include "mountpoint.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "mountinfo.h"
#include "path_rules.h"
#include "path_walk.h"
#include "report.h"
#include "stale_mounts.h"

namespace {

// From here on the board's, to mount on and to remove at the end.
void take_file(MountPoint *mp, int fd, const struct stat &st) {
    mp->file = fd;
    mp->dev = st.st_dev;
    mp->ino = st.st_ino;
    mp->ours = true;
}

bool create_file(MountPoint *mp, std::string *err) {
    const int made = ::openat(mp->dir, mp->name.c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    struct stat st;
    if (made < 0 || fstat(made, &st) != 0) {
        *err = "cannot create " + mp->path + ": " + error_text(errno);
        if (errno == EACCES || errno == EPERM)
            *err += " (serving it needs root: start the board with sudo)";
        if (made >= 0)
            ::close(made);
        return false;
    }
    take_file(mp, made, st);
    return true;
}

// What is there already: an earlier run's own empty file (`mended`, from
// under its stale mount) is taken; anything else is refused as it is.
bool check_file(MountPoint *mp, int fd, bool mended, uid_t user, std::string *err) {
    const std::string &path = mp->path;
    struct stat st;
    std::string why;
    if (fstat(fd, &st) != 0)
        why = "cannot use " + path + ": " + error_text(errno);
    else if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))
        why = path + " is a device node: the tessivo driver is loaded, so the "
                     "real board is there; use the picker with it directly";
    else if (!S_ISREG(st.st_mode))
        why = path + " exists and is not a file";
    // a picker run as root while nothing served the node leaves one
    else if (st.st_size != 0)
        why = path + " is an ordinary file with content; remove it first "
                     "(nothing was mounted on it)";
    else if (!open_to_others(st, user).empty())
        why = refusal(path, path, open_to_others(st, user));
    // someone's own file, which the board would serve and then remove
    else if (!mended)
        why = path + " is an empty file that was there before the board, which serves "
                     "only a file it makes itself; remove it first (nothing was mounted on it)";
    if (!why.empty()) {
        ::close(fd);
        *err = why;
        return false;
    }
    take_file(mp, fd, st);
    return true;
}

bool set_option(int fs, const char *key, const char *value, std::string *err) {
    if (fsconfig(fs, value ? FSCONFIG_SET_STRING : FSCONFIG_SET_FLAG, key, value, 0) == 0)
        return true;
    *err = std::string("cannot set the mount's ") + key + ": " + error_text(errno);
    return false;
}

} // namespace

bool prepare_mountpoint(const std::string &given, uid_t user, MountPoint *mp, std::string *err,
                        Reporter &report) {
    ResolvedPath resolved;
    if (!resolve_path(given, user, &resolved, err))
        return false;
    mp->dir = resolved.dir;
    mp->path = resolved.path;
    mp->name = resolved.name;
    int fd;
    bool mended;
    if (!clear_stale_mounts(*mp, &fd, &mended, err, report))
        return false;
    return fd < 0 ? create_file(mp, err) : check_file(mp, fd, mended, user, err);
}

bool attach_mount(MountPoint *mp, int fuse_fd, std::string *err) {
    const int fs = fsopen("fuse", FSOPEN_CLOEXEC);
    if (fs < 0) {
        *err = "cannot make a FUSE mount: " + error_text(errno);
        return false;
    }
    // as libfuse mounts: the file's type as the root's, and who mounted it
    bool ok = set_option(fs, "source", board_source, err) &&
              set_option(fs, "subtype", board_subtype, err) &&
              set_option(fs, "fd", std::to_string(fuse_fd).c_str(), err) &&
              set_option(fs, "rootmode", "100000", err) &&
              set_option(fs, "user_id", std::to_string(geteuid()).c_str(), err) &&
              set_option(fs, "group_id", std::to_string(getegid()).c_str(), err) &&
              set_option(fs, "default_permissions", nullptr, err) &&
              set_option(fs, "allow_other", nullptr, err);
    if (ok && fsconfig(fs, FSCONFIG_CMD_CREATE, nullptr, nullptr, 0) != 0) {
        *err = "cannot make a FUSE mount: " + error_text(errno);
        ok = false;
    }
    const int mnt = ok ? fsmount(fs, FSMOUNT_CLOEXEC, MOUNT_ATTR_NOSUID | MOUNT_ATTR_NODEV) : -1;
    ::close(fs);
    if (ok && mnt < 0) {
        *err = "cannot make a FUSE mount: " + error_text(errno);
        ok = false;
    }
    // onto the file checked, not onto whatever the path names now
    if (ok &&
        move_mount(mnt, "", mp->file, "", MOVE_MOUNT_F_EMPTY_PATH | MOVE_MOUNT_T_EMPTY_PATH) != 0) {
        *err = "cannot mount on " + mp->path + ": " + error_text(errno);
        ok = false;
    }
    if (!ok) {
        if (mnt >= 0)
            ::close(mnt); // a mount never attached goes with its last descriptor
        return false;
    }
    mp->mount = mnt;
    mp->mount_id = mount_id(mnt);
    ::close(mp->file);
    mp->file = -1;
    return true;
}

std::string fuse_mount_options() {
    // libfuse turns the subtype into the type is_board expects. allow_other, which attach_mount
    // sets, is absent here, so access stays with the mounting user.
    return std::string("fsname=") + board_source + ",subtype=" + board_subtype +
           ",default_permissions";
}

bool find_own_mount(MountPoint *mp, std::string *err) {
    // Opened anew because mp->file still refers to the file underneath, while this lookup crosses
    // into the mount on top. If it fails, id is -1 and the refusal below follows.
    const int fd = ::openat(mp->dir, mp->name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    const int id = fd >= 0 ? mount_id(fd) : -1;
    const std::vector<MountEntry> table = mount_table();
    const MountEntry *e = find_mount(table, id);
    // on the checked file, whose own mount is the directory's
    if (!is_board(e) || e->parent != mount_id(mp->dir)) {
        if (fd >= 0)
            ::close(fd);
        *err = "the mount on " + mp->path + " is not the board's";
        return false;
    }
    mp->mount = fd;
    mp->mount_id = id;
    ::close(mp->file);
    mp->file = -1;
    return true;
}
