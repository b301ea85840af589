#include "tessivo.h"
#include "ui_tessivo.h"

#include "tapplication.h"

#include <QFile>
#include <QKeySequence>
#include <QMouseEvent>
#include <QShortcut>
#include <QTimer>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <stdexcept>
#include <string_view>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// Each cell sends the code its name carries; palette order, nine to a row.
// clang-format off
#define CELL(code) {&Ui::TfrmColours::lblColour##code, #code}
struct Cell {
    QLabel *Ui::TfrmColours::*label;
    const char *code;
};
const Cell kCells[] = {
    CELL(100), CELL(200), CELL(211), CELL(110), CELL(220), CELL(221), CELL(000), CELL(111), CELL(222),
    CELL(010), CELL(020), CELL(121), CELL(011), CELL(022), CELL(122), CELL(120), CELL(021), CELL(210),
    CELL(001), CELL(002), CELL(112), CELL(101), CELL(202), CELL(212), CELL(012), CELL(102), CELL(201),
};
// clang-format on
#undef CELL

struct DemoTable {
    const char *const *codes;
    qint32 size;
};
template <std::size_t N> constexpr DemoTable table(const char *const (&codes)[N]) {
    return {codes, qint32(N)};
}

const char *const kTable27[] = {"100", "200", "211", "010", "020", "121", "001", "002", "112",
                                "110", "220", "221", "011", "022", "122", "101", "202", "212",
                                "000", "111", "222", "120", "021", "210", "012", "102", "201"};
const char *const kTable8[] = {"200", "020", "002", "220", "022", "202", "222", "000"};
const char *const kTableHigh[] = {"211", "221", "121", "122", "112", "212"};
const char *const kTableMid[] = {"200", "210", "220", "120", "020", "021",
                                 "022", "012", "002", "102", "202", "201"};
const char *const kTableLow[] = {"100", "110", "010", "011", "001", "101"};
const char *const kTablePeakWave[] = {"100", "200", "211", "200", "100", "110", "220", "221",
                                      "220", "110", "010", "020", "121", "020", "010", "011",
                                      "022", "122", "022", "011", "001", "002", "112", "002",
                                      "001", "101", "202", "212", "202", "101"};
const char *const kTableRB[] = {"100", "200", "100", "001", "002", "001"};

constexpr qint32 kModeCpu = 2;
// Indexed by demoMode; the CPU mode has no table.
const DemoTable kDemoTables[] = {table(kTable27),       table(kTable8),   {nullptr, 0},
                                 table(kTableHigh),     table(kTableMid), table(kTableLow),
                                 table(kTablePeakWave), table(kTableRB)};

// Load share in fifths, from idle green to busy red.
const char *const kLoadScale[] = {"020", "120", "220", "210", "200"};

[[noreturn]] void fail(const QString &message) {
    throw std::runtime_error(message.toStdString());
}

QString quoted(const QString &path) {
    return QLatin1Char('"') + path + QLatin1Char('"');
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd(fd) {}
    ~FileDescriptor() {
        if (fd >= 0)
            ::close(fd);
    }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;

    const int fd;
};

[[noreturn]] void raiseOpenError(const QString &path, int error) {
    if (error == ENOENT)
        fail(QStringLiteral(
                 "Cannot open %1: no such file; the tessivo driver is probably not loaded")
                 .arg(quoted(path)));
    if (error == EWOULDBLOCK)
        fail(QStringLiteral("Cannot open %1: another program holds its lock").arg(quoted(path)));
    fail(QStringLiteral("Cannot open %1: %2").arg(quoted(path), qt_error_string(error)));
}

