// Demo mode and the CPU-load meter, with the demo timer ticked by the test.
#include "testmain.h"
#include "testsupport.h"

#include "demo_runs.h"

#include "tessivo.h"

#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>

#include <limits>

namespace {

const QString kTitle = QStringLiteral("Tessivo colour picker");

// Turns a space-separated list into the writes expected for it: "100 200" gives "100\n" and
// "200\n". An empty string would give a lone newline, so cases that expect no writes compare with
// an empty QByteArrayList instead.
QByteArrayList sent(const char *codes) {
    QByteArrayList list;
    for (const QByteArray &code : QByteArray(codes).split(' '))
        list.append(code + '\n');
    return list;
}

// A /proc/stat first line: user nice system idle iowait irq softirq, then
// steal guest guest_nice, which the meter leaves out.
QByteArray statLine(qint64 user, qint64 nice, qint64 system, qint64 idle, qint64 iowait,
                    qint64 irq = 0, qint64 softirq = 0, qint64 steal = 0) {
    // The cpu0 line below stays the same in every sample, so a reader that took it for the total
    // would see no counter advance.
    return QStringLiteral("cpu  %1 %2 %3 %4 %5 %6 %7 %8 0 0\ncpu0 1 2 3 4 5 6 7 0 0 0\n")
        .arg(user)
        .arg(nice)
        .arg(system)
        .arg(idle)
        .arg(iowait)
        .arg(irq)
        .arg(softirq)
        .arg(steal)
        .toLatin1();
}

} // namespace

class TestDemo : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void startsWithTheFirstEntryAfterOneInterval();
    void tablesRunAndWrap_data();
    void tablesRunAndWrap();
    void modeChangeContinuesFromTheStage();
    void speedChangesWhileRunning_data();
    void speedChangesWhileRunning();
    void stopKeepsTheColour();
    void runsOnlyTheTicksOfTheCase();
    void failedWriteRepeatsTheEntry();
    void oneBoxForEachOutage_data();
    void oneBoxForEachOutage();

    void cpuSendsAtOnceThenSamples();
    void cpuChosenWhileTheDeviceFails();
    void cpuLoad_data();
    void cpuLoad();
    void cpuNothingAdvanced();
    void cpuShowsTheLoad_data();
    void cpuShowsTheLoad();
    void cpuStatErrors_data();
    void cpuStatErrors();

    void runsAsTheCommandDoes_data();
    void runsAsTheCommandDoes();

private:
    void choose(const QString &radio);
    void startCpu(const QByteArray &firstSample);

    QTemporaryDir dir;
    QString device;
    QString stat;
    std::unique_ptr<TfrmColours> window;
};

void TestDemo::init() {
    device = dir.filePath(QStringLiteral("device"));
    stat = dir.filePath(QStringLiteral("stat"));
    QVERIFY(writeFile(device, ""));
    // All counters start at zero, and a case that needs other values rewrites the file before the
    // tick that reads it.
    QVERIFY(writeFile(stat, statLine(0, 0, 0, 0, 0)));
    window = std::make_unique<TfrmColours>(device, stat);
    window->show();
}

void TestDemo::cleanup() {
    window.reset();
    QFile::remove(device);
    // One fixture puts a directory in place of the stat file. If its case fails half-way the
    // directory is still there, and only rmdir() clears the path for the next row.
    QDir(stat).exists() ? void(QDir().rmdir(stat)) : void(QFile::remove(stat));
}

// click() acts on the button directly, without a mouse position, so the panel holding it need not
// be on screen.
void TestDemo::choose(const QString &radio) {
    window->findChild<QRadioButton *>(radio)->click();
}

void TestDemo::startsWithTheFirstEntryAfterOneInterval() {
    WriteSpy spy(device);
    clickChild(*window, QStringLiteral("butDemo"));

    auto *timer = window->findChild<QTimer *>(QStringLiteral("tmrDemo"));
    QVERIFY(timer->isActive());
    QCOMPARE(timer->interval(), 1000);
    QVERIFY(!window->findChild<QWidget *>(QStringLiteral("pnlColours"))->isVisible());
    QVERIFY(!window->findChild<QWidget *>(QStringLiteral("pnlColours"))->isEnabled());
    QVERIFY(window->findChild<QWidget *>(QStringLiteral("pnlDemo"))->isVisible());
    QVERIFY(window->findChild<QWidget *>(QStringLiteral("pnlDemo"))->isEnabled());
    QCOMPARE(window->findChild<QPushButton *>(QStringLiteral("butDemo"))->text(),
             QStringLiteral("Normal Mode"));
    // Entering demo mode sends nothing itself; the first colour waits for the first tick.
    QCOMPARE(spy.writes(), QByteArrayList());

    for (int i = 0; i < 3; ++i)
        QVERIFY(tick(*window));
    QCOMPARE(spy.writes(), sent("100 200 211"));
}

