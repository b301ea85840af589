// Reports when a window's first frame is done and how much memory the
// process holds then, on stdout as "paint <monotonic ns> rss <bytes>", and
// ends the process. The parent knows when it started the process.
#pragma once

#include <QEvent>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <unistd.h>

class FirstPaintReporter : public QObject {
public:
    explicit FirstPaintReporter(QObject *window) { window->installEventFilter(this); }

protected:
    bool eventFilter(QObject *, QEvent *event) override {
        // The top level paints first; its children and the flush follow in
        // the same pass, so the frame is complete at the next turn of the loop.
        if (event->type() == QEvent::Paint && !armed) {
            armed = true;
            QTimer::singleShot(0, this, &FirstPaintReporter::report);
        }
        return false;
    }

private:
    static void report() {
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        long pages = 0, resident = 0;
        if (FILE *statm = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
                resident = 0;
            std::fclose(statm);
        }
        std::printf("paint %lld rss %ld\n",
                    static_cast<long long>(
                        std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()),
                    resident * sysconf(_SC_PAGESIZE));
        std::fflush(stdout);
        std::_Exit(0);
    }

    bool armed = false;
};
