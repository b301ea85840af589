// The path the board is mounted on: what may be there before, mending a
// mount left by a killed run, unmounting and removing the file afterwards.
#pragma once

#include <string>

class Reporter;

struct MountPoint {
    std::string path;  // absolute, as /proc/mounts spells it
    bool ours = false; // created here or left by an earlier run: removed at the end
};

// Makes the path ready for a mount, or says why it must not be used.
bool prepare_mountpoint(const std::string &given, MountPoint *mp, std::string *err,
                        Reporter &report);
// How many file systems are mounted on the path (/proc/mounts).
int mount_count(const std::string &path);
bool is_mounted(const std::string &path);
// Lazy: a client still holding the file open does not keep it mounted.
bool unmount(const std::string &path, std::string *err);
// After the unmount: the file goes when it is ours and nothing covers it.
void remove_mountpoint(const MountPoint &mp, Reporter &report);
