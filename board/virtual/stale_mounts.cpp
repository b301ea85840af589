#include "stale_mounts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "mountinfo.h"
#include "report.h"
#include "unmount.h"

bool clear_stale_mounts(const MountPoint &mp, int *found, bool *mended, std::string *err,
                        Reporter &report) {
    const int dir_mount = mount_id(mp.dir);
    *found = -1;
    *mended = false;
    for (int round = 0; round < 8; round++) {
        const int fd = ::openat(mp.dir, mp.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT)
            return true;
        if (fd < 0) {
            *err = "cannot use " + mp.path + ": " + error_text(errno);
            return false;
        }
        const int id = mount_id(fd);
        if (id == dir_mount) {
            *found = fd;
            return true;
        }
        const std::vector<MountEntry> table = mount_table();
        const bool board = is_board(find_mount(table, id));
        // Only a board's mount is asked whether it is stale.  A live board
        // answers, a stopped one keeps this call waiting: a stop signal
        // then ends the start, as it is not blocked here.
        struct stat st;
        if (board && fstat(fd, &st) != 0 && errno == ENOTCONN) {
            report.say("Mending a stale mount on " + mp.path + " left by an earlier run");
            const bool done = unmount_fd(mp, fd, id, err);
            ::close(fd);
            if (!done)
                return false;
            *mended = true;
            continue;
        }
        ::close(fd);
        *err = mp.path + " is already mounted: " +
               (board ? "a virtual board is running there" : "something else is mounted on it");
        return false;
    }
    *err = "cannot clear the stale mounts on " + mp.path;
    return false;
}