// The summary line: "cpu" and the counters user, nice, system, idle,
// iowait, irq, softirq and maybe more.
QByteArray readFirstLine(const QString &path) {
    const FileDescriptor file(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC));
    if (file.fd < 0)
        fail(QStringLiteral("Cannot read %1: %2").arg(quoted(path), qt_error_string(errno)));

    QByteArray text;
    char buffer[1024];
    while (!text.contains('\n')) {
        const ssize_t n = ::read(file.fd, buffer, sizeof buffer);
        if (n < 0)
            fail(QStringLiteral("Cannot read %1: %2").arg(quoted(path), qt_error_string(errno)));
        if (n == 0)
            break;
        text.append(buffer, n);
    }
    const qsizetype end = text.indexOf('\n');
    if (end >= 0)
        text.truncate(end);
    return text;
}

// Decimal with an optional sign; anything else, or a value beyond 64 bits,
// reads as 0.
qint64 toCounter(std::string_view field) {
    if (!field.empty() && field.front() == '+')
        field.remove_prefix(1);
    qint64 value = 0;
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
    if (error != std::errc() || end != field.data() + field.size())
        return 0;
    return value;
}

constexpr int kCpuCounters = 7;

std::array<qint64, kCpuCounters> readCpuTimes(const QString &path) {
    const QByteArray line = readFirstLine(path);
    std::array<qint64, kCpuCounters> counters{};
    int fields = 0;
    const char *p = line.constData();
    const char *const end = p + line.size();
    while (p != end) {
        // Runs of blanks (anything up to the space) separate fields.
        while (p != end && uchar(*p) <= ' ')
            ++p;
        const char *const start = p;
        while (p != end && uchar(*p) > ' ')
            ++p;
        if (p == start)
            break;
        if (fields >= 1 && fields <= kCpuCounters)
            counters[fields - 1] = toCounter(std::string_view(start, std::size_t(p - start)));
        ++fields;
    }
    if (fields < kCpuCounters + 1)
        fail(QStringLiteral("Cannot read the CPU times: the first line of %1 has %2 fields, "
                            "not the 8 needed")
                 .arg(quoted(path))
                 .arg(fields));
    return counters;
}

// A count of clock ticks in two's complement over two 64-bit words: a
// difference of two 64-bit counters needs 65 bits, a sum of seven such
// differences 68, five times that 71.
class Ticks {
public:
    Ticks() = default;
    explicit Ticks(qint64 value) : low(quint64(value)), high(value < 0 ? ~quint64(0) : 0) {}

    friend Ticks operator+(Ticks a, Ticks b) {
        Ticks sum;
        sum.low = a.low + b.low;
        sum.high = a.high + b.high + (sum.low < a.low ? 1 : 0);
        return sum;
    }
    friend Ticks operator-(Ticks a) { return Ticks(~a.low, ~a.high) + Ticks(1); }
    friend Ticks operator-(Ticks a, Ticks b) { return a + -b; }

    bool isNegative() const { return (high >> 63) != 0; }
    bool isZero() const { return (low | high) == 0; }
    Ticks magnitude() const { return isNegative() ? -*this : *this; }
    Ticks times(int factor) const {
        Ticks product;
        for (int i = 0; i < factor; ++i)
            product = product + *this;
        return product;
    }
    // Compares as unsigned: meant for magnitudes.
    friend bool operator<(Ticks a, Ticks b) {
        return a.high != b.high ? a.high < b.high : a.low < b.low;
    }

private:
    Ticks(quint64 low, quint64 high) : low(low), high(high) {}

    quint64 low = 0;
    quint64 high = 0;
};

// busy * 5 / total, truncated towards zero and held to the scale: a share
// below zero shows its bottom, and idle standing still (a share of one) its
// top.
qint32 loadLevel(Ticks busy, Ticks total) {
    if (busy.isNegative() != total.isNegative())
        return 0;
    const Ticks scaled = busy.magnitude().times(5);
    const Ticks whole = total.magnitude();
    qint32 level = 0;
    while (level < qint32(std::size(kLoadScale)) - 1 && !(scaled < whole.times(level + 1)))
        ++level;
    return level;
}

} // namespace

// The window's creation handler: the demo starts at the first entry of "27".
void TfrmColours::FormCreate() {
    demoStage = 0;
    demoMode = 0;
}

