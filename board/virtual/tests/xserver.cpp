#include "xserver.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

namespace vboard {

namespace {

// Tries WM_NAME first and _NET_WM_NAME only when that is missing or empty. Each value is copied
// before XFree releases it.
std::string window_title(Display *dpy, Window w) {
    std::string title;
    char *name = nullptr;
    if (XFetchName(dpy, w, &name) && name) {
        title = name;
        XFree(name);
    }
    if (!title.empty())
        return title;
    XTextProperty prop;
    if (XGetTextProperty(dpy, w, &prop, XInternAtom(dpy, "_NET_WM_NAME", False)) && prop.value) {
        title.assign(reinterpret_cast<const char *>(prop.value), prop.nitems);
        XFree(prop.value);
    }
    return title;
}

} // namespace

XServer::XServer(const std::string &screen) {
    xvfb_ = std::make_unique<Process>(std::vector<std::string>{"/usr/bin/Xvfb", "-displayfd", "1",
                                                               "-screen", "0", screen + "x24",
                                                               "-nolisten", "tcp", "-noreset"});
    auto line = xvfb_->wait_line(
        [](const std::string &l) {
            return !l.empty() && l.find_first_not_of("0123456789") == std::string::npos;
        },
        15000);
    if (!line) {
        error_ = "Xvfb did not start: " + xvfb_->output();
        return;
    }
    display_ = ":" + *line;
    dpy_ = XOpenDisplay(display_.c_str());
    if (!dpy_)
        error_ = "cannot open display " + display_;
}

XServer::~XServer() {
    // The connection closes while the server still runs: Xlib ends the whole process on a lost
    // connection.
    if (dpy_)
        XCloseDisplay(dpy_);
    xvfb_->signal(SIGTERM);
    if (xvfb_->wait_exit(5000) < 0)
        xvfb_->signal(SIGKILL);
}

Window XServer::find_window(const std::string &title, int timeout_ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    // The test comes after the body, so even a timeout of 0 looks once.
    do {
        Window root_ret, parent;
        Window *children = nullptr;
        unsigned int n = 0;
        Window found = 0;
        if (XQueryTree(dpy_, DefaultRootWindow(dpy_), &root_ret, &parent, &children, &n)) {
            for (unsigned int i = 0; i < n && !found; i++) {
                XWindowAttributes a;
                if (XGetWindowAttributes(dpy_, children[i], &a) && a.map_state == IsViewable &&
                    window_title(dpy_, children[i]) == title)
                    found = children[i];
            }
            if (children)
                XFree(children);
        }
        if (found)
            return found;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < end);
    return 0;
}

bool XServer::origin(Window w, int *x, int *y) {
    Window child;
    return XTranslateCoordinates(dpy_, w, DefaultRootWindow(dpy_), 0, 0, x, y, &child);
}

bool XServer::settled_frame(Window w, int settle_ms, int timeout_ms, Frame *frame) {
    const auto read = [&](Frame *f) {
        Window root;
        int x, y;
        unsigned width, height, border, depth;
        if (!XGetGeometry(dpy_, w, &root, &x, &y, &width, &height, &border, &depth) ||
            !origin(w, &f->x, &f->y))
            return false;
        f->x -= int(border);
        f->y -= int(border);
        f->width = int(width + 2 * border);
        f->height = int(height + 2 * border);
        return true;
    };
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    Frame last;
    if (!read(&last))
        return false;
    auto since = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        Frame now;
        if (!read(&now))
            return false;
        if (now.x != last.x || now.y != last.y || now.width != last.width ||
            now.height != last.height) {
            last = now;
            since = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - since >=
                   std::chrono::milliseconds(settle_ms)) {
            *frame = now;
            return true;
        }
    }
    return false;
}

bool XServer::position_requested(Window w) {
    XSizeHints hints = {};
    long supplied = 0;
    return XGetWMNormalHints(dpy_, w, &hints, &supplied) &&
           (hints.flags & (USPosition | PPosition)) != 0;
}

bool XServer::wait_colour(Window w, uint32_t rgb, int timeout_ms, int *x, int *y) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!find_colour(w, rgb, x, y)) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Takes a snapshot of the window and scans it row by row for a pixel whose whole 9x9 neighbourhood
// has the colour, which passes over thin edges and text.
bool XServer::find_colour(Window w, uint32_t rgb, int *x, int *y) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(dpy_, w, &a))
        return false;
    XImage *img =
        XGetImage(dpy_, w, 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap);
    if (!img)
        return false;
    const auto at = [&](int px, int py) { return uint32_t(XGetPixel(img, px, py)) & 0xffffff; };
    bool found = false;
    constexpr int k = 4; // the patch is 2k + 1 square
    // Starting and ending k pixels inside the edge keeps the patch test within the image.
    for (int py = k; py < a.height - k && !found; py++)
        for (int px = k; px < a.width - k && !found; px++) {
            if (at(px, py) != rgb)
                continue;
            bool all = true;
            for (int dy = -k; dy <= k && all; dy++)
                for (int dx = -k; dx <= k && all; dx++)
                    all = at(px + dx, py + dy) == rgb;
            if (all) {
                // the middle of the patch's row and column runs
                int right = px, bottom = py;
                while (right + 1 < a.width && at(right + 1, py) == rgb)
                    right++;
                while (bottom + 1 < a.height && at(px, bottom + 1) == rgb)
                    bottom++;
                int ox, oy;
                // The runs start at the patch's left and top edges. A run from 10 to 30 has its
                // first centre at 14, and (14 - 4 + 30) / 2 gives 20.
                found = origin(w, &ox, &oy);
                *x = ox + (px - k + right) / 2;
                *y = oy + (py - k + bottom) / 2;
            }
        }
    XDestroyImage(img);
    return found;
}

void XServer::close_window(Window w) {
    XEvent ev = {};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = XInternAtom(dpy_, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = long(XInternAtom(dpy_, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(dpy_, w, False, NoEventMask, &ev);
    // No reply is awaited, so the request must be pushed out of Xlib's buffer here.
    XFlush(dpy_);
}

} // namespace vboard
