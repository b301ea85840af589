// An Xvfb of the test's own on a free display, and what a test needs of it:
// windows by title, their pixels, and closing one as a window manager does.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <memory>
#include <string>

#include "support.h"

namespace vboard {

// A window's place on the screen, its border included.
struct Frame {
    int x = 0, y = 0, width = 0, height = 0;
    bool intersects(const Frame &o) const {
        return x < o.x + o.width && o.x < x + width && y < o.y + o.height && o.y < y + height;
    }
};

class XServer {
public:
    // screen: WIDTHxHEIGHT
    explicit XServer(const std::string &screen = "1280x1024");
    ~XServer();

    // empty when the server is up
    const std::string &error() const { return error_; }
    const std::string &display() const { return display_; }

    // a viewable top-level window with that title, or 0
    Window find_window(const std::string &title, int timeout_ms);
    // screen position of the window's top-left corner
    bool origin(Window w, int *x, int *y);
    // where a top-level window is, once it has stayed there for settle_ms
    // (a client may move its window right after mapping it); false when it
    // has not settled after timeout_ms
    bool settled_frame(Window w, int settle_ms, int timeout_ms, Frame *frame);
    // the client asked for its place (USPosition or PPosition in
    // WM_NORMAL_HINTS), which a window manager keeps; without it, the
    // window manager chooses one, often the middle of the screen
    bool position_requested(Window w);
    // screen coordinates of about the middle of the area around the first 9x9
    // patch of colour rgb (0xRRGGBB) inside the window
    bool find_colour(Window w, uint32_t rgb, int *x, int *y);
    // find_colour until it succeeds or timeout_ms pass: a client's paint
    // reaches the server's framebuffer some time after the client drew it
    bool wait_colour(Window w, uint32_t rgb, int timeout_ms, int *x, int *y);
    // a WM_DELETE_WINDOW message: the close button of a window manager
    void close_window(Window w);

private:
    std::unique_ptr<Process> xvfb_;
    Display *dpy_ = nullptr;
    std::string display_;
    std::string error_;
};

} // namespace vboard
