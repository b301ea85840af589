// The path the board is mounted on: resolved once into a checked directory
// and a file held open, so that the mount, the stop and the removal act on
// what was checked, whatever the path names by then.
#pragma once

#include <sys/types.h>

#include <string>

class Reporter;

struct MountPoint {
    std::string path; // as resolved, absolute: for messages
    int dir = -1;     // the directory it is in (O_PATH)
    std::string name; // its name there
    int file = -1;    // the file checked, until the mount covers it
    dev_t dev = 0;    // that file, so that no other is removed
    ino_t ino = 0;
    bool ours = false; // the board's own file, made here or by a killed run: removed at the end
    int mount = -1;    // the root of the board's own mount, once made
    int mount_id = -1;
};

// Makes the path ready for a mount, or says why it must not be used.  Every
// directory and link on the way must be owned by root or `user`, and no
// directory writable by anyone else unless it is sticky (as /tmp is).  The
// file is the board's own: made here, or left by a killed run under its
// stale mount; a file that was there before is refused and left alone.
bool prepare_mountpoint(const std::string &given, uid_t user, MountPoint *mp, std::string *err,
                        Reporter &report);
// Root: the FUSE connection `fuse_fd` mounted on the checked file, open to
// all users, with the node's own mode and owner deciding who may use it.
bool attach_mount(MountPoint *mp, int fuse_fd, std::string *err);
// Not root: libfuse mounts by path with these options, then this finds
// that mount on the checked file.
std::string fuse_mount_options();
bool find_own_mount(MountPoint *mp, std::string *err);
