// The stop: the board's own mount taken away, and then its file, and
// nothing else.
#pragma once

#include <string>

#include "mountpoint.h"

class Reporter;

// Unmounts the board's own mount, and nothing else: not while another
// mount covers it.  Lazy: a client holding the file open keeps nothing.
bool unmount_board(MountPoint *mp, std::string *err);
// After the unmount: the file goes when it is ours and still the one checked.
void remove_mountpoint(MountPoint *mp, Reporter &report);
// What a process that keeps none of it closes.
void close_mountpoint(MountPoint *mp);

// Unmounts mount `id` on the checked file: the mount whose root `fd` is
// (root), or the top mount there when `fd` is on that mount (not root).
// Never while another mount is on it: the unmount would take that one along.
bool unmount_fd(const MountPoint &mp, int fd, int id, std::string *err);

// By path, the top mount there: for cleaning up after tests.
bool unmount(const std::string &path, std::string *err);
