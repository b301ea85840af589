#include "server.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QMetaObject>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

#include "board.h"
#include "boardview.h"
#include "devfs.h"
#include "report.h"

namespace {

// Every way of stopping ends here, once: the supervisor unmounts, which ends
// the FUSE loop, and the front (view or terminal wait) returns.
class Stopper {
public:
    explicit Stopper(int to_supervisor) : fd_(to_supervisor) {}

    void request() {
        std::function<void()> quit;
        {
            std::lock_guard<std::mutex> l(mu_);
            if (stopping_)
                return;
            stopping_ = true;
            quit = quit_front_;
        }
        if (fd_ >= 0 && ::write(fd_, "u", 1) != 1)
            fd_ = -1; // no supervisor left to unmount
        cv_.notify_all();
        if (quit)
            quit();
    }

    // false when a stop came first
    bool set_front(std::function<void()> quit) {
        std::lock_guard<std::mutex> l(mu_);
        quit_front_ = std::move(quit);
        return !stopping_;
    }

    void wait() {
        std::unique_lock<std::mutex> l(mu_);
        cv_.wait(l, [this] { return stopping_; });
    }

    bool supervised() const { return fd_ >= 0; }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool stopping_ = false;
    std::function<void()> quit_front_;
    int fd_;
};

void on_kick(int) {}

std::string hex_wave(const LedPeriod &p) {
    std::ostringstream os;
    os << "wave " << p.first_jiffy << std::hex;
    for (uint32_t w : p.wave)
        os << " " << w;
    return os.str();
}

// What each completed period shows: trace lines, and colour lines on the
// terminal when there is no view.
class PeriodReport {
public:
    PeriodReport(Reporter &report, bool terminal) : report_(report), terminal_(terminal) {}

    void operator()(const LedPeriod &p) {
        if (!have_ || !p.same_light(last_)) {
            report_.trace(p.end_ns, hex_wave(p));
        }
        const std::string code = p.code();
        if (!have_ || code != last_.code()) {
            report_.trace(p.end_ns, "colour " + code + " " + std::to_string(p.first_jiffy));
            if (terminal_)
                report_.say("LED " + code + ": " + p.describe());
        }
        last_ = p;
        have_ = true;
    }

private:
    Reporter &report_;
    const bool terminal_;
    LedPeriod last_;
    bool have_ = false;
};

using ShowFn = std::function<void(const LedPeriod &)>;

int run_view(const ServerConfig &c, Reporter &report, Stopper &stopper,
             const std::function<void(ShowFn)> &set_show) {
    int argc = 1;
    char *argv[] = {const_cast<char *>(c.argv0), nullptr};
    QApplication app(argc, argv);
    BoardView view(QString::fromStdString(c.path));
    QObject::connect(&view, &BoardView::ledShown, [&report](const QString &code) {
        report.trace(Board::now_ns(), "shown " + code.toStdString());
    });
    // the clock thread hands each period over to the GUI thread
    set_show([&view](const LedPeriod &p) {
        QMetaObject::invokeMethod(
            &view, [&view, p] { view.showPeriod(p); }, Qt::QueuedConnection);
    });
    view.show();
    int ret = 0;
    if (stopper.set_front([&app] {
            QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
        }))
        ret = app.exec();
    stopper.set_front(nullptr);
    set_show(nullptr);
    return ret;
}

} // namespace

int serve(const ServerConfig &c, Reporter &report) {
    Stopper stopper(c.to_supervisor);

    // Only the signal thread takes INT, TERM and HUP; SIGUSR1 wakes the FUSE
    // thread out of its read when the loop must end with the file held open.
    sigset_t stops;
    sigemptyset(&stops);
    for (int s : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&stops, s);
    pthread_sigmask(SIG_SETMASK, &stops, nullptr);
    struct sigaction kick = {};
    kick.sa_handler = on_kick;
    sigaction(SIGUSR1, &kick, nullptr);
    signal(SIGPIPE, SIG_IGN);

    std::mutex show_mu;
    ShowFn show;
    PeriodReport period_report(report, !c.view);
    Board board(
        [&](const LedPeriod &p) {
            period_report(p);
            std::lock_guard<std::mutex> l(show_mu);
            if (show)
                show(p);
        },
        [&report](int, const char *text) {
            std::string line = text;
            while (!line.empty() && line.back() == '\n')
                line.pop_back();
            report.say("kernel: " + line);
        });

    const int ret = board.load();
    if (ret != 0) {
        report.warn("the tessivo module did not load: error " + std::to_string(ret));
        stopper.request();
        return 1;
    }
    c.devfs->board = &board;
    if (report.tracing())
        c.devfs->on_write = [&report](long long off, size_t size) {
            report.trace(Board::now_ns(),
                         "write " + std::to_string(off) + " " + std::to_string(size));
        };
    board.start_clock();

    std::mutex loop_mu;
    std::condition_variable loop_cv;
    bool loop_done = false;
    std::thread loop([&] {
        fuse_session_loop(c.session);
        {
            std::lock_guard<std::mutex> l(loop_mu);
            loop_done = true;
        }
        loop_cv.notify_all();
        stopper.request(); // unmounted from outside, too
    });

    std::atomic<bool> serving{true};
    std::thread signal_thread([&] {
        int sig;
        while (sigwait(&stops, &sig) == 0 && serving)
            stopper.request();
    });

    report.say("Serving " + c.path + " with the tessivo driver's own code (HZ " +
               std::to_string(Board::hz()) + "); stop with Ctrl-C" +
               (c.view ? " or by closing the LED view" : ""));

    int front = 0;
    if (c.view)
        front = run_view(c, report, stopper, [&](ShowFn fn) {
            std::lock_guard<std::mutex> l(show_mu);
            show = std::move(fn);
        });
    else
        stopper.wait();
    stopper.request();

    // The unmount ends the loop; a client still holding the file keeps a
    // lazily unmounted file system alive, so end it from here after a while.
    {
        std::unique_lock<std::mutex> l(loop_mu);
        if (!loop_cv.wait_for(l, std::chrono::milliseconds(stopper.supervised() ? 1000 : 0),
                              [&] { return loop_done; })) {
            fuse_session_exit(c.session);
            while (!loop_cv.wait_for(l, std::chrono::milliseconds(20), [&] { return loop_done; }))
                pthread_kill(loop.native_handle(), SIGUSR1);
        }
    }
    loop.join();

    board.stop_clock();
    const int unload = board.unload();
    if (unload != 0)
        report.warn("the tessivo module did not unload: error " + std::to_string(unload));
    report.say("Stopped: " + c.path + " is no longer served");

    // a signal still to come stays pending until the exit
    serving = false;
    pthread_kill(signal_thread.native_handle(), SIGTERM);
    signal_thread.join();
    return front != 0 || unload != 0 ? 1 : 0;
}