TfrmColours::TfrmColours(const QString &devicePath, const QString &statPath, QWidget *parent)
    : QWidget(parent), ui(new Ui::TfrmColours), tmrDemo(new QTimer(this)), devicePath(devicePath),
      statPath(statPath) {
    ui->setupUi(this);
    move(353, 170);

    // The demo panel keeps the toolkit's own panel colour, not the window's black.
    QPalette demoPalette = ui->pnlDemo->palette();
    demoPalette.setColor(QPalette::Window, QApplication::palette().color(QPalette::Window));
    ui->pnlDemo->setPalette(demoPalette);

    // Radio positions are meant within the group's client area; Qt places
    // children relative to the whole box, title included. Each button is as
    // wide as its caption, so a click beside the text does not count.
    for (QGroupBox *group : {ui->grpSpeed, ui->grpColours}) {
        const QPoint offset = group->contentsRect().topLeft();
        for (QRadioButton *radio :
             group->findChildren<QRadioButton *>(Qt::FindDirectChildrenOnly)) {
            radio->move(radio->pos() + offset);
            radio->resize(radio->sizeHint());
        }
    }

    for (const Cell &cell : kCells)
        (ui.get()->*cell.label)->installEventFilter(this);

    tmrDemo->setObjectName(QStringLiteral("tmrDemo"));
    tmrDemo->setInterval(1000);
    connect(tmrDemo, &QTimer::timeout, this,
            TApplication::Handled(this, &TfrmColours::tmrDemoTimer));

    FormCreate();

    connect(ui->butDemo, &QPushButton::clicked, this,
            TApplication::Handled(this, &TfrmColours::butDemoClick));
    connect(ui->butQuit, &QPushButton::clicked, this,
            TApplication::Handled(this, &TfrmColours::butQuitClick));
    connect(new QShortcut(QKeySequence(Qt::Key_Escape), this), &QShortcut::activated, ui->butQuit,
            &QPushButton::click);

    for (QRadioButton *radio : {ui->radSlow, ui->radModerate, ui->radFast})
        connect(radio, &QRadioButton::toggled, this,
                TApplication::Handled(this, &TfrmColours::radSpeedChange));
    for (QRadioButton *radio :
         {ui->radColour27, ui->radColour8, ui->radColourCpu, ui->radColourHigh, ui->radColourMid,
          ui->radColourLow, ui->radColourPeakWave, ui->radColourRB})
        connect(radio, &QRadioButton::toggled, this,
                TApplication::Handled(this, &TfrmColours::radColourChange));
}

TfrmColours::~TfrmColours() = default;

