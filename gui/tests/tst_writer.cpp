// The device writer as the palette drives it: what reaches the device file,
// and the error box for every way the device can refuse a colour.
#include "testmain.h"
#include "testsupport.h"

#include "tessivo.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QWidget>

#include <optional>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kTitle = QStringLiteral("Tessivo colour picker");

const char *const kCodes[] = {"000", "001", "002", "010", "011", "012", "020", "021", "022",
                              "100", "101", "102", "110", "111", "112", "120", "121", "122",
                              "200", "201", "202", "210", "211", "212", "220", "221", "222"};

// Caps the size of files this process writes, so a write at position 0 is
// cut short by the kernel itself.
class FileSizeLimit {
public:
    // SIGXFSZ is ignored before the limit drops, because by default it ends the process when a
    // write would pass the limit. Only the soft limit changes; the hard one is kept, so an
    // unprivileged process can raise the soft one again.
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved);
        previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{bytes, saved.rlim_max};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    // The limit goes back first, so no write can meet it with the signal's old handling in place.
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previousHandler);
    }

private:
    rlimit saved{};
    void (*previousHandler)(int) = SIG_DFL;
};

// True when nobody holds a lock on the file, this process included.
bool lockIsFree(const QString &path) {
    // An flock lock belongs to the open file, not to the process, so this fresh descriptor is
    // refused even when the lock is held through another one here. A path that cannot be opened, a
    // missing file included, counts as not free. Closing the descriptor gives up the lock this
    // attempt took.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR);
    if (fd < 0)
        return false;
    const bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

} // namespace

class TestWriter : public QObject {
    Q_OBJECT

private slots:
    void cellSendsItsCode_data();
    void cellSendsItsCode();
    void everyColourOpensAfresh();
    void refusedColour_data();
    void refusedColour();

private:
    QTemporaryDir dir;
};

void TestWriter::cellSendsItsCode_data() {
    QTest::addColumn<QByteArray>("code");
    for (const char *code : kCodes)
        QTest::newRow(code) << QByteArray(code);
}

// The spy is made just before the click and must see exactly one write of all four bytes, so the
// code and its newline may not go out separately.
void TestWriter::cellSendsItsCode() {
    QFETCH(QByteArray, code);
    // Old content longer than a code: an appending or offset write shows.
    const QString device = dir.filePath(QStringLiteral("cell-") + code);
    QVERIFY(writeFile(device, "XXXX"));

    TfrmColours window(device);
    window.show();
    WriteSpy spy(device);
    clickChild(window, QStringLiteral("lblColour") + code);

    QCOMPARE(spy.writes(), QByteArrayList{code + '\n'});
    QCOMPARE(readFile(device), code + '\n');
}

// Two clicks on one window show that no lock stays between colours. The lock is tried while the
// window still exists, so the click itself must have released it. The second write starts at
// position 0 again, so the file ends as "000\n" and not as both codes.
void TestWriter::everyColourOpensAfresh() {
    const QString device = dir.filePath(QStringLiteral("afresh"));
    QVERIFY(writeFile(device, ""));

    TfrmColours window(device);
    window.show();
    WriteSpy spy(device);
    clickChild(window, QStringLiteral("lblColour222"));
    QVERIFY(lockIsFree(device));
    clickChild(window, QStringLiteral("lblColour000"));

    QCOMPARE(spy.writes(), (QByteArrayList{"222\n", "000\n"}));
    QCOMPARE(readFile(device), QByteArray("000\n"));
    QVERIFY(lockIsFree(device));
}

void TestWriter::refusedColour_data() {
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<QString>("message");

    // the driver is named only for the default node, which a test cannot remove
    QTest::newRow("node missing") << "missing"
                                  << R"(Cannot open "%1": No such file or directory.)";
    QTest::newRow("directory, refused to root too") << "directory"
                                                    << R"(Cannot open "%1": Is a directory.)";
    QTest::newRow("no write permission") << "read-only"
                                         << R"(Cannot open "%1": Permission denied.)";
    QTest::newRow("locked by another process")
        << "locked"
        << R"(Cannot open "%1": another program holds its lock.)";
    QTest::newRow("write fails") << "full"
                                 << "Write error: No space left on device.";
    QTest::newRow("short write") << "short"
                                 << "Write error: 2 of 4 bytes written.";
}

// Sets up the fault, clicks once and checks the box, then removes the fault and clicks again in
// the same window. "missing" has no branch below because its fault is that nothing is made.
void TestWriter::refusedColour() {
    QFETCH(QString, fixture);
    QFETCH(QString, message);
    const QString device = dir.filePath(fixture);
    const QByteArray lit = "210\n";

    std::optional<LockHolder> lock;
    if (fixture == "directory") {
        QVERIFY(QDir().mkdir(device));
    } else if (fixture == "read-only") {
        if (geteuid() == 0)
            QSKIP("the superuser may open any file read-write");
        QVERIFY(writeFile(device, lit));
        QVERIFY(chmod(QFile::encodeName(device).constData(), 0444) == 0);
    } else if (fixture == "locked") {
        QVERIFY(writeFile(device, lit));
        lock.emplace(device);
        QVERIFY(lock->locked());
    } else if (fixture == "full") {
        // Opening /dev/full succeeds and writing to it fails for lack of space, so this row
        // reaches the write error and not the open error.
        QVERIFY(QFile::link(QStringLiteral("/dev/full"), device));
    } else if (fixture == "short") {
        QVERIFY(writeFile(device, ""));
    }

    TfrmColours window(device);
    window.show();
    BoxWatcher box(QMessageBox::Ok);
    {
        // The limit covers the click alone: 2 of the 4 bytes of "100\n" get through, leaving "10".
        // If it lasted longer, the second click would be cut short too.
        std::optional<FileSizeLimit> limit;
        if (fixture == "short")
            limit.emplace(2);
        clickChild(window, QStringLiteral("lblColour100"));
    }

    QCOMPARE(box.shown, 1);
    QCOMPARE(box.title, kTitle);
    QCOMPARE(box.text, message.contains(QLatin1String("%1")) ? message.arg(device) : message);
    QVERIFY(window.isVisible());
    // Nothing is created, and a device that was there keeps its colour.
    if (fixture == "missing")
        QVERIFY(!QFileInfo::exists(device));
    if (fixture == "read-only" || fixture == "locked")
        QCOMPARE(readFile(device), lit);
    if (fixture == "short")
        QCOMPARE(readFile(device), QByteArray("10"));

    // OK carried on: with the fault gone, the next click goes through.
    lock.reset();
    // Removing the path takes away the link to /dev/full and not its target. It works on the
    // read-only file as well, since deleting needs write permission on the directory, not on the
    // file.
    if (QFileInfo(device).isDir())
        QVERIFY(QDir().rmdir(device));
    else
        QFile::remove(device);
    QVERIFY(writeFile(device, ""));
    WriteSpy spy(device);
    clickChild(window, QStringLiteral("lblColour222"));
    QCOMPARE(spy.writes(), QByteArrayList{"222\n"});
    QCOMPARE(box.shown, 1);
}

TESSIVO_TEST_MAIN(TestWriter)
#include "tst_writer.moc"