void TestDemo::tablesRunAndWrap_data() {
    QTest::addColumn<QString>("radio");
    QTest::addColumn<QByteArrayList>("table");

    // This order is not the palette's row order: it takes three columns at a time and goes down
    // their three rows before moving on to the next three columns.
    QTest::newRow("27") << "radColour27"
                        << sent("100 200 211 010 020 121 001 002 112 110 220 221 011 022 122 101 "
                                "202 212 000 111 222 120 021 210 012 102 201");
    QTest::newRow("8") << "radColour8" << sent("200 020 002 220 022 202 222 000");
    QTest::newRow("High") << "radColourHigh" << sent("211 221 121 122 112 212");
    QTest::newRow("Mid") << "radColourMid"
                         << sent("200 210 220 120 020 021 022 012 002 102 202 201");
    QTest::newRow("Low") << "radColourLow" << sent("100 110 010 011 001 101");
    // Thirty entries: for each of six hues five steps up and down again, such as 100 200 211 200
    // 100. Repeated codes are therefore distinct entries, and the stage has to count positions,
    // not colours.
    QTest::newRow("Peak wave") << "radColourPeakWave"
                               << sent("100 200 211 200 100 110 220 221 220 110 010 020 121 020 "
                                       "010 011 022 122 022 011 001 002 112 002 001 101 202 212 "
                                       "202 101");
    QTest::newRow("R/B") << "radColourRB" << sent("100 200 100 001 002 001");
}

void TestDemo::tablesRunAndWrap() {
    QFETCH(QString, radio);
    QFETCH(QByteArrayList, table);

    clickChild(*window, QStringLiteral("butDemo"));
    choose(radio);
    // The spy starts after the table is chosen, so that it holds just what the ticks send.
    WriteSpy spy(device);
    // Twice round and into a third: the entry after the last is entry 0.
    for (int i = 0; i < 2 * table.size() + 1; ++i)
        QVERIFY(tick(*window));
    QCOMPARE(spy.writes(), table + table + table.mid(0, 1));
}

void TestDemo::modeChangeContinuesFromTheStage() {
    clickChild(*window, QStringLiteral("butDemo"));
    WriteSpy spy(device);
    for (int i = 0; i < 5; ++i)
        QVERIFY(tick(*window));
    QCOMPARE(spy.writes(), sent("100 200 211 010 020"));
    choose(QStringLiteral("radColour8"));
    QVERIFY(tick(*window));
    // Five ticks used entries 0 to 4, so the next is entry 5, which is "202" in the table of
    // eight.
    QCOMPARE(spy.writes().last(), QByteArray("202\n"));
    // Entry 6 of "27" lies past the end of "High": wrapped to its entry 0.
    choose(QStringLiteral("radColour27"));
    QVERIFY(tick(*window));
    choose(QStringLiteral("radColourHigh"));
    QVERIFY(tick(*window));
    // After entry 5 of "8" and entry 6 of "27" the stage is 7. "High" has six entries, and a stage
    // past its end starts again at 0, "211"; taking 7 modulo 6 would have given entry 1, "221".
    // mid(5) skips the first five writes.
    QCOMPARE(spy.writes().mid(5), sent("202 001 211"));
}

void TestDemo::speedChangesWhileRunning_data() {
    QTest::addColumn<QString>("radio");
    QTest::addColumn<int>("interval");
    QTest::addColumn<bool>("running");

    QTest::newRow("Fast, running") << "radFast" << 100 << true;
    QTest::newRow("Moderate, running") << "radModerate" << 300 << true;
    // A speed chosen while the demo is stopped has to change the interval without starting the
    // timer.
    QTest::newRow("Fast, stopped") << "radFast" << 100 << false;
}

