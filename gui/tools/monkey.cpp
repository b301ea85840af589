// A monkey for the shipped picker: tessivo_gui on its own Xvfb, worked by
// seeded random X events (clicks in and between the cells, on the demo
// button, radios and speeds, drags, resizes, key presses), with every write
// it makes to its device file checked, then Escape.
//
//   tessivo_monkey [--events N] [--seed S] [--missing] [--pause-ms MS] [--verbose] PICKER
//
// --missing takes the device file away about half of the time: error boxes
// must then appear, and never two at once; without it no box may appear.
// The picker must never end before the final Escape, boxes open or not.
// The seed is printed; --seed replays the same events; --verbose lists them.
// It ends with its summary line for the reliability figures (figure.h).
//
// The picker writes the fixed path /dev/tessivo, so the run happens in a
// private mount namespace whose /dev is a tmpfs holding a plain file of ours
// there. Needs root for that; exits 77 (skipped) where it is not allowed.
//
// Not sent: Escape and Ctrl+Q (they end the run), Space (it would press a
// focused Quit), Tab and the arrows (they move the focus, in an error box to
// Cancel, which then takes Return), Return and Enter except to answer a box
// with its default OK, and letters that could be a button's mnemonic.
// Clicks never land on Quit, nor on a box.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "figure.h"

