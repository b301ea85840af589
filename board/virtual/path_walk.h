// A path resolved once, for root to act on what it checked whatever the path
// names later: the directory its file is in, held open, and the file's name.
#pragma once

#include <sys/types.h>

#include <string>

struct ResolvedPath {
    int dir = -1;     // the directory the file is in (O_PATH), the caller's to close
    std::string path; // as resolved, absolute: for messages
    std::string name; // the file's name there
};

// Resolves `given` (relative: from the current directory) from / one
// component at a time, each checked before anything in it is looked at:
// every directory and link on the way owned by root or `user`, and no
// directory writable by anyone else unless it is sticky.  Links are
// followed from the checked directory they are in; ".." goes back to the
// directory it came from.  The file itself is not looked at.
bool resolve_path(const std::string &given, uid_t user, ResolvedPath *out, std::string *err);
