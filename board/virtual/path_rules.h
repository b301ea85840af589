// Who else could change a path the board serves: root and the user it runs
// for may; anyone else makes it unsafe for root to act on.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

// Why someone other than root and `user` could change what `st` is, or
// replace what it holds: its owner, or a directory writable by group or
// others that is not sticky (a sticky one, as /tmp is, lets each user
// replace only their own).  Empty when nobody can.
std::string open_to_others(const struct stat &st, uid_t user);

// The refusal of `given` because of `what` on its way, for the reason `why`.
std::string refusal(const std::string &given, const std::string &what, const std::string &why);
