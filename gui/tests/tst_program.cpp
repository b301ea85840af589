// The shipped tessivo_gui at its start: the one line it says where there
// is no display, and the messages it passes on where there is one.
#include "testmain.h"

#include <QProcess>

namespace {

struct Run {
    int status = -1;
    QByteArray out, err;
};

// The program with the environment's display settings replaced by those
// given ("NAME=value"; "NAME=" leaves NAME out).
Run runPicker(const QStringList &args, const QStringList &settings) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QLatin1String(name));
    for (const QString &setting : settings) {
        const QString name = setting.section(QLatin1Char('='), 0, 0);
        const QString value = setting.section(QLatin1Char('='), 1);
        if (!value.isEmpty())
            env.insert(name, value);
    }
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(TESSIVO_GUI), args);
    Run run;
    if (!process.waitForFinished(20000)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

} // namespace

class TestProgram : public QObject {
    Q_OBJECT

private slots:
    void noDisplay_data();
    void noDisplay();
    void startMessagesPassOn();
};

void TestProgram::noDisplay_data() {
    QTest::addColumn<QStringList>("settings");
    QTest::addColumn<QByteArray>("line");

    QTest::newRow("nothing set") << QStringList{}
                                 << QByteArray("tessivo_gui: cannot open the window: no display "
                                               "(DISPLAY is not set)\n");
    // No X server listens on a display number this high.
    QTest::newRow("DISPLAY with no server")
        << QStringList{"DISPLAY=:4093"}
        << QByteArray("tessivo_gui: cannot open the window on the display (DISPLAY=\":4093\")\n");
    QTest::newRow("X asked for, DISPLAY not set")
        << QStringList{"QT_QPA_PLATFORM=xcb"}
        << QByteArray(
               "tessivo_gui: cannot open the window on the display (QT_QPA_PLATFORM=\"xcb\")\n");
}

void TestProgram::noDisplay() {
    QFETCH(QStringList, settings);
    QFETCH(QByteArray, line);

    const Run run = runPicker({}, settings);
    QCOMPARE(run.status, 1);
    QCOMPARE(run.err, line);
    QCOMPARE(run.out, QByteArray());
}

// What Qt says while the program starts is held only until it knows there
// is a display, then passed on.
void TestProgram::startMessagesPassOn() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("QT_SCALE_FACTOR_ROUNDING_POLICY"), QStringLiteral("Sideways"));
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(TESSIVO_GUI), {});
    QVERIFY(process.waitForStarted());
    QByteArray err;
    for (int i = 0; i < 200 && !err.contains("Sideways"); ++i) {
        process.waitForReadyRead(100);
        err += process.readAllStandardError();
    }
    QCOMPARE(process.state(), QProcess::Running);
    process.kill();
    process.waitForFinished();
    QVERIFY2(err.contains("Unknown scale factor rounding policy: Sideways"), err.constData());
}

TESSIVO_TEST_MAIN(TestProgram)
#include "tst_program.moc"