void TestDemo::speedChangesWhileRunning() {
    QFETCH(QString, radio);
    QFETCH(int, interval);
    QFETCH(bool, running);

    if (running)
        clickChild(*window, QStringLiteral("butDemo"));
    WriteSpy spy(device);
    choose(radio);
    auto *timer = window->findChild<QTimer *>(QStringLiteral("tmrDemo"));
    QCOMPARE(timer->interval(), interval);
    QCOMPARE(timer->isActive(), running);
    choose(QStringLiteral("radSlow"));
    QCOMPARE(timer->interval(), 1000);
    // Checked again after the second change, so that neither direction of change starts or stops
    // the timer.
    QCOMPARE(timer->isActive(), running);
    QCOMPARE(spy.writes(), QByteArrayList());
}

void TestDemo::stopKeepsTheColour() {
    clickChild(*window, QStringLiteral("butDemo"));
    choose(QStringLiteral("radModerate"));
    QVERIFY(tick(*window));
    QVERIFY(tick(*window));

    WriteSpy spy(device);
    clickChild(*window, QStringLiteral("butDemo"));
    auto *timer = window->findChild<QTimer *>(QStringLiteral("tmrDemo"));
    QVERIFY(!timer->isActive());
    QVERIFY(window->findChild<QWidget *>(QStringLiteral("pnlColours"))->isVisible());
    QVERIFY(!window->findChild<QWidget *>(QStringLiteral("pnlDemo"))->isVisible());
    QCOMPARE(window->findChild<QPushButton *>(QStringLiteral("butDemo"))->text(),
             QStringLiteral("Demo Mode"));
    // The spy was set up just before the click that stops the demo, so an empty list means that
    // stopping writes nothing.
    QCOMPARE(spy.writes(), QByteArrayList());
    // The two ticks sent "100" and then "200"; the file holds the last one alone.
    QCOMPARE(readFile(device), QByteArray("200\n"));

    // Back in demo mode the stage and speed are where they were.
    clickChild(*window, QStringLiteral("butDemo"));
    QCOMPARE(timer->interval(), 300);
    QVERIFY(tick(*window));
    // Entries 0 and 1 went out before the stop, so the first tick after it sends entry 2.
    QCOMPARE(spy.writes(), sent("211"));
}

void TestDemo::runsOnlyTheTicksOfTheCase() {
    clickChild(*window, QStringLiteral("butDemo"));
    choose(QStringLiteral("radFast"));
    WriteSpy spy(device);
    // Three intervals of the real clock: the timer runs, yet sends nothing.
    QTest::qWait(350);
    // Holding back the timer's events does not stop the timer itself, so it is still active, as
    // tick() requires.
    QVERIFY(window->findChild<QTimer *>(QStringLiteral("tmrDemo"))->isActive());
    QCOMPARE(spy.writes(), QByteArrayList());
    QVERIFY(tick(*window));
    QCOMPARE(spy.writes(), sent("100"));
}

void TestDemo::failedWriteRepeatsTheEntry() {
    clickChild(*window, QStringLiteral("butDemo"));
    QVERIFY(tick(*window));
    QVERIFY(QFile::remove(device));

    // The watcher has to exist before the tick: the box opens inside tick(), which does not return
    // until the box has been answered.
    BoxWatcher box;
    // Still true, since the result says that the event was delivered and not that the write
    // succeeded.
    QVERIFY(tick(*window));
    QCOMPARE(box.shown, 1);
    QCOMPARE(box.title, kTitle);
    QVERIFY(box.text.startsWith(QStringLiteral("Cannot open \"%1\"").arg(device)));
    QVERIFY(window->findChild<QTimer *>(QStringLiteral("tmrDemo"))->isActive());

    QVERIFY(writeFile(device, ""));
    // The file has been created anew and may have another inode, so the spy is made after it.
    WriteSpy spy(device);
    QVERIFY(tick(*window));
    QVERIFY(tick(*window));
    // The first tick sent entry 0 and the failed one was due to send entry 1. The stage moved on
    // only with success, so entry 1, "200", comes next and nothing is skipped.
    QCOMPARE(spy.writes(), sent("200 211"));
}

