/*
 * Process-wide state drives the fixtures here. A replaced write() copies buffers aimed at one
 * chosen inode into a list, which WriteSpy arms, reads and empties, so only one spy can be in use
 * at a time. A flag raised by tick() lets its single hand-made timer event past ManualDemoTimer,
 * which drops the others. BoxWatcher polls for a modal box, and LockHolder keeps a lock in a
 * forked child until a pipe closes.
 */
#include "testsupport.h"

#include "tessivo.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QScopedValueRollback>
#include <QTest>
#include <QTimerEvent>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct SpyState {
    bool active = false;
    dev_t device = 0;
    ino_t inode = 0;
    QByteArrayList writes;
};
SpyState spy;

bool ticking = false;

} // namespace

// Interposes libc's write() for the whole test process: the window's own
// call lands here, is passed on unchanged and, when it targets the spied
// file, recorded exactly as made.
extern "C" ssize_t write(int fd, const void *buffer, size_t count) {
    using WriteFunction = ssize_t (*)(int, const void *, size_t);
    // RTLD_NEXT skips this definition, so the call goes on to libc instead of recursing; the
    // static looks it up once.
    static const auto real = reinterpret_cast<WriteFunction>(dlsym(RTLD_NEXT, "write"));
    const ssize_t result = real(fd, buffer, count);
    struct stat st;
    // The requested count is recorded whatever the result, so failed and short writes appear in
    // the list too.
    if (spy.active && fstat(fd, &st) == 0 && st.st_dev == spy.device && st.st_ino == spy.inode)
        spy.writes.append(QByteArray(static_cast<const char *>(buffer), qsizetype(count)));
    return result;
}

WriteSpy::WriteSpy(const QString &path) {
    struct stat st;
    if (stat(QFile::encodeName(path).constData(), &st) != 0)
        qFatal("WriteSpy: %s does not exist", qPrintable(path));
    // A file removed and created again may have another inode, so it needs a new spy.
    spy.device = st.st_dev;
    spy.inode = st.st_ino;
    spy.writes.clear();
    spy.active = true;
}

WriteSpy::~WriteSpy() {
    spy.active = false;
}

QByteArrayList WriteSpy::writes() const {
    return spy.writes;
}

void WriteSpy::clear() {
    spy.writes.clear();
}

BoxWatcher::BoxWatcher(QMessageBox::StandardButton answer) : answer(answer) {
    connect(&timer, &QTimer::timeout, this, &BoxWatcher::poll);
    // A zero interval polls on each pass of the event loop, including the nested loop a modal box
    // runs.
    timer.start(0);
}

void BoxWatcher::poll() {
    auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
    if (!box || !box->isVisible())
        return;
    ++shown;
    title = box->windowTitle();
    text = box->text();
    if (whileOpen)
        whileOpen();
    box->button(answer)->click();
}

LockHolder::LockHolder(const QString &path) {
    const QByteArray name = QFile::encodeName(path);
    int ready[2], release[2];
    if (pipe(ready) != 0 || pipe(release) != 0)
        qFatal("LockHolder: pipe failed");
    pid = fork();
    if (pid == 0) {
        // Only async-signal-safe calls: the parent has threads.
        ::close(ready[0]);
        ::close(release[1]);
        // An flock belongs to the open file description, so the child opens the file itself and
        // the parent shares no part of the lock.
        const int fd = ::open(name.constData(), O_RDWR);
        char c = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
        // a failed write reads as "not held" in the parent
        if (::write(ready[1], &c, 1) != 1)
            _exit(1);
        // until the parent closes its end
        _exit(::read(release[0], &c, 1) < 0 ? 1 : 0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    releaseFd = release[1];
    char c = 'n';
    // End of file means the child died without a verdict, which counts as not held.
    if (::read(ready[0], &c, 1) != 1)
        c = 'n';
    ::close(ready[0]);
    held = c == 'y';
}

LockHolder::~LockHolder() {
    release();
}

void LockHolder::release() {
    // Makes a second call harmless, as when the destructor follows an explicit release().
    if (releaseFd < 0)
        return;
    ::close(releaseFd);
    releaseFd = -1;
    // Once the child is reaped its descriptor is closed and the lock is gone.
    waitpid(pid, nullptr, 0);
    held = false;
}

QByteArray readFile(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray("<unreadable>");
    return file.readAll();
}

bool writeFile(const QString &path, const QByteArray &content) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(content) == content.size();
}

bool tick(TfrmColours &window) {
    QTimer *timer = window.findChild<QTimer *>(QStringLiteral("tmrDemo"));
    if (!timer || !timer->isActive())
        return false;
    QTimerEvent event(timer->timerId());
    // Lowers the flag again on leaving, after any box opened by the tick has closed.
    const QScopedValueRollback<bool> delivering(ticking, true);
    QCoreApplication::sendEvent(timer, &event);
    return true;
}

bool ManualDemoTimer::eventFilter(QObject *watched, QEvent *event) {
    return event->type() == QEvent::Timer && !ticking &&
           watched->objectName() == QLatin1String("tmrDemo");
}

void clickChild(QWidget &window, const QString &name) {
    QWidget *child = window.findChild<QWidget *>(name);
    if (!child)
        qFatal("no child %s", qPrintable(name));
    QTest::mouseClick(child, Qt::LeftButton);
}
