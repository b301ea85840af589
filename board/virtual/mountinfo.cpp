#include "mountinfo.h"

#include <fstream>
#include <sstream>

const char *const board_source = "tessivo";
const char *const board_subtype = "tessivo_board";

namespace {

// mountinfo writes space, tab, newline and backslash as \ooo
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

} // namespace

std::vector<MountEntry> mount_table() {
    std::vector<MountEntry> table;
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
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

const MountEntry *find_mount(const std::vector<MountEntry> &table, int id) {
    for (const MountEntry &e : table)
        if (e.id == id)
            return &e;
    return nullptr;
}

bool is_board(const MountEntry *e) {
    return e && e->fstype == std::string("fuse.") + board_subtype && e->source == board_source;
}

bool covered(const std::vector<MountEntry> &table, int id) {
    for (const MountEntry &e : table)
        if (e.parent == id && e.id != id)
            return true;
    return false;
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

int mount_id(int fd) {
    std::ifstream in("/proc/self/fdinfo/" + std::to_string(fd));
    std::string key;
    int id;
    while (in >> key)
        if (key == "mnt_id:" && in >> id)
            return id;
    return -1;
}

std::string proc_fd(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}