void TestDemo::oneBoxForEachOutage_data() {
    QTest::addColumn<QString>("radio");
    QTest::addColumn<QByteArray>("resumed");

    // Sent once the device is back: the entry the failures held, or the
    // load since the last sample.
    QTest::newRow("27") << "radColour27" << QByteArray("200\n");
    QTest::newRow("CPU") << "radColourCpu" << QByteArray("020\n");
}

void TestDemo::oneBoxForEachOutage() {
    QFETCH(QString, radio);
    QFETCH(QByteArray, resumed);

    // An idle machine from tick to tick, so that CPU mode sends at each.
    qint64 idle = 0;
    const auto nextTick = [&] {
        idle += 100;
        return writeFile(stat, statLine(0, 0, 0, idle, 0)) && tick(*window);
    };
    auto *status = window->findChild<QLabel *>(QStringLiteral("lblStatus"));
    QVERIFY(status);
    QVERIFY(!status->isVisible());
    clickChild(*window, QStringLiteral("butDemo"));
    choose(radio);
    QVERIFY(nextTick());
    QVERIFY(!status->isVisible());

    // The first failure opens the box; after OK the demo carries on quietly,
    // and the window says why nothing changes.
    QVERIFY(QFile::remove(device));
    BoxWatcher box;
    QVERIFY(nextTick());
    QCOMPARE(box.shown, 1);
    for (int i = 0; i < 3; ++i)
        QVERIFY(nextTick());
    QCOMPARE(box.shown, 1);
    QVERIFY(status->isVisible());
    QVERIFY2(status->text().contains(QStringLiteral("Cannot open \"%1\"").arg(device)),
             qPrintable(status->text()));
    QVERIFY(window->findChild<QTimer *>(QStringLiteral("tmrDemo"))->isActive());

    // A colour the user picks still gets its answer.
    clickChild(*window, QStringLiteral("butDemo"));
    clickChild(*window, QStringLiteral("lblColour210"));
    QCOMPARE(box.shown, 2);
    clickChild(*window, QStringLiteral("butDemo"));

    // Back: the entry the failures held is sent, and the line goes.
    QVERIFY(writeFile(device, ""));
    WriteSpy spy(device);
    QVERIFY(nextTick());
    QCOMPARE(spy.writes(), QByteArrayList{resumed});
    QVERIFY(!status->isVisible());

    // Gone again after that success: a new outage, a new box.
    QVERIFY(QFile::remove(device));
    QVERIFY(nextTick());
    QCOMPARE(box.shown, 3);
    QVERIFY(status->isVisible());
}

// Brings the meter to the point where it holds one sample. The counters must be in the file before
// the tick, as the first tick after choosing CPU only stores them. It starts from normal mode,
// because the click on the demo button toggles.
void TestDemo::startCpu(const QByteArray &firstSample) {
    QVERIFY(writeFile(stat, firstSample));
    clickChild(*window, QStringLiteral("butDemo"));
    choose(QStringLiteral("radColourCpu"));
    QVERIFY(tick(*window));
}

void TestDemo::cpuSendsAtOnceThenSamples() {
    clickChild(*window, QStringLiteral("butDemo"));
    WriteSpy spy(device);
    choose(QStringLiteral("radColourCpu"));
    // Sent for each change of a colour button, the one losing the check too.
    QVERIFY(!spy.writes().isEmpty());
    // The list is compared with one of its own length, so the case fixes what is sent and not how
    // often.
    QCOMPARE(spy.writes(), QByteArrayList(spy.writes().size(), "012\n"));

    spy.clear();
    QVERIFY(writeFile(stat, statLine(100, 0, 50, 800, 10)));
    QVERIFY(tick(*window));
    QCOMPARE(spy.writes(), sent("012"));
    QVERIFY(writeFile(stat, statLine(130, 0, 60, 850, 10)));
    QVERIFY(tick(*window));
    // Busy rose by 30 + 10 = 40 and idle by 50, so the load is 40 of 90, about 44 %: level 2,
    // "220".
    QCOMPARE(spy.writes(), sent("012 220"));

    // Choosing CPU again drops the sample: the next tick only samples.
    choose(QStringLiteral("radColour8"));
    choose(QStringLiteral("radColourCpu"));
    spy.clear();
    QVERIFY(writeFile(stat, statLine(200, 0, 200, 850, 10)));
    QVERIFY(tick(*window));
    // Had the old sample been kept, busy would have risen by 70 + 140 = 210 and idle by 0, a full
    // load and so "200". "012" shows that the comparison started over.
    QCOMPARE(spy.writes(), sent("012"));
}

