/*
 * Turns a path into a directory and a file held open by descriptor, puts the board's FUSE mount on
 * that file and later takes both away. prepare_mountpoint walks the path from /, clears stale
 * board mounts and fills a MountPoint. attach_mount (root) or find_own_mount (once libfuse has
 * mounted) then swaps the file's descriptor for the mount's. unmount_board has to come before
 * remove_mountpoint, which recognises the file only when it is uncovered. Mounts are told apart by
 * matching the ID in fdinfo against the mountinfo table.
 */
#include "mountpoint.h"

#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <sstream>

#include "report.h"

extern char **environ;

namespace {

// what mountinfo shows for the board's mounts
const char *const board_source = "tessivo";
// Listed in mountinfo as fuse.tessivo_board; both ways of mounting must pass this and the source,
// or is_board does not recognise a leftover mount.
const char *const board_subtype = "tessivo_board";

// mountinfo writes space, tab, newline and backslash as \ooo
std::string unescape(const std::string &s) {
    std::string out;
    for (size_t i = 0; i < s.size(); i++) {
        // The first digit stops at 3 so that the value fits a byte: \040 gives 0 * 64 + 4 * 8 + 0
        // = 32, a space. A backslash without three such digits is copied as it stands.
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

std::string proc_fd(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

// The mount an open file is on, from fdinfo: no call reaches the file
// system, so a stale FUSE mount answers too.
int mount_id(int fd) {
    std::ifstream in("/proc/self/fdinfo/" + std::to_string(fd));
    std::string key;
    int id;
    // Reads word by word up to the mnt_id: label, whose next word is the ID. Without one the
    // result is -1, which matches no entry in the mount table.
    while (in >> key)
        if (key == "mnt_id:" && in >> id)
            return id;
    return -1;
}

const MountEntry *find_mount(const std::vector<MountEntry> &table, int id) {
    for (const MountEntry &e : table)
        if (e.id == id)
            return &e;
    return nullptr;
}

bool is_board(const MountEntry *e) {
    return e && e->fstype == std::string("fuse.") + board_subtype && e->source == board_source;
}

// something mounted on top of mount `id`
bool covered(const std::vector<MountEntry> &table, int id) {
    for (const MountEntry &e : table)
        if (e.parent == id && e.id != id)
            return true;
    return false;
}

std::string user_name(uid_t uid) {
    if (const passwd *pw = getpwuid(uid))
        return pw->pw_name;
    return "uid " + std::to_string(uid);
}

// Why someone other than root and `user` could change what `st` is, or
// replace what it holds; empty when nobody can.
std::string open_to_others(const struct stat &st, uid_t user) {
    if (st.st_uid != 0 && st.st_uid != user)
        return "belongs to " + user_name(st.st_uid);
    // Write bits count for directories only; Linux ignores those of a link. Under the sticky bit
    // others can add names but not rename or delete entries they do not own, so mode 1777 passes
    // and 0777 does not.
    if (S_ISDIR(st.st_mode) && (st.st_mode & (S_IWGRP | S_IWOTH)) && !(st.st_mode & S_ISVTX))
        return "can be written by other users";
    return {};
}

std::string refusal(const std::string &given, const std::string &what, const std::string &why) {
    return "cannot serve " + given + ": " + what + " " + why +
           " (the board serves only a path no other user can change)";
}

// Appends the components of `path`, or puts them before the rest when `front` is set. Empty and
// "." components vanish, so "a//./b" gives a, b; ".." is kept, because only walk knows which
// directory it leads back to.
void split(const std::string &path, std::deque<std::string> *parts, bool front) {
    std::deque<std::string> got;
    std::istringstream in(path);
    std::string part;
    while (std::getline(in, part, '/'))
        if (!part.empty() && part != ".")
            got.push_back(part);
    if (front)
        parts->insert(parts->begin(), got.begin(), got.end());
    else
        parts->insert(parts->end(), got.begin(), got.end());
}

// One level of the walk, with its descriptor owned by the vector. The empty path for / makes path
// + "/" + part come out as /tmp and not //tmp.
struct Dir {
    int fd;
    std::string path; // "" for /
};

void close_dirs(std::vector<Dir> *dirs) {
    for (const Dir &d : *dirs)
        ::close(d.fd);
    dirs->clear();
}

bool open_root(std::vector<Dir> *dirs, uid_t user, const std::string &given, std::string *err) {
    close_dirs(dirs);
    const int fd = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        *err = "cannot open /: " + error_text(errno);
        return false;
    }
    dirs->push_back({fd, ""});
    const std::string why = open_to_others(st, user);
    if (!why.empty()) {
        *err = refusal(given, "/", why);
        return false;
    }
    return true;
}

// The directory `parts` lead to from /, one component at a time, each
// checked before anything in it is looked at; links are followed from the
// checked directory they are in, ".." goes back to the directory it came
// from.  The last entry of *dirs is the directory.
bool walk(std::deque<std::string> parts, uid_t user, const std::string &given,
          std::vector<Dir> *dirs, std::string *err) {
    if (!open_root(dirs, user, given, err))
        return false;
    int links = 0;
    while (!parts.empty()) {
        const std::string part = parts.front();
        parts.pop_front();
        if (part == "..") {
            if (dirs->size() > 1) {
                ::close(dirs->back().fd);
                dirs->pop_back();
            }
            continue;
        }
        const std::string path = dirs->back().path + "/" + part;
        // O_PATH with O_NOFOLLOW opens a link itself and not its target. The checks below use this
        // descriptor, so a name replaced in the meantime does not change what was checked.
        const int fd = ::openat(dirs->back().fd, part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        struct stat st;
        if (fd < 0 || fstat(fd, &st) != 0) {
            *err = "cannot use " + given + ": " + path + ": " + error_text(errno);
            if (fd >= 0)
                ::close(fd);
            return false;
        }
        const std::string why = open_to_others(st, user);
        if (!why.empty()) {
            ::close(fd);
            *err = refusal(given, path, why);
            return false;
        }
        if (S_ISLNK(st.st_mode)) {
            char target[PATH_MAX];
            const ssize_t n = readlinkat(fd, "", target, sizeof target);
            ::close(fd);
            // A target that fills the buffer may have been cut short and is refused. The 41st link
            // ends the walk with ELOOP, which also stops links that lead in a circle.
            if (n <= 0 || size_t(n) >= sizeof target || ++links > 40) {
                *err = "cannot use " + given + ": " + path + ": " +
                       error_text(n < 0        ? errno
                                  : links > 40 ? ELOOP
                                               : ENOENT);
                return false;
            }
            const std::string to(target, size_t(n));
            // A relative target goes on from the directory holding the link, still the last entry;
            // an absolute one starts over from /, with the levels opened so far closed.
            if (to[0] == '/' && !open_root(dirs, user, given, err))
                return false;
            // The target goes before what is left: for link/c with link pointing to ../b, the walk
            // continues with .., b, c.
            split(to, &parts, true);
            continue;
        }
        if (!S_ISDIR(st.st_mode)) {
            ::close(fd);
            *err = "cannot use " + given + ": " + path + ": " + error_text(ENOTDIR);
            return false;
        }
        dirs->push_back({fd, path});
    }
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
    // A signal may interrupt the wait; giving up then would leave status at 0, which reads as
    // success below.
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
    // The kernel keeps this link at the directory's present path, even after a rename. If it
    // cannot be read or fills the buffer, the path first resolved is used.
    const ssize_t n = readlink(proc_fd(mp.dir).c_str(), buf, sizeof buf);
    if (n <= 0 || size_t(n) >= sizeof buf)
        return mp.path;
    const std::string dir(buf, size_t(n));
    return (dir == "/" ? "" : dir) + "/" + mp.name;
}

// Unmounts the mount whose root `fd` is (root), or the top mount on the
// checked file when `fd` is that mount (not root).  Never while another
// mount is on it: the unmount would take that one along.
bool unmount_fd(const MountPoint &mp, int fd, int id, std::string *err) {
    if (covered(mount_table(), id)) {
        *err = "something else is mounted over the board's mount on " + current_path(mp) +
               ": both are left in place (the next start mends the board's once it is "
               "uncovered)";
        return false;
    }
    if (geteuid() == 0) {
        // The /proc link leads to the mount the descriptor is on, so the path is not resolved
        // again. It has to be followed, hence no UMOUNT_NOFOLLOW here.
        if (umount2(proc_fd(fd).c_str(), MNT_DETACH) != 0) {
            *err = "cannot unmount " + current_path(mp) + ": " + error_text(errno);
            return false;
        }
        return true;
    }
    // fusermount3 is given a path, so the name is opened again first to see that the mount on top
    // still has the expected ID.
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

bool set_string(int fs, const char *key, const std::string &value, std::string *err) {
    if (fsconfig(fs, FSCONFIG_SET_STRING, key, value.c_str(), 0) == 0)
        return true;
    *err = std::string("cannot set the mount's ") + key + ": " + error_text(errno);
    return false;
}

bool set_flag(int fs, const char *key, std::string *err) {
    if (fsconfig(fs, FSCONFIG_SET_FLAG, key, nullptr, 0) == 0)
        return true;
    *err = std::string("cannot set the mount's ") + key + ": " + error_text(errno);
    return false;
}

} // namespace

std::vector<MountEntry> mount_table() {
    std::vector<MountEntry> table;
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    // A line "36 25 0:50 / /tmp/t rw shared:1 - fuse.tessivo_board tessivo rw" gives id 36, parent
    // 25 and target /tmp/t. The number of optional fields varies, so the lone "-" marks where the
    // type follows. Lines that do not parse are skipped.
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        MountEntry e;
        std::string devno, root, word;
        if (!(fields >> e.id >> e.parent >> devno >> root >> e.target))
            continue;
        while (fields >> word && word != "-")
            ; // options and optional fields
        if (fields >> e.fstype >> e.source) {
            e.target = unescape(e.target);
            e.source = unescape(e.source);
            table.push_back(e);
        }
    }
    return table;
}

int mount_count(const std::string &path) {
    int n = 0;
    for (const MountEntry &e : mount_table())
        n += e.target == path;
    return n;
}

bool is_mounted(const std::string &path) {
    return mount_count(path) > 0;
}

bool unmount(const std::string &path, std::string *err) {
    if (geteuid() != 0)
        return fusermount_unmount(path, err);
    // EINVAL means nothing is mounted there, which counts as done. Without MNT_DETACH a file still
    // open on the mount would make the call fail with EBUSY.
    if (umount2(path.c_str(), MNT_DETACH | UMOUNT_NOFOLLOW) != 0 && errno != EINVAL) {
        *err = "cannot unmount " + path + ": " + error_text(errno);
        return false;
    }
    return true;
}

bool prepare_mountpoint(const std::string &given, uid_t user, MountPoint *mp, std::string *err,
                        Reporter &report) {
    std::deque<std::string> parts;
    // A trailing slash asks for a directory, while the mount goes on a file. The empty test comes
    // first because back() and given[0] need a character.
    if (given.empty() || given.back() == '/') {
        *err = "\"" + given + "\" is no file name";
        return false;
    }
    if (given[0] != '/') {
        char cwd[PATH_MAX];
        if (!getcwd(cwd, sizeof cwd)) {
            *err = "cannot use " + given + ": " + error_text(errno);
            return false;
        }
        split(cwd, &parts, false);
    }
    split(given, &parts, false);
    if (parts.empty() || parts.back() == "..") {
        *err = "\"" + given + "\" is no file name";
        return false;
    }
    mp->name = parts.back();
    parts.pop_back();
    std::vector<Dir> dirs;
    if (!walk(parts, user, given, &dirs, err)) {
        close_dirs(&dirs);
        return false;
    }
    // The last descriptor now belongs to mp, so it has to leave the vector before close_dirs,
    // which would close it with the others.
    mp->dir = dirs.back().fd;
    mp->path = dirs.back().path + "/" + mp->name;
    dirs.pop_back();
    close_dirs(&dirs);
    const std::string &path = mp->path;
    // A file with nothing mounted on it is on the same mount as its directory; a different ID
    // below means that something covers it.
    const int dir_mount = mount_id(mp->dir);

    // a killed run may have left more than one stale mount stacked there
    for (int round = 0; round < 8; round++) {
        // Each round opens what is on top now and takes off at most one stale mount. Seven can be
        // cleared with the eighth round left for the file; an eighth mount uses up the loop and
        // ends in the error.
        const int fd = ::openat(mp->dir, mp->name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT) {
            // O_EXCL makes this fail if something appears under the name after the open above, so
            // the file used is one made here.
            const int made = ::openat(mp->dir, mp->name.c_str(),
                                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            struct stat st;
            if (made < 0 || fstat(made, &st) != 0) {
                *err = "cannot create " + path + ": " + error_text(errno);
                if (errno == EACCES || errno == EPERM)
                    *err += " (serving it needs root: start the board with sudo)";
                return false;
            }
            mp->file = made;
            mp->dev = st.st_dev;
            mp->ino = st.st_ino;
            mp->ours = true;
            return true;
        }
        if (fd < 0) {
            *err = "cannot use " + path + ": " + error_text(errno);
            return false;
        }
        struct stat st;
        // The error is kept, not acted on yet: on a FUSE mount whose server is gone fstat fails
        // with ENOTCONN, which is what tells a stale board mount from one still being served.
        const int e = fstat(fd, &st) == 0 ? 0 : errno;
        const int id = mount_id(fd);
        if (id != dir_mount) {
            const std::vector<MountEntry> table = mount_table();
            const bool board = is_board(find_mount(table, id));
            if (board && e == ENOTCONN) {
                report.say("Mending a stale mount on " + path + " left by an earlier run");
                const bool done = unmount_fd(*mp, fd, id, err);
                ::close(fd);
                if (!done)
                    return false;
                continue;
            }
            ::close(fd);
            *err = path + " is already mounted: " +
                   (board ? "a virtual board is running there" : "something else is mounted on it");
            return false;
        }
        if (e != 0) {
            ::close(fd);
            *err = "cannot use " + path + ": " + error_text(e);
            return false;
        }
        std::string why;
        if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))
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
        if (!why.empty()) {
            ::close(fd);
            *err = why;
            return false;
        }
        // empty: what an earlier run leaves behind when it cannot clean up
        mp->file = fd;
        mp->dev = st.st_dev;
        mp->ino = st.st_ino;
        // Taken over although not created here: an empty regular file is removed at the end just
        // like a new one.
        mp->ours = true;
        return true;
    }
    *err = "cannot clear the stale mounts on " + path;
    return false;
}

bool attach_mount(MountPoint *mp, int fuse_fd, std::string *err) {
    // The mount is built detached: settings first, then CREATE makes the file system and fsmount a
    // mount of it. Only move_mount makes it visible, so a failure before that leaves the path as
    // it was.
    const int fs = fsopen("fuse", FSOPEN_CLOEXEC);
    if (fs < 0) {
        *err = "cannot make a FUSE mount: " + error_text(errno);
        return false;
    }
    // as libfuse mounts: the file's type as the root's, and who mounted it
    bool ok = set_string(fs, "source", board_source, err) &&
              set_string(fs, "subtype", board_subtype, err) &&
              set_string(fs, "fd", std::to_string(fuse_fd), err) &&
              set_string(fs, "rootmode", "100000", err) &&
              set_string(fs, "user_id", std::to_string(geteuid()), err) &&
              set_string(fs, "group_id", std::to_string(getegid()), err) &&
              set_flag(fs, "default_permissions", err) && set_flag(fs, "allow_other", err);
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
    // Kept open until unmount_board, which reaches this very mount through it whatever the path
    // names by then.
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
    // Needs the mount gone: the lookup lands on the root of a covering mount, whose device number
    // is not the recorded one, and the file would then stay.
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
    // Each becomes -1, so a repeated call closes nothing. An attached mount and the file both
    // stay; taking them away is left to unmount_board and remove_mountpoint.
    for (int *fd : {&mp->dir, &mp->file, &mp->mount}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}
