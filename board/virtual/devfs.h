// The FUSE side: one regular file, the mount's root, whose reads and writes
// are the module's own, at the offset the kernel gives.
#pragma once

#define FUSE_USE_VERSION 314
#include <fuse_lowlevel.h>

#include <sys/types.h>

#include <ctime>
#include <functional>

class Board;

// What getattr reports: the node as the udev rule would make it.
struct NodeAccess {
    uid_t uid = 0;
    gid_t gid = 0;
    mode_t mode = 0660;
};

struct DevFs {
    Board *board = nullptr;
    NodeAccess access;
    timespec born{};
    // each write as it arrives: offset, size
    std::function<void(long long, size_t)> on_write;
};

// The operations table; the session's userdata is a DevFs.
const fuse_lowlevel_ops &devfs_ops();