void TestDemo::cpuChosenWhileTheDeviceFails() {
    clickChild(*window, QStringLiteral("butDemo"));
    QVERIFY(QFile::remove(device));
    BoxWatcher box;
    choose(QStringLiteral("radColourCpu"));
    // One box for each change of a colour button, the one losing the check too.
    QCOMPARE(box.shown, 2);
    QVERIFY(box.text.startsWith(QStringLiteral("Cannot open \"%1\"").arg(device)));
    // The failed write does not undo the choice of the button.
    QVERIFY(window->findChild<QRadioButton *>(QStringLiteral("radColourCpu"))->isChecked());

    // The mode stands: the next tick takes the first sample.
    QVERIFY(writeFile(device, ""));
    WriteSpy spy(device);
    QVERIFY(tick(*window));
    QCOMPARE(spy.writes(), sent("012"));
    QCOMPARE(box.shown, 2);
}

// The share is busy / (busy + idle), taken from the steps between the two samples. Each level
// spans 20 %: level 0 is "020", 1 "120", 2 "220", 3 "210" and 4 "200". A negative share counts as
// level 0.
void TestDemo::cpuLoad_data() {
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after");
    QTest::addColumn<QByteArray>("code");

    QTest::newRow("worked sample: busy 40 of 90")
        << statLine(100, 0, 50, 800, 10) << statLine(130, 0, 60, 850, 10) << QByteArray("220");
    QTest::newRow("idle") << statLine(100, 5, 50, 800, 10) << statLine(100, 5, 50, 900, 10)
                          << QByteArray("020");
    // Busy 90 + 10 = 100 of 100. A full load belongs to level 4, although 100 / 20 alone would
    // give a fifth level.
    QTest::newRow("full load, idle stood still")
        << statLine(100, 0, 50, 800, 10) << statLine(190, 0, 60, 800, 10) << QByteArray("200");
    QTest::newRow("19 % is level 0")
        << statLine(0, 0, 0, 0, 0) << statLine(19, 0, 0, 81, 0) << QByteArray("020");
    // The boundary belongs to the upper level. This load comes from nice alone, as the rows below
    // use system, irq and softirq, so that each counter is shown to count.
    QTest::newRow("20 % is level 1")
        << statLine(0, 0, 0, 0, 0) << statLine(0, 20, 0, 80, 0) << QByteArray("120");
    QTest::newRow("59 % is level 2")
        << statLine(0, 0, 0, 0, 0) << statLine(0, 0, 59, 41, 0) << QByteArray("220");
    QTest::newRow("60 % is level 3")
        << statLine(0, 0, 0, 0, 0) << statLine(0, 0, 0, 40, 0, 60) << QByteArray("210");
    QTest::newRow("99 % is level 4")
        << statLine(0, 0, 0, 0, 0) << statLine(0, 0, 0, 1, 0, 0, 99) << QByteArray("200");
    // 50 of 100 gives level 2; with iowait taken as idle the load would be 0 and the code "020".
    QTest::newRow("waiting for I/O counts as busy")
        << statLine(0, 0, 0, 0, 0) << statLine(0, 0, 0, 50, 50) << QByteArray("220");
    // Busy 10 of 100. Counting the 5000 of steal as busy would make it 5010 of 5100, which is
    // "200".
    QTest::newRow("steal and guest are left out")
        << statLine(0, 0, 0, 0, 0, 0, 0, 0) << statLine(10, 0, 0, 90, 0, 0, 0, 5000)
        << QByteArray("020");
    // The steps are again 30, 10 and 50, so the code is that of the small numbers. Counters cut to
    // 32 bits would not keep the values themselves.
    QTest::newRow("counters past 2^31")
        << statLine(2147483650LL, 0, 50, 3000000000LL, 10)
        << statLine(2147483680LL, 0, 60, 3000000050LL, 10) << QByteArray("220");
    // User crosses 2^32 = 4294967296 between the samples, yet its step is still 30.
    QTest::newRow("counters past 2^32")
        << statLine(4294967290LL, 0, 4294967000LL, 9000000000LL, 10)
        << statLine(4294967320LL, 0, 4294967010LL, 9000000050LL, 10) << QByteArray("220");
    // The sums below need more than 64 bits: none of them may wrap.
    const qint64 top = std::numeric_limits<qint64>::max();
    const qint64 bottom = std::numeric_limits<qint64>::min();
    // Each counter fits in 64 signed bits, but user and idle added together do not; the steps are
    // still 40 busy and 50 idle.
    QTest::newRow("counters near 2^63")
        << statLine(top - 100, 0, 50, top - 1000, 10) << statLine(top - 70, 0, 60, top - 950, 10)
        << QByteArray("220");
    // Busy is about twice idle, so the share is close to 2/3, or 66 %: level 3.
    QTest::newRow("a step of 2^64 - 1, busy 2^64 - 1 of 2^64 + 2^63 - 2")
        << statLine(bottom, 0, 0, 0, 0) << statLine(top, 0, 0, top, 0) << QByteArray("210");
    // The busy steps sum to about 12 times idle's, a share near 12/13 or 92 %: level 4. The row
    // further down has the same proportion with both signs reversed.
    QTest::newRow("six busy steps of 2^64 - 1 and idle 2^63 - 1")
        << statLine(bottom, bottom, bottom, 0, bottom, bottom, bottom)
        << statLine(top, top, top, top, top, top, top) << QByteArray("200");
    // Busy is -10 and idle 100, so the total of 90 is positive but the share negative: level 0.
    QTest::newRow("busy counters went back less than idle advanced")
        << statLine(100, 0, 0, 800, 0) << statLine(90, 0, 0, 900, 0) << QByteArray("020");
    // Busy and total both negative: their quotient is a share like any other.
    QTest::newRow("busy counters went back by 2^64 - 1, idle by 2^63")
        << statLine(top, top, top, 0, top, top, top)
        << statLine(bottom, bottom, bottom, bottom, bottom, bottom, bottom) << QByteArray("200");
    // Busy is 10 and idle -100, so the total is -90 and the share about -11 %. It counts as level
    // 0 although busy itself rose.
    QTest::newRow("an idle counter that went back is no load")
        << statLine(100, 0, 0, 800, 0) << statLine(110, 0, 0, 700, 0) << QByteArray("020");
    // Read leniently as 40, nice would make the load 80 of 130: "210".
    QByteArray junk = statLine(130, 1, 60, 850, 10);
    // The nice value 1 is there to be replaced. The cpu0 line holds a " 1 " too and changes with
    // it, but the first line keeps its full number of fields.
    junk.replace(" 1 ", " 40x ");
    QTest::newRow("a counter that does not parse reads 0")
        << statLine(100, 0, 50, 800, 10) << junk << QByteArray("220");
}

