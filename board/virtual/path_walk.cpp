#include "path_walk.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <sstream>
#include <vector>

#include "path_rules.h"
#include "report.h"

namespace {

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

// The directory `parts` lead to from /; the last entry of *dirs.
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
            if (n <= 0 || size_t(n) >= sizeof target || ++links > 40) {
                *err = "cannot use " + given + ": " + path + ": " +
                       error_text(n < 0        ? errno
                                  : links > 40 ? ELOOP
                                               : ENOENT);
                return false;
            }
            const std::string to(target, size_t(n));
            if (to[0] == '/' && !open_root(dirs, user, given, err))
                return false;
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

} // namespace

bool resolve_path(const std::string &given, uid_t user, ResolvedPath *out, std::string *err) {
    std::deque<std::string> parts;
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
    out->name = parts.back();
    parts.pop_back();
    std::vector<Dir> dirs;
    if (!walk(parts, user, given, &dirs, err)) {
        close_dirs(&dirs);
        return false;
    }
    out->dir = dirs.back().fd;
    out->path = dirs.back().path + "/" + out->name;
    dirs.pop_back();
    close_dirs(&dirs);
    return true;
}
