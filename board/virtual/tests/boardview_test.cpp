// The LED view in-process, on Qt's offscreen platform: what it says before
// the first period and after one, its icon, and its size.
#include <gtest/gtest.h>

#include <QApplication>
#include <QIcon>
#include <QLabel>

#include <cstdlib>
#include <string>

#include "boardview.h"

namespace {

// A period of `ticks` jiffies in which each channel is high for the
// jiffies its digit of the code gives: 0 none, 1 half, 2 all.
LedPeriod period(const char *code, int ticks = 4) {
    LedPeriod p;
    for (int j = 0; j < ticks; j++) {
        uint32_t lines = 0;
        for (size_t ch = 0; ch < 3; ch++)
            if (j < (code[ch] - '0') * ticks / 2)
                lines |= kLineMask[ch];
        p.wave.push_back(lines);
    }
    return p;
}

class BoardViewWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        static int argc = 1;
        static char name[] = "tessivo_board_tests";
        static char *argv[] = {name, nullptr};
        app = new QApplication(argc, argv);
    }
    static void TearDownTestSuite() {
        delete app;
        app = nullptr;
    }
    static std::string text(const BoardView &view, const char *label) {
        const auto *l = view.findChild<QLabel *>(QString::fromLatin1(label));
        return l ? l->text().toStdString() : std::string("<no ") + label + ">";
    }

    static QApplication *app;
};
QApplication *BoardViewWindow::app = nullptr;

TEST_F(BoardViewWindow, NamesTheColourFromTheStart) {
    BoardView view(QStringLiteral("/dev/tessivo"));
    // Dark until written, as the module leaves the lines at its load.
    EXPECT_EQ(text(view, "lblColour"), "off (000)");
    const QString levels = QString::fromStdString(text(view, "lblLevels"));
    EXPECT_EQ(levels.count(QStringLiteral("off")), 3) << levels.toStdString();
    EXPECT_EQ(levels.count(QStringLiteral("line low")), 3) << levels.toStdString();

    struct Shown {
        const char *code, *title;
    };
    for (const Shown &s : {Shown{"210", "orange (210)"}, Shown{"222", "white (222)"},
                           Shown{"000", "off (000)"}, Shown{"102", "violet (102)"}}) {
        view.showPeriod(period(s.code));
        EXPECT_EQ(text(view, "lblColour"), s.title);
    }
}

TEST_F(BoardViewWindow, HasTheProjectsIconAndNoEmptyStrip) {
    BoardView view(QStringLiteral("/dev/tessivo"));
    const QList<QSize> sizes = view.windowIcon().availableSizes();
    for (int size : {16, 24, 32, 48})
        EXPECT_TRUE(sizes.contains(QSize(size, size))) << size;

    // As large as what it shows, before and after a period.
    EXPECT_EQ(view.size(), view.sizeHint());
    view.show();
    view.showPeriod(period("121"));
    QCoreApplication::processEvents();
    EXPECT_EQ(view.height(), view.sizeHint().height());
}

} // namespace