void TestDemo::cpuLoad() {
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    QFETCH(QByteArray, code);

    // The "012" sent for the first sample comes before the spy, which leaves only the measured
    // colour to compare.
    startCpu(before);
    QVERIFY(writeFile(stat, after));
    WriteSpy spy(device);
    QVERIFY(tick(*window));
    QCOMPARE(spy.writes(), QByteArrayList{code + '\n'});
}

// Two equal samples make the total 0, so there is no share to compute. The tick then passes
// quietly: no write, no box, and the last colour stays in the file.
void TestDemo::cpuNothingAdvanced() {
    startCpu(statLine(100, 0, 50, 800, 10));
    QCOMPARE(readFile(device), QByteArray("012\n"));
    WriteSpy spy(device);
    BoxWatcher box;
    QVERIFY(tick(*window));
    QCOMPARE(spy.writes(), QByteArrayList());
    QCOMPARE(box.shown, 0);
    QCOMPARE(readFile(device), QByteArray("012\n"));
    QVERIFY(window->findChild<QTimer *>(QStringLiteral("tmrDemo"))->isActive());
}

void TestDemo::cpuShowsTheLoad_data() {
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("colour");

    QTest::newRow("busy 40 of 90")
        << statLine(100, 0, 50, 800, 10) << statLine(130, 0, 60, 850, 10) << "44 %"
        << "#ffff00";
    QTest::newRow("19 %") << statLine(0, 0, 0, 0, 0) << statLine(19, 0, 0, 81, 0) << "19 %"
                          << "#00ff00";
    QTest::newRow("20 %") << statLine(0, 0, 0, 0, 0) << statLine(0, 20, 0, 80, 0) << "20 %"
                          << "#80ff00";
    QTest::newRow("29 of 100, not 28")
        << statLine(0, 0, 0, 0, 0) << statLine(29, 0, 0, 71, 0) << "29 %"
        << "#80ff00";
    QTest::newRow("full load, idle stood still")
        << statLine(100, 0, 50, 800, 10) << statLine(190, 0, 60, 800, 10) << "100 %"
        << "#ff0000";
    QTest::newRow("busy counters went back")
        << statLine(100, 0, 0, 800, 0) << statLine(90, 0, 0, 900, 0) << "0 %"
        << "#00ff00";
    QTest::newRow("counters past 2^32")
        << statLine(4294967290LL, 0, 4294967000LL, 9000000000LL, 10)
        << statLine(4294967320LL, 0, 4294967010LL, 9000000050LL, 10) << "44 %"
        << "#ffff00";
}

