// tessivo_board from start to end: root for the mount and its removal only,
// the board itself as the invoking user.
#pragma once

#include <string>

struct Options {
    std::string path = "/dev/tessivo";
    bool trace = false;
    int hz = TESSIVO_BOARD_DEFAULT_HZ;
};

// The board served on o.path until a signal or the LED view's close; the
// exit status.  argv0 names the program to libfuse and the view.
int tessivo_board_run(const Options &o, const char *argv0);
