// Runs the window in a process of its own for one way of ending the program,
// or to print where its frame went on the screen ("place"):
//   tessivo_scenario SCENARIO DEVICE STAT
// It prints "continued" when the program went on where it should have ended.
#include "tapplication.h"
#include "testsupport.h"

#include "tessivo.h"

#include <QAbstractButton>
#include <QTest>

#include <cstdio>

namespace {

int continued(const char *what = "continued") {
    std::printf("%s\n", what);
    std::fflush(stdout);
    return 3;
}

} // namespace

int main(int argc, char *argv[]) {
    TApplication app(argc, argv);
    ManualDemoTimer manualDemoTimer;
    app.installEventFilter(&manualDemoTimer);
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s SCENARIO DEVICE STAT\n", argv[0]);
        return 2;
    }
    const QString scenario = QString::fromLocal8Bit(argv[1]);
    TfrmColours window(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    window.show();

    if (scenario == "place") {
        QCoreApplication::processEvents();
        const QRect frame = window.frameGeometry();
        std::printf("%d,%d %dx%d\n", frame.x(), frame.y(), frame.width(), frame.height());
        return 0;
    }
    if (scenario == "quit") {
        clickChild(window, QStringLiteral("butQuit"));
        return continued();
    }
    if (scenario == "escape" || scenario == "ctrl-q") {
        window.activateWindow();
        if (!QTest::qWaitForWindowActive(&window))
            return continued("window never became active");
        if (scenario == "escape")
            QTest::keyClick(&window, Qt::Key_Escape);
        else
            QTest::keyClick(&window, Qt::Key_Q, Qt::ControlModifier);
        return continued();
    }
    if (scenario == "close") {
        QTimer::singleShot(0, &window, &QWidget::close);
        const int status = app.exec();
        std::printf("event loop ended\n");
        return status;
    }
    if (scenario == "cancel-device") {
        BoxWatcher box(QMessageBox::Cancel);
        clickChild(window, QStringLiteral("lblColour100"));
        return continued();
    }
    if (scenario == "cancel-stat") {
        clickChild(window, QStringLiteral("butDemo"));
        window.findChild<QAbstractButton *>(QStringLiteral("radColourCpu"))->click();
        BoxWatcher box(QMessageBox::Cancel);
        tick(window);
        return continued();
    }
    if (scenario == "nested-ok" || scenario == "nested-cancel") {
        // The first tick fails and opens the box. Under it two more ticks and
        // the change to CPU (one write for each of the two buttons that
        // change) fail to open the device, then two CPU ticks to read the
        // CPU times.
        clickChild(window, QStringLiteral("butDemo"));
        BoxWatcher box(scenario == "nested-ok" ? QMessageBox::Ok : QMessageBox::Cancel);
        box.whileOpen = [&] {
            for (int i = 0; i < 2; ++i)
                tick(window);
            window.findChild<QAbstractButton *>(QStringLiteral("radColourCpu"))->click();
            for (int i = 0; i < 2; ++i)
                tick(window);
            int open = 0;
            for (QWidget *widget : QApplication::topLevelWidgets())
                open += qobject_cast<QMessageBox *>(widget) && widget->isVisible();
            std::printf("under the box: %d open\n", open);
            std::fflush(stdout);
        };
        tick(window);
        if (box.shown != 1)
            return continued("the first failure opened no box");
        std::printf("carried on\n");
        return 0;
    }
    std::fprintf(stderr, "unknown scenario %s\n", argv[1]);
    return 2;
}