void TestDemo::cpuShowsTheLoad() {
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    QFETCH(QString, shown);
    QFETCH(QString, colour);

    auto *group = window->findChild<QWidget *>(QStringLiteral("grpLoad"));
    auto *load = window->findChild<QLabel *>(QStringLiteral("lblLoad"));
    auto *scale = window->findChild<QLabel *>(QStringLiteral("lblLoadScale"));
    QVERIFY(group && load && scale);

    // Before the first sample: the colour that says so, and no figure.
    startCpu(before);
    QVERIFY(group->isVisible());
    QVERIFY2(load->text().contains(QStringLiteral("#0080ff")) && !load->text().contains('%'),
             qPrintable(load->text()));
    QVERIFY(writeFile(stat, after));
    QVERIFY(tick(*window));
    // The figure beside the colour the LED shows.
    QVERIFY2(load->text().contains(colour) && load->text().endsWith(shown),
             qPrintable(load->text()));

    // What each colour means, idle to busy.
    const QStringList lines = scale->text().split(QStringLiteral("<br>"));
    const QStringList ranges{"0–19 %", "20–39 %", "40–59 %", "60–79 %", "80–100 %"};
    const QStringList colours{"#00ff00", "#80ff00", "#ffff00", "#ff8000", "#ff0000"};
    QCOMPARE(lines.size(), ranges.size());
    for (int i = 0; i < lines.size(); ++i)
        QVERIFY2(lines[i].contains(colours[i]) && lines[i].endsWith(ranges[i]),
                 qPrintable(lines[i]));

    // Only the meter has a load to show.
    choose(QStringLiteral("radColour8"));
    QVERIFY(!group->isVisible());
    QVERIFY(window->findChild<QWidget *>(QStringLiteral("pnlDemo"))->isVisible());
}

void TestDemo::cpuStatErrors_data() {
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<QString>("message");

    QTest::newRow("missing") << "missing"
                             << R"(Cannot read "%1": No such file or directory.)";
    // Reading a directory as a file fails for every user, whereas permission bits would not stop
    // root.
    QTest::newRow("unreadable, for root too") << "directory"
                                              << R"(Cannot read "%1": Is a directory.)";
    QTest::newRow("empty") << "empty"
                           << R"(Cannot read the CPU times: the first line of "%1" has 0 fields, )"
                              R"(not the 8 needed.)";
    // The count includes the "cpu" label: six counters make 7 fields, and eight are needed for the
    // label and seven counters. The second line of the fixture is long enough, so the check has to
    // look at the first.
    QTest::newRow("short line") << "short"
                                << R"(Cannot read the CPU times: the first line of "%1" has 7 )"
                                   R"(fields, not the 8 needed.)";
}

