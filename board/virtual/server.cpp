#include "server.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QMetaObject>
#include <QtGlobal>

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
// the FUSE loop, and the view (or the wait on the terminal) returns.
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
            quit = quit_view_;
        }
        if (fd_ >= 0 && ::write(fd_, "u", 1) != 1)
            fd_ = -1; // no supervisor left to unmount
        cv_.notify_all();
        if (quit)
            quit();
    }

    // how a stop ends the view; false when a stop came first
    bool set_view_quit(std::function<void()> quit) {
        std::lock_guard<std::mutex> l(mu_);
        quit_view_ = std::move(quit);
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
    std::function<void()> quit_view_;
    int fd_;
};

// Does nothing: its delivery only breaks the FUSE thread out of its read.
void interrupt_only(int) {}

// INT, TERM and HUP reach this thread only, and each asks for a stop.  Made
// before any other thread, which all inherit the mask.
class SignalWatcher {
public:
    explicit SignalWatcher(Stopper &stopper) {
        sigemptyset(&stops_);
        for (int s : {SIGINT, SIGTERM, SIGHUP})
            sigaddset(&stops_, s);
        pthread_sigmask(SIG_SETMASK, &stops_, nullptr);
        struct sigaction wake = {};
        wake.sa_handler = interrupt_only;
        sigaction(SIGUSR1, &wake, nullptr);
        thread_ = std::thread([this, &stopper] {
            int sig;
            while (sigwait(&stops_, &sig) == 0 && watching_)
                stopper.request();
        });
    }

    // a signal still to come stays pending until the exit
    ~SignalWatcher() {
        watching_ = false;
        pthread_kill(thread_.native_handle(), SIGTERM);
        thread_.join();
    }

private:
    sigset_t stops_;
    std::atomic<bool> watching_{true};
    std::thread thread_;
};

// The FUSE session's loop on a thread of its own; its end, however it comes,
// is a stop.
class FuseLoop {
public:
    FuseLoop(fuse_session *session, Stopper &stopper) : session_(session) {
        thread_ = std::thread([this, &stopper] {
            fuse_session_loop(session_);
            {
                std::lock_guard<std::mutex> l(mu_);
                done_ = true;
            }
            cv_.notify_all();
            stopper.request(); // unmounted from outside, too
        });
    }

    // The unmount ends the loop; a client still holding the file keeps a
    // lazily unmounted file system alive, so after `grace` end it from here.
    void finish(std::chrono::milliseconds grace) {
        std::unique_lock<std::mutex> l(mu_);
        const auto done = [this] { return done_; };
        if (!cv_.wait_for(l, grace, done)) {
            fuse_session_exit(session_);
            while (!cv_.wait_for(l, std::chrono::milliseconds(20), done))
                pthread_kill(thread_.native_handle(), SIGUSR1);
        }
        l.unlock();
        thread_.join();
    }

private:
    fuse_session *session_;
    std::mutex mu_;
    std::condition_variable cv_;
    bool done_ = false;
    std::thread thread_;
};

std::string hex_wave(const LedPeriod &p) {
    std::ostringstream os;
    os << "wave " << p.first_jiffy << std::hex;
    for (uint32_t w : p.wave)
        os << " " << w;
    return os.str();
}

// What each completed period shows: trace lines, and colour lines on the
// terminal when there is no view.  On the clock thread: no text is made
// that nobody reads.
class PeriodReport {
public:
    PeriodReport(Reporter &report, bool terminal) : report_(report), terminal_(terminal) {}

    void operator()(const LedPeriod &p) {
        const bool tracing = report_.tracing();
        if (!tracing && !terminal_)
            return;
        if (tracing && (!have_ || !p.same_wave(last_)))
            report_.trace(p.end_ns, hex_wave(p));
        const std::string code = p.code();
        if (!have_ || code != last_.code()) {
            if (tracing)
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

// Periods from the clock thread to the view, while there is one.
class ViewFeed {
public:
    using ShowFn = std::function<void(const LedPeriod &)>;

    void set(ShowFn show) {
        std::lock_guard<std::mutex> l(mu_);
        show_ = std::move(show);
    }

    void operator()(const LedPeriod &p) {
        std::lock_guard<std::mutex> l(mu_);
        if (show_)
            show_(p);
    }

private:
    std::mutex mu_;
    ShowFn show_;
};

// Qt's own messages, through the reporter: a GUI thread blocked on stderr
// would never see the quit a stop sends it.
Reporter *qt_reporter = nullptr;

void qt_message(QtMsgType, const QMessageLogContext &, const QString &text) {
    if (qt_reporter)
        qt_reporter->warn("Qt: " + text.toStdString());
}

// The LED view on the GUI thread, until it is closed or a stop ends it.
int run_view(const ServerConfig &c, Reporter &report, Stopper &stopper, ViewFeed &feed) {
    qt_reporter = &report;
    qInstallMessageHandler(qt_message);
    int argc = 1;
    char *argv[] = {const_cast<char *>(c.argv0), nullptr};
    QApplication app(argc, argv);
    BoardView view(QString::fromStdString(c.path));
    QObject::connect(&view, &BoardView::ledShown, [&report](const QString &code) {
        report.trace(Board::now_ns(), "shown " + code.toStdString());
    });
    feed.set([&view](const LedPeriod &p) {
        QMetaObject::invokeMethod(
            &view, [&view, p] { view.showPeriod(p); }, Qt::QueuedConnection);
    });
    view.show();
    int ret = 0;
    if (stopper.set_view_quit([&app] {
            QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
        }))
        ret = app.exec();
    stopper.set_view_quit(nullptr);
    feed.set(nullptr);
    return ret;
}

void say_kernel_line(Reporter &report, const char *text) {
    report.say("kernel: " + without_trailing_newlines(text));
}

} // namespace

int serve(const ServerConfig &c, Reporter &report) {
    Stopper stopper(c.to_supervisor);
    SignalWatcher watcher(stopper);

    PeriodReport period_report(report, !c.view);
    ViewFeed feed;
    Board board(
        c.hz,
        [&](const LedPeriod &p) {
            period_report(p);
            feed(p);
        },
        [&report](int, const char *text) { say_kernel_line(report, text); });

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
    FuseLoop loop(c.session, stopper);

    report.say("Serving " + c.path + " with the tessivo driver's own code (HZ " +
               std::to_string(board.hz()) + "); stop with Ctrl-C" +
               (c.view ? " or by closing the LED view" : ""));
    int view = 0;
    if (c.view)
        view = run_view(c, report, stopper, feed);
    else
        stopper.wait();
    stopper.request();

    loop.finish(std::chrono::milliseconds(stopper.supervised() ? 1000 : 0));
    board.stop_clock();
    const int unload = board.unload();
    if (unload != 0)
        report.warn("the tessivo module did not unload: error " + std::to_string(unload));
    report.say("Stopped: " + c.path + " is no longer served");
    return view != 0 || unload != 0 ? 1 : 0;
}