namespace {

constexpr const char kTitle[] = "Tessivo colour picker";
constexpr const char kDevice[] = "/dev/tessivo";
constexpr int kButtonStrip = 36; // the Demo Mode and Quit buttons, at the bottom

std::string read_text(const std::string &path);
// the picker's output, shown with a failure
std::string picker_log;

[[noreturn]] void die(const std::string &message) {
    std::fprintf(stderr, "FAIL: %s\n", message.c_str());
    if (!picker_log.empty())
        std::fprintf(stderr, "picker output:\n%s", read_text(picker_log).c_str());
    std::fflush(nullptr);
    // The children die with their process group's leader gone: see Child.
    std::_Exit(1);
}

void sleep_ms(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A child process, killed when this object goes.
class Child {
public:
    Child(const std::vector<std::string> &argv, int out_fd) {
        pid_ = ::fork();
        if (pid_ < 0)
            die(std::string("fork: ") + std::strerror(errno));
        if (pid_ == 0) {
            // Ends with the monkey, whichever way the monkey ends.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (out_fd >= 0) {
                ::dup2(out_fd, 1);
                ::dup2(out_fd, 2);
            }
            std::vector<char *> args;
            for (const std::string &a : argv)
                args.push_back(const_cast<char *>(a.c_str()));
            args.push_back(nullptr);
            ::execv(args[0], args.data());
            std::fprintf(stderr, "cannot run %s: %s\n", args[0], std::strerror(errno));
            std::_Exit(127);
        }
    }
    ~Child() {
        if (pid_ > 0 && status_ < 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    // the wait status once it has ended, else -1
    int poll() {
        if (status_ < 0) {
            int status;
            if (::waitpid(pid_, &status, WNOHANG) == pid_)
                status_ = status;
        }
        return status_;
    }
    int wait(int timeout_ms) {
        const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
        while (poll() < 0 && Clock::now() < end)
            sleep_ms(10);
        return status_;
    }

private:
    pid_t pid_ = -1;
    int status_ = -1;
};

std::string describe(int status) {
    if (WIFEXITED(status))
        return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return std::string("killed by signal ") + strsignal(WTERMSIG(status));
    return "wait status " + std::to_string(status);
}

std::string read_text(const std::string &path) {
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, size_t(n));
    ::close(fd);
    return text;
}

// /dev in this process and its children: a tmpfs with the few real nodes a
// program needs and nothing else, so the picker's colours reach our file.
void private_dev(const std::string &staging) {
    if (::unshare(CLONE_NEWNS) != 0) {
        std::printf("SKIP: no private mount namespace here (%s; needs root)\n",
                    std::strerror(errno));
        std::exit(77);
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        die(std::string("making mounts private: ") + std::strerror(errno));
    if (::mount("tessivo-dev", staging.c_str(), "tmpfs", 0, "mode=755") != 0)
        die(std::string("tmpfs: ") + std::strerror(errno));
    for (const char *node : {"null", "zero", "full", "random", "urandom", "tty"}) {
        const std::string target = staging + "/" + node;
        const int fd = ::open(target.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        if (fd >= 0)
            ::close(fd);
        if (::mount((std::string("/dev/") + node).c_str(), target.c_str(), nullptr, MS_BIND,
                    nullptr) != 0)
            die("binding /dev/" + std::string(node) + ": " + std::strerror(errno));
    }
    for (const char *dir : {"shm", "pts"}) {
        const std::string target = staging + "/" + dir;
        ::mkdir(target.c_str(), 0755);
        if (::mount((std::string("/dev/") + dir).c_str(), target.c_str(), nullptr, MS_BIND | MS_REC,
                    nullptr) != 0)
            die("binding /dev/" + std::string(dir) + ": " + std::strerror(errno));
    }
    // Moved as a whole, so no path to the real /dev is left lying about.
    if (::mount(staging.c_str(), "/dev", nullptr, MS_MOVE, nullptr) != 0)
        die(std::string("moving the tmpfs onto /dev: ") + std::strerror(errno));
}

void create_device() {
    const int fd = ::open(kDevice, O_CREAT | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0)
        die(std::string("creating ") + kDevice + ": " + std::strerror(errno));
    ::close(fd);
}

// Every change of the device file is read as it happens and the file
// emptied again, so each check sees what the picker's latest write left.
class DeviceWatch {
public:
    DeviceWatch() {
        fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd_ < 0 || ::inotify_add_watch(fd_, "/dev", IN_MODIFY | IN_CLOSE_WRITE) < 0)
            die(std::string("inotify: ") + std::strerror(errno));
    }
    ~DeviceWatch() { ::close(fd_); }

    // Checks what was written since the last call; false and *bad set when
    // the file holds anything but one code and a line feed.
    bool check(std::string *bad) {
        alignas(inotify_event) char buffer[4096];
        bool changed = false;
        while (::read(fd_, buffer, sizeof buffer) > 0)
            changed = true;
        if (!changed)
            return true;
        const std::string text = read_text(kDevice);
        if (text.empty())
            return true;
        // emptied, so that the next check sees only the next write
        if (::truncate(kDevice, 0) != 0)
            die(std::string("emptying ") + kDevice + ": " + std::strerror(errno));
        ++writes;
        if (!valid(text)) {
            *bad = text;
            return false;
        }
        return true;
    }

    long writes = 0;

private:
    static bool valid(const std::string &text) {
        return text.size() == 4 && text[3] == '\n' &&
               std::all_of(text.begin(), text.begin() + 3,
                           [](char c) { return c >= '0' && c <= '2'; });
    }

    int fd_ = -1;
};

std::string window_title(Display *dpy, Window w) {
    char *name = nullptr;
    std::string title;
    if (XFetchName(dpy, w, &name) && name) {
        title = name;
        XFree(name);
    }
    return title;
}

struct Rect {
    Window id = 0;
    int x = 0, y = 0, w = 0, h = 0;
    bool contains(int px, int py) const { return px >= x && px < x + w && py >= y && py < y + h; }
};

// The picker's viewable top-level windows: its main window and its boxes.
struct Screen {
    bool main_up = false;
    Rect main;
    std::vector<Rect> boxes;
};

// Calls visit(rect) for each viewable top-level window but popups (menus and
// tooltips bypass the window manager), bottom to top, while it returns true.
template <typename Visit> void each_top_level(Display *dpy, Visit visit) {
    Window root, parent, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &n))
        return;
    for (unsigned int i = 0; i < n; i++) {
        XWindowAttributes a;
        if (!XGetWindowAttributes(dpy, children[i], &a) || a.map_state != IsViewable ||
            a.override_redirect)
            continue;
        if (!visit(Rect{children[i], a.x, a.y, a.width, a.height}))
            break;
    }
    if (children)
        XFree(children);
}

Screen look(Display *dpy, Window main) {
    Screen s;
    each_top_level(dpy, [&](const Rect &r) {
        if (r.id == main) {
            s.main_up = true;
            s.main = r;
        } else if (window_title(dpy, r.id) == kTitle) {
            s.boxes.push_back(r);
        }
        return true;
    });
    return s;
}

Window find_main(Display *dpy, int timeout_ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (Clock::now() < end) {
        Window found = 0;
        each_top_level(dpy, [&](const Rect &r) {
            if (window_title(dpy, r.id) == kTitle)
                found = r.id;
            return !found;
        });
        if (found)
            return found;
        sleep_ms(20);
    }
    return 0;
}

struct Options {
    long events = 10000;
    unsigned long long seed = 0;
    bool seeded = false;
    bool missing = false;
    int pause_ms = 2;
    bool verbose = false;
    std::string picker;
};

[[noreturn]] void usage() {
    std::fprintf(stderr, "usage: tessivo_monkey [--events N] [--seed S] [--missing] "
                         "[--pause-ms MS] [--verbose] PICKER\n");
    std::exit(2);
}

Options parse(int argc, char **argv) {
    Options o;
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        const auto number = [&]() -> unsigned long long {
            if (i + 1 >= argc)
                usage();
            char *end = nullptr;
            errno = 0;
            const unsigned long long v = std::strtoull(argv[++i], &end, 10);
            if (errno || *end || end == argv[i])
                usage();
            return v;
        };
        if (a == "--events")
            o.events = long(std::min<unsigned long long>(number(), 100000000));
        else if (a == "--seed")
            o.seed = number(), o.seeded = true;
        else if (a == "--pause-ms")
            o.pause_ms = int(std::min<unsigned long long>(number(), 1000));
        else if (a == "--verbose")
            o.verbose = true;
        else if (a == "--missing")
            o.missing = true;
        else if (!a.empty() && a[0] != '-' && o.picker.empty())
            o.picker = a;
        else
            usage();
    }
    if (o.picker.empty())
        usage();
    return o;
}