void TestDemo::cpuStatErrors() {
    QFETCH(QString, fixture);
    QFETCH(QString, message);

    startCpu(statLine(100, 0, 50, 800, 10));
    // Removed for every fixture: "missing" needs no more, and mkdir() cannot take the place of an
    // existing file.
    QFile::remove(stat);
    if (fixture == "directory")
        QVERIFY(QDir().mkdir(stat));
    else if (fixture == "empty")
        QVERIFY(writeFile(stat, ""));
    else if (fixture == "short")
        QVERIFY(writeFile(stat, "cpu  130 0 60 850 10 0\ncpu0 1 2 3 4 5 6 7 8 9 10\n"));

    WriteSpy spy(device);
    BoxWatcher box;
    QVERIFY(tick(*window));
    QCOMPARE(box.shown, 1);
    QCOMPARE(box.title, kTitle);
    // The %1 in the message becomes the path of the stat file, which differs from run to run.
    QCOMPARE(box.text, message.arg(stat));
    QCOMPARE(spy.writes(), QByteArrayList());
    QVERIFY(window->findChild<QTimer *>(QStringLiteral("tmrDemo"))->isActive());

    // OK carried on, and the sample from before the error still counts.
    if (fixture == "directory")
        QVERIFY(QDir().rmdir(stat));
    QVERIFY(writeFile(stat, statLine(130, 0, 60, 850, 10)));
    QVERIFY(tick(*window));
    // 40 of 90 measured from the sample before the error. Had the error dropped that sample, this
    // tick would only have stored a new one and sent "012".
    QCOMPARE(spy.writes(), sent("220"));
    QCOMPARE(box.shown, 1);
}

void TestDemo::runsAsTheCommandDoes_data() {
    QTest::addColumn<int>("run");
    // The row carries an index, found by subtracting the array's start from the element's address.
    // The loop variable must therefore be a reference, since a copy would lie outside the array.
    for (const tessivo::cases::DemoRun &run : tessivo::cases::kDemoRuns)
        QTest::newRow(run.name) << int(&run - tessivo::cases::kDemoRuns);
}

void TestDemo::runsAsTheCommandDoes() {
    QFETCH(int, run);
    const tessivo::cases::DemoRun &demo = tessivo::cases::kDemoRuns[run];
    const QString table = QLatin1String(demo.table);
    // The last branch takes any name not listed, so a table added to the runs needs its own branch
    // here or it is run as "radColourRB".
    const QString radio = table == "27"          ? "radColour27"
                          : table == "8"         ? "radColour8"
                          : table == "cpu"       ? "radColourCpu"
                          : table == "high"      ? "radColourHigh"
                          : table == "mid"       ? "radColourMid"
                          : table == "low"       ? "radColourLow"
                          : table == "peak-wave" ? "radColourPeakWave"
                                                 : "radColourRB";
    const QString speed = QLatin1String(demo.speed);
    clickChild(*window, QStringLiteral("butDemo"));
    // Any speed other than "fast" and "moderate" selects slow; the interval check below catches a
    // name that does not fit.
    choose(speed == "fast" ? "radFast" : speed == "moderate" ? "radModerate" : "radSlow");
    choose(radio);
    QCOMPARE(window->findChild<QTimer *>(QStringLiteral("tmrDemo"))->interval(), demo.intervalMs);

    // Choosing the CPU table writes at once, so the spy starts only afterwards and the list
    // matches the ticks one to one.
    WriteSpy spy(device);
    QByteArrayList writes;
    // One item for each tick, with "-" for a tick that sends nothing; the number of items sets how
    // many ticks are made.
    const QByteArrayList expected = QByteArray(demo.writes).split(' ');
    for (qsizetype i = 0; i < expected.size(); ++i) {
        // Once the samples run out the stat file keeps its last content, so later ticks see
        // counters that stand still. A run without samples never touches the file.
        if (std::size_t(i) < demo.samples.size()) {
            const tessivo::cases::Sample &c = demo.samples[std::size_t(i)];
            QVERIFY(writeFile(stat, statLine(c[0], c[1], c[2], c[3], c[4], c[5], c[6])));
        }
        // Emptied before each tick, so that whatever is found after it belongs to that tick.
        spy.clear();
        QVERIFY(tick(*window));
        // Only the first write is noted below, so a second one in the same tick has to fail here
        // or it would go unseen.
        QVERIFY(spy.writes().size() <= 1);
        // chopped(1) removes the newline, so "100\n" is compared as "100".
        writes.append(spy.writes().isEmpty() ? QByteArray("-") : spy.writes().first().chopped(1));
    }
    QCOMPARE(writes, expected);
}

TESSIVO_TEST_MAIN(TestDemo)
#include "tst_demo.moc"
