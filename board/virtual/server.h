// The serving side, after the mount: module, clock, FUSE loop and the LED
// view (or colour lines on the terminal), until a stop.
#pragma once

#include <string>

struct fuse_session;
struct DevFs;
class Reporter;

struct ServerConfig {
    fuse_session *session = nullptr;
    DevFs *devfs = nullptr;
    std::string path;
    int to_supervisor = -1; // a byte here has the mount taken away
    bool view = false;      // a display to show the LED view on
    int hz = 250;           // the kernel's tick rate the module runs at
    const char *argv0 = "tessivo_board";
};

int serve(const ServerConfig &config, Reporter &report);