// Centres of the demo panel's radio buttons, from the window's top left:
// the panel places them at fixed points whatever the window's size.
// clang-format off
constexpr int kRadios[][2] = {
    {26, 45},  {26, 77},  {26, 109},  // Slow, Moderate, Fast
    {130, 45}, {130, 77}, {130, 109}, // 27, 8, CPU
    {192, 45}, {192, 77}, {192, 109}, // High, Mid, Low
    {256, 45}, {256, 77},             // Peak wave, R/B
};
// clang-format on

// The picker and its main window.
class Picker {
public:
    Picker(Display *dpy, const std::string &path, int log)
        : child_(std::vector<std::string>{path}, log), main_(find_main(dpy, 20000)) {
        if (!main_)
            die("no window titled \"" + std::string(kTitle) + "\": " + read_text(picker_log));
    }
    Child &child() { return child_; }
    Window main() const { return main_; }

private:
    Child child_;
    Window main_;
};

class Monkey {
public:
    Monkey(Display *dpy, Picker &picker, const Options &o, DeviceWatch &watch)
        : dpy_(dpy), picker_(picker), main_(picker.main()), o_(o), watch_(watch), rng_(o.seed) {}

    // Any end of the picker is a fault, also one while a box is open: with
    // the device file away and the demo running, failures under a box are
    // bound to happen.
    void run() {
        for (long i = 0; i < o_.events; i++) {
            event_ = i;
            step();
            XSync(dpy_, False);
            std::string bad;
            if (!watch_.check(&bad))
                die("event " + std::to_string(i) + ": the device file holds \"" + bad +
                    "\", not one code and a line feed");
            const bool up = look(dpy_, main_).main_up;
            const int status = picker_.child().wait(up ? 0 : 2000);
            if (status >= 0)
                die("event " + std::to_string(i) + ": the picker ended: " + describe(status));
            if (!up)
                die("event " + std::to_string(i) + ": the main window is gone");
            if (o_.pause_ms)
                sleep_ms(o_.pause_ms);
        }
    }

    // Answers what box is left, brings the file back, then Escape. Again
    // while it runs: a box may have been on its way when Escape went.
    void finish() {
        Child &picker = picker_.child();
        if (o_.missing && !device_up_) {
            create_device();
            device_up_ = true;
        }
        int status = -1;
        for (int tries = 0; tries < 50 && status < 0; tries++) {
            XGrabServer(dpy_);
            const Screen s = look(dpy_, main_);
            if (s.boxes.empty()) {
                focus(main_);
                point(s.main.x + s.main.w / 2, s.main.y + 10);
                key(XK_Escape, 0);
                ++escapes;
            } else {
                answer(s.boxes.front());
            }
            XUngrabServer(dpy_);
            XSync(dpy_, False);
            status = picker.wait(200);
        }
        if (status < 0)
            die("Escape did not end the picker");
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            die("after Escape the picker ended with " + describe(status));
        std::string bad;
        if (!watch_.check(&bad))
            die("the device file holds \"" + bad + "\" at the end");
    }

