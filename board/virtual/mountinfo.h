// What the kernel says is mounted where (/proc/self/mountinfo), and which of
// those mounts are the board's.
#pragma once

#include <string>
#include <vector>

// what mountinfo shows for the board's mounts
extern const char *const board_source;
extern const char *const board_subtype;

struct MountEntry {
    int id = -1;
    int parent = -1;
    std::string target; // where it is mounted
    std::string fstype;
    std::string source;
};
std::vector<MountEntry> mount_table();
const MountEntry *find_mount(const std::vector<MountEntry> &table, int id);
bool is_board(const MountEntry *e);
// something mounted on top of mount `id`
bool covered(const std::vector<MountEntry> &table, int id);

// How many file systems are mounted on the path.
int mount_count(const std::string &path);
bool is_mounted(const std::string &path);

// The mount an open file is on, from fdinfo: no call reaches the file
// system, so a stale FUSE mount answers too.
int mount_id(int fd);
// The path that reaches what `fd` holds, whatever its own name is now.
std::string proc_fd(int fd);
