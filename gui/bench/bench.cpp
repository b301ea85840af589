// Figures for the picker, all from one run:
//  - start-up to first paint and resident memory of the program, as ratios
//    against a bare Qt 6 window, on each platform given;
//  - the wake-ups of the shipped program while it sits idle, on each;
//  - the CPU cost of one CPU-mode tick and of one colour write, as ratios
//    against the bare file operations they cannot avoid.
//   tessivo_bench [RUNS] [PLATFORM...]      default: 21 offscreen
#include "tapplication.h"
#include "tessivo.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QTimerEvent>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

struct Launch {
    double startupMs = 0;
    double rssMb = 0;
    bool ok = false;
};

Launch launch(const QString &program, const QStringList &args, const QString &platform) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const auto started = Clock::now();
    process.start(program, args);
    Launch result;
    if (!process.waitForFinished(20000))
        return result;
    long long paintNs = 0;
    long rss = 0;
    if (std::sscanf(process.readAllStandardOutput().constData(), "paint %lld rss %ld", &paintNs,
                    &rss) != 2)
        return result;
    result.startupMs =
        (paintNs -
         std::chrono::duration_cast<std::chrono::nanoseconds>(started.time_since_epoch()).count()) /
        1e6;
    result.rssMb = rss / 1048576.0;
    result.ok = true;
    return result;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

template <typename Step> double nsPer(int count, Step step) {
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i)
        step();
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / count;
}

// The first line of the file by the plainest means: what a tick must pay anyway.
void bareRead(const char *path) {
    char buffer[1024];
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        if (::read(fd, buffer, sizeof buffer) < 0)
            std::perror(path);
        ::close(fd);
    }
}

void bareWrite(const char *path) {
    const int fd = ::open(path, O_RDWR | O_CLOEXEC);
    if (fd >= 0) {
        if (::write(fd, "210\n", 4) != 4)
            std::perror(path);
        ::close(fd);
    }
}

// A window in CPU mode with its demo timer running, ticked by hand.
class CpuWindow {
public:
    CpuWindow(const QString &device, const QString &stat) : window(device, stat) {
        window.findChild<QAbstractButton *>(QStringLiteral("butDemo"))->click();
        window.findChild<QAbstractButton *>(QStringLiteral("radColourCpu"))->click();
        QCoreApplication::sendPostedEvents();
        timer = window.findChild<QTimer *>(QStringLiteral("tmrDemo"));
    }
    void tick() {
        QTimerEvent event(timer->timerId());
        QCoreApplication::sendEvent(timer, &event);
    }
    TfrmColours window;

private:
    QTimer *timer = nullptr;
};

void startupFigures(int runs, const QStringList &platforms) {
    struct Program {
        const char *name;
        QString path;
        QStringList args;
        std::vector<double> ms, mb;
    };
    for (const QString &platform : platforms) {
        Program programs[] = {
            {"tessivo_gui", QStringLiteral(TESSIVO_BENCH_WINDOW), {}, {}, {}},
            {"bare Qt window", QStringLiteral(TESSIVO_BENCH_BARE), {}, {}, {}},
            {"bare window + one button",
             QStringLiteral(TESSIVO_BENCH_BARE),
             {QStringLiteral("button")},
             {},
             {}},
        };
        for (Program &p : programs) // warm the page cache
            launch(p.path, p.args, platform);
        for (int i = 0; i < runs; ++i) {
            // Rotate the order so none always runs on a warmer machine.
            for (int k = 0; k < 3; ++k) {
                Program &p = programs[(i + k) % 3];
                const Launch l = launch(p.path, p.args, platform);
                if (!l.ok) {
                    std::printf("%s: a launch of %s failed\n", qPrintable(platform), p.name);
                    return;
                }
                p.ms.push_back(l.startupMs);
                p.mb.push_back(l.rssMb);
            }
        }
        const double ms = median(programs[0].ms), mb = median(programs[0].mb);
        std::printf("%s, median of %d launches: start-up to first paint, resident memory then\n",
                    qPrintable(platform), runs);
        for (const Program &p : programs) {
            const double pMs = median(p.ms), pMb = median(p.mb);
            std::printf("  %-26s %6.1f ms  %5.1f MB", p.name, pMs, pMb);
            if (&p != &programs[0])
                std::printf("   tessivo_gui / this: %.2f time, %.2f memory", ms / pMs, mb / pMb);
            std::printf("\n");
        }
    }
}