    long escapes = 0;
    long clicks = 0, keys = 0, resizes = 0, answers = 0, box_events = 0, demo_clicks = 0,
         radio_clicks = 0, removals = 0, missing_events = 0;

private:
    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    bool chance(double p) { return std::bernoulli_distribution(p)(rng_); }

    void note(const char *what, long a = 0, long b = 0, long c = 0) {
        if (o_.verbose)
            std::printf("%ld %s %ld %ld %ld\n", event_, what, a, b, c);
    }
    void point(int x, int y) { XTestFakeMotionEvent(dpy_, DefaultScreen(dpy_), x, y, 0); }
    void button(unsigned int b, bool down) { XTestFakeButtonEvent(dpy_, b, down, 0); }
    void key(KeySym sym, KeySym modifier) {
        const KeyCode code = XKeysymToKeycode(dpy_, sym);
        const KeyCode mod = modifier ? XKeysymToKeycode(dpy_, modifier) : 0;
        if (!code)
            return;
        if (mod)
            XTestFakeKeyEvent(dpy_, mod, True, 0);
        XTestFakeKeyEvent(dpy_, code, True, 0);
        XTestFakeKeyEvent(dpy_, code, False, 0);
        if (mod)
            XTestFakeKeyEvent(dpy_, mod, False, 0);
    }
    // There is no window manager: the monkey gives the keyboard focus as
    // one would, to a box when it opens and back to the main window.
    void focus(Window w) { XSetInputFocus(dpy_, w, RevertToParent, CurrentTime); }
    // Return in the box: its default button is OK.
    void answer(const Rect &box) {
        focus(box.id);
        note("answer", box.x, box.y);
        point(box.x + box.w / 2, box.y + box.h / 2);
        key(XK_Return, 0);
        ++answers;
    }

    static bool on_quit(const Rect &m, int x, int y) {
        return x >= m.x + m.w / 2 - 12 && x < m.x + m.w + 12 && y >= m.y + m.h - kButtonStrip - 4 &&
               y < m.y + m.h + 12;
    }

    // A point on a target, in screen coordinates.
    void target(const Rect &m, int *x, int *y) {
        const int grid_h = std::max(m.h - kButtonStrip, 1);
        switch (pick(0, 9)) {
        case 0:
        case 1: // anywhere, the margins and a little beyond the window too
            *x = m.x + pick(-8, m.w + 8);
            *y = m.y + pick(-8, m.h + 8);
            return;
        case 2:
        case 3:
        case 4: { // in a cell or in the gap after it
            const int col = pick(0, 8), row = pick(0, 2);
            const int cell_w = std::max((m.w - 4 - 8 * 4) / 9, 1);
            const int cell_h = std::max((grid_h - 4 - 2 * 4) / 3, 1);
            *x = m.x + 2 + col * (cell_w + 4) + pick(0, cell_w + 3);
            *y = m.y + 2 + row * (cell_h + 4) + pick(0, cell_h + 3);
            return;
        }
        case 5:
        case 6: // Demo Mode / Normal Mode
            ++demo_clicks;
            *x = m.x + pick(2, m.w / 2 - 14);
            *y = m.y + m.h - kButtonStrip + pick(2, kButtonStrip - 3);
            return;
        default: { // a radio of the demo panel, on its button or its caption
            const auto &r = kRadios[pick(0, int(std::size(kRadios)) - 1)];
            ++radio_clicks;
            *x = m.x + r[0] + pick(-5, 20);
            *y = m.y + r[1] + pick(-5, 5);
            return;
        }
        }
    }

    void click(const Screen &s) {
        int x, y;
        target(s.main, &x, &y);
        const auto blocked = [&](int px, int py) {
            // The picker lays its widgets out anew some time after a
            // resize: until then Quit may still be where it was.
            for (const auto &[when, m] : geometries_)
                if (on_quit(m, px, py))
                    return true;
            for (const Rect &b : s.boxes)
                if (b.contains(px, py))
                    return true;
            return false;
        };
        if (blocked(x, y))
            return;
        const int r = pick(0, 19);
        const unsigned int b = r == 0 ? 3 : r == 1 ? 2 : 1;
        note("click", x, y, b);
        point(x, y);
        button(b, true);
        if (chance(0.1)) { // a drag, ending anywhere but on Quit
            int x2, y2;
            target(s.main, &x2, &y2);
            if (!blocked(x2, y2)) {
                note("drag", x2, y2);
                point(x2, y2);
            }
        }
        button(b, false);
        if (chance(0.05)) { // a double click
            button(b, true);
            button(b, false);
        }
        ++clicks;
    }

