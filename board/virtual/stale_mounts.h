// What a killed run leaves: its mount, stale ("Transport endpoint is not
// connected"), perhaps more than one stacked; the next start takes them
// away before it looks at the file under them.
#pragma once

#include <string>

#include "mountpoint.h"

class Reporter;

// The checked name once the stale board mounts on it are gone: *fd an
// O_PATH descriptor of what is there (on its directory's own mount), or -1
// when nothing is.  *mended: a stale board mount was on it, so what is
// under it is an earlier run's own file.  False, saying why, while a live
// mount is there: a board running, or anything else.
bool clear_stale_mounts(const MountPoint &mp, int *fd, bool *mended, std::string *err,
                        Reporter &report);