// Wake-ups of a process: the context switches of all its threads so far.
long long contextSwitches(qint64 pid) {
    long long total = 0;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile status(tasks.filePath(task + QStringLiteral("/status")));
        if (!status.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &line : status.readAll().split('\n'))
            if (line.startsWith("voluntary_ctxt_switches:") ||
                line.startsWith("nonvoluntary_ctxt_switches:"))
                total += line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
    }
    return total;
}

// The shipped picker left alone with its palette shown: whatever wakes it
// (a timer, a poll) shows as context switches while nothing happens.
void idleFigures(const QStringList &platforms) {
    const int seconds = 5;
    for (const QString &platform : platforms) {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QStringLiteral(TESSIVO_BENCH_PICKER), {});
        if (!process.waitForStarted()) {
            std::printf("%s: the picker did not start\n", qPrintable(platform));
            continue;
        }
        // Time to start and paint; then only the idle loop is counted.
        QThread::sleep(2);
        const long long before = contextSwitches(process.processId());
        QThread::sleep(seconds);
        const long long after = contextSwitches(process.processId());
        const bool running = process.state() == QProcess::Running;
        process.kill();
        process.waitForFinished();
        if (!running) {
            std::printf("%s: the picker ended while idle\n", qPrintable(platform));
            continue;
        }
        std::printf("%s, idle picker: %lld wake-ups in %d s\n", qPrintable(platform),
                    after - before, seconds);
    }
}

void tickFigures() {
    QTemporaryDir dir;
    const QString device = dir.filePath(QStringLiteral("device"));
    const QString fixture = dir.filePath(QStringLiteral("stat"));
    QFile::copy(QStringLiteral("/proc/stat"), fixture);
    QFile(device).open(QIODevice::WriteOnly);
    const QByteArray deviceName = QFile::encodeName(device);
    const QByteArray fixtureName = QFile::encodeName(fixture);
    const int ticks = 20000;

    {
        // The fixture never changes: each tick reads, parses and sends nothing.
        CpuWindow cpu(device, fixture);
        cpu.tick();
        const double tick = nsPer(ticks, [&] { cpu.tick(); });
        const double base = nsPer(ticks, [&] { bareRead(fixtureName.constData()); });
        std::printf("CPU-mode tick, stat fixture    %7.0f ns   bare open+read+close %7.0f ns   "
                    "ratio %.2f\n",
                    tick, base, tick / base);
    }
    {
        // The live file: the kernel formats every processor's line on each read.
        CpuWindow cpu(device, QStringLiteral("/proc/stat"));
        cpu.tick();
        const double tick = nsPer(ticks, [&] { cpu.tick(); });
        const double base = nsPer(ticks, [&] { bareRead("/proc/stat"); });
        std::printf("CPU-mode tick, live /proc/stat %7.0f ns   bare open+read+close %7.0f ns   "
                    "ratio %.2f   (%ld processors)\n",
                    tick, base, tick / base, sysconf(_SC_NPROCESSORS_CONF));
    }
    {
        TfrmColours window(device);
        const double write = nsPer(ticks, [&] { window.SetConfig(QStringLiteral("210")); });
        const double base = nsPer(ticks, [&] { bareWrite(deviceName.constData()); });
        std::printf("colour write (SetConfig)       %7.0f ns   bare open+write+close %6.0f ns   "
                    "ratio %.2f   (to a file; a tick that sends pays this on top)\n",
                    write, base, write / base);
    }
}

} // namespace

int main(int argc, char *argv[]) {
    // The harness itself never shows a window.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    TApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    const int runs = args.isEmpty() ? 21 : args.takeFirst().toInt();
    if (runs <= 0) {
        std::fprintf(stderr, "usage: %s [RUNS] [PLATFORM...]\n", argv[0]);
        return 2;
    }
    if (args.isEmpty())
        args << QStringLiteral("offscreen");
    startupFigures(runs, args);
    idleFigures(args);
    tickFigures();
    return 0;
}