    void press_key() {
        static const KeySym kKeys[] = {XK_a,  XK_d,   XK_m,         XK_q,      XK_x,      XK_0,
                                       XK_1,  XK_2,   XK_Home,      XK_End,    XK_Prior,  XK_Next,
                                       XK_F1, XK_F10, XK_BackSpace, XK_Delete, XK_Insert, XK_Menu};
        static const KeySym kModifiers[] = {0, 0, 0, XK_Shift_L, XK_Control_L, XK_Alt_L};
        const KeySym k = kKeys[pick(0, int(std::size(kKeys)) - 1)];
        KeySym m = kModifiers[pick(0, int(std::size(kModifiers)) - 1)];
        if (k == XK_q && m == XK_Control_L)
            m = 0; // Ctrl+Q would end the run
        note("key", long(k), long(m));
        key(k, m);
        ++keys;
    }

    void resize() {
        const int w = pick(260, 900), h = pick(100, 700);
        note("resize", w, h);
        XResizeWindow(dpy_, main_, unsigned(w), unsigned(h));
        ++resizes;
    }

    // The picker can lag behind by several resizes under load: the last
    // three geometries count, and any other seen in the last five seconds.
    void remember(const Rect &m) {
        const auto now = Clock::now();
        const auto same = [&](const auto &g) {
            return g.second.x == m.x && g.second.y == m.y && g.second.w == m.w && g.second.h == m.h;
        };
        if (geometries_.empty() || !same(geometries_.back()))
            note("window", m.w, m.h);
        geometries_.erase(std::remove_if(geometries_.begin(), geometries_.end(), same),
                          geometries_.end());
        geometries_.emplace_back(now, m);
        while (geometries_.size() > 3 && now - geometries_.front().first > std::chrono::seconds(5))
            geometries_.erase(geometries_.begin());
    }

    // One event, decided and sent with the server grabbed, so no box can
    // map between the look and the event.
    void step() {
        if (o_.missing && chance(0.05)) {
            note(device_up_ ? "remove" : "restore");
            if (device_up_) {
                ::unlink(kDevice);
                ++removals;
            } else {
                create_device();
            }
            device_up_ = !device_up_;
        }
        if (!device_up_)
            ++missing_events;

        XGrabServer(dpy_);
        const Screen s = look(dpy_, main_);
        if (!s.main_up) {
            XUngrabServer(dpy_);
            return; // the picker has ended: run() tells how
        }
        remember(s.main);
        if (s.boxes.size() > 1)
            die(std::to_string(s.boxes.size()) + " error boxes at once");
        if (!s.boxes.empty()) {
            ++box_events;
            if (++box_open_for_ > 500)
                die("an error box does not close on Return");
            if (!o_.missing)
                die("an error box, with the device file always there");
            // The demo timer keeps running under a box: let it, for a few
            // events. Then one Return, and nothing else until the box goes.
            // (Again after a while: a Return that came before the box was
            // ready to take keys is lost.)
            if ((s.boxes.front().id != answered_ || event_ - answered_at_ > 100) && chance(0.3)) {
                answered_ = s.boxes.front().id;
                answered_at_ = event_;
                answer(s.boxes.front());
            }
        } else {
            if (box_open_for_) {
                focus(main_);
                box_open_for_ = 0;
            }
            const int r = pick(0, 99);
            if (r < 70)
                click(s);
            else if (r < 97)
                press_key();
            else
                resize();
        }
        XUngrabServer(dpy_);
        XSync(dpy_, False);
    }

    Display *dpy_;
    Picker &picker_;
    Window main_;
    const Options &o_;
    DeviceWatch &watch_;
    std::mt19937_64 rng_;
    bool device_up_ = true;
    long event_ = 0;
    long box_open_for_ = 0; // events seen with a box open, in a row
    Window answered_ = 0;   // the box last given its Return
    long answered_at_ = 0;  // and the event that gave it
    // the main window's last few geometries, and when each was last seen
    std::vector<std::pair<Clock::time_point, Rect>> geometries_;
};

} // namespace