void TfrmColours::SetConfig(const QString &config) {
    const QByteArray text = config.toLatin1() + '\n';

    // Never O_CREAT: with the driver not loaded, root would otherwise get a
    // plain file in its place that swallows colours and blocks the node later.
    const FileDescriptor device(
        ::open(QFile::encodeName(devicePath).constData(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (device.fd < 0)
        raiseOpenError(devicePath, errno);
    if (::flock(device.fd, LOCK_EX | LOCK_NB) != 0)
        raiseOpenError(devicePath, errno);

    const ssize_t written = ::write(device.fd, text.constData(), std::size_t(text.size()));
    if (written < 0)
        fail(QStringLiteral("Write error: %1").arg(qt_error_string(errno)));
    if (written != text.size())
        fail(QStringLiteral("Write error: %1 of %2 bytes written").arg(written).arg(text.size()));
}

bool TfrmColours::eventFilter(QObject *watched, QEvent *event) {
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        return static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton;
    case QEvent::MouseButtonRelease: {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() != Qt::LeftButton)
            return false;
        // The release goes to the cell that took the press; it is a click
        // when it also ends over that cell.
        for (const Cell &cell : kCells) {
            QLabel *label = ui.get()->*cell.label;
            if (watched == label && label->rect().contains(mouse->position().toPoint()))
                TApplication::Handle([&] { lblColourClick(cell.code); });
        }
        return true;
    }
    default:
        return false;
    }
}

void TfrmColours::lblColourClick(const char *code) {
    SetConfig(QLatin1String(code));
}

void TfrmColours::butDemoClick() {
    if (!tmrDemo->isActive()) {
        ui->pnlColours->setEnabled(false);
        ui->pnlColours->hide();
        ui->pnlDemo->setEnabled(true);
        ui->pnlDemo->show();
        tmrDemo->start();
        ui->butDemo->setText(tr("Normal Mode"));
    } else {
        tmrDemo->stop();
        ui->pnlDemo->setEnabled(false);
        ui->pnlDemo->hide();
        ui->pnlColours->setEnabled(true);
        ui->pnlColours->show();
        ui->butDemo->setText(tr("Demo Mode"));
    }
}

void TfrmColours::butQuitClick() {
    // At once: no window teardown and no device write, the LED stays lit.
    std::fflush(nullptr);
    std::_Exit(EXIT_SUCCESS);
}

void TfrmColours::radSpeedChange() {
    if (ui->radFast->isChecked())
        tmrDemo->setInterval(100);
    else if (ui->radModerate->isChecked())
        tmrDemo->setInterval(300);
    else
        tmrDemo->setInterval(1000);
}

void TfrmColours::radColourChange() {
    if (ui->radColour8->isChecked()) {
        demoMode = 1;
    } else if (ui->radColourCpu->isChecked()) {
        cpuRead = false;
        demoMode = kModeCpu;
        SetConfig(QStringLiteral("012"));
    } else if (ui->radColourHigh->isChecked()) {
        demoMode = 3;
    } else if (ui->radColourMid->isChecked()) {
        demoMode = 4;
    } else if (ui->radColourLow->isChecked()) {
        demoMode = 5;
    } else if (ui->radColourPeakWave->isChecked()) {
        demoMode = 6;
    } else if (ui->radColourRB->isChecked()) {
        demoMode = 7;
    } else {
        demoMode = 0;
    }
}

void TfrmColours::tmrDemoTimer() {
    if (demoMode == kModeCpu) {
        cpuStep();
    } else {
        const DemoTable &table = kDemoTables[demoMode];
        if (demoStage > table.size - 1 || demoStage < 0)
            demoStage = 0;
        SetConfig(QLatin1String(table.codes[demoStage]));
    }
    // Not reached when the write failed: the same entry is tried again.
    ++demoStage;
}

void TfrmColours::cpuStep() {
    const std::array<qint64, kCpuCounters> now = readCpuTimes(statPath);
    const qint64 newUser = now[0], newNice = now[1], newSystem = now[2], newIdle = now[3],
                 newIowait = now[4], newIrq = now[5], newSoftIrq = now[6];

    const Ticks cpuBusy = Ticks(newUser) - Ticks(cpuUser) + (Ticks(newNice) - Ticks(cpuNice)) +
                          (Ticks(newSystem) - Ticks(cpuSystem)) + (Ticks(newIrq) - Ticks(cpuIrq)) +
                          (Ticks(newSoftIrq) - Ticks(cpuSoftIrq)) +
                          (Ticks(newIowait) - Ticks(cpuIowait));
    const Ticks cpuDiff = cpuBusy + (Ticks(newIdle) - Ticks(cpuIdle));

    cpuUser = newUser;
    cpuNice = newNice;
    cpuSystem = newSystem;
    cpuIdle = newIdle;
    cpuIowait = newIowait;
    cpuIrq = newIrq;
    cpuSoftIrq = newSoftIrq;

    if (!cpuRead) {
        SetConfig(QStringLiteral("012"));
        cpuRead = true;
        return;
    }
    // Nothing advanced, so there is no load to show: the LED keeps its colour.
    if (cpuDiff.isZero())
        return;
    demoStage = loadLevel(cpuBusy, cpuDiff);
    SetConfig(QLatin1String(kLoadScale[demoStage]));
}