int main(int argc, char **argv) {
    Options o = parse(argc, argv);
    if (!o.seeded)
        o.seed = (static_cast<unsigned long long>(std::random_device()()) << 32) ^
                 static_cast<unsigned long long>(std::random_device()());
    std::printf("seed %llu (replay: --seed %llu --events %ld%s)\n", o.seed, o.seed, o.events,
                o.missing ? " --missing" : "");
    std::fflush(stdout);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const auto start = Clock::now();

    char dir[] = "/tmp/tessivo-monkey.XXXXXX";
    if (!::mkdtemp(dir))
        die(std::string("mkdtemp: ") + std::strerror(errno));
    const std::string tmp = dir;

    // Xvfb picks a free display and writes its number to the pipe.
    int display_pipe[2];
    if (::pipe2(display_pipe, O_CLOEXEC) != 0)
        die("pipe");
    const int xlog = ::open((tmp + "/xvfb.log").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    ::fcntl(display_pipe[1], F_SETFD, 0);
    Child xvfb({"/usr/bin/Xvfb", "-displayfd", std::to_string(display_pipe[1]), "-screen", "0",
                "1280x1024x24", "-nolisten", "tcp", "-noreset"},
               xlog);
    ::close(display_pipe[1]);
    std::string number;
    char c;
    while (::read(display_pipe[0], &c, 1) == 1 && c != '\n')
        number += c;
    ::close(display_pipe[0]);
    if (number.empty())
        die("Xvfb did not start: " + read_text(tmp + "/xvfb.log"));
    const std::string display = ":" + number;

    const std::string staging = tmp + "/dev";
    ::mkdir(staging.c_str(), 0755);
    private_dev(staging);
    create_device();
    DeviceWatch watch;

    Display *dpy = XOpenDisplay(display.c_str());
    if (!dpy)
        die("cannot open display " + display);
    // A box can go between listing the windows and asking about one.
    XSetErrorHandler([](Display *, XErrorEvent *e) {
        if (e->error_code != BadWindow && e->error_code != BadDrawable)
            die("X error " + std::to_string(int(e->error_code)));
        return 0;
    });
    int event_base, error_base, major, minor;
    if (!XTestQueryExtension(dpy, &event_base, &error_base, &major, &minor))
        die("the X server has no XTEST");

    ::setenv("DISPLAY", display.c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::unsetenv("WAYLAND_DISPLAY");
    const std::string app_log_path = tmp + "/picker.log";
    picker_log = app_log_path;
    const int app_log = ::open(app_log_path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    int status = 0;
    {
        Picker picker(dpy, o.picker, app_log);
        Monkey monkey(dpy, picker, o, watch);
        monkey.run();
        monkey.finish();
        std::printf("PASS: %ld events in %.1f s (%ld clicks, %ld on Demo Mode, %ld on radios; "
                    "%ld keys; %ld resizes), %ld writes checked",
                    o.events, seconds_since(start), monkey.clicks, monkey.demo_clicks,
                    monkey.radio_clicks, monkey.keys, monkey.resizes, watch.writes);
        if (o.missing)
            std::printf("; device file gone %ld times, for %ld events; error boxes seen for %ld "
                        "events, answered %ld times",
                        monkey.removals, monkey.missing_events, monkey.box_events, monkey.answers);
        std::printf("; Escape ended it with status 0 (Escapes sent: %ld)\n", monkey.escapes);
        if (o.missing && monkey.box_events == 0) {
            std::printf("FAIL: no error box while the device file was gone\n");
            status = 1;
        }
        tessivo_figure::Extra figures = {{"seed", std::to_string(o.seed)},
                                         {"writes", std::to_string(watch.writes)}};
        if (o.missing)
            figures.insert(figures.end(), {{"gone", std::to_string(monkey.removals)},
                                           {"box_events", std::to_string(monkey.box_events)}});
        tessivo_figure::print(o.missing ? "monkey-missing" : "monkey", o.events, status == 0,
                              seconds_since(start), figures);
    }
    XCloseDisplay(dpy);
    ::close(app_log);
    ::close(xlog);
    ::unlink(app_log_path.c_str());
    ::unlink((tmp + "/xvfb.log").c_str());
    ::rmdir(staging.c_str());
    ::rmdir(tmp.c_str());
    return status;
}
