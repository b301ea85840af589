// The palette for those who do not point at it: each cell's name for a
// screen reader and a tooltip, the keyboard's way round the cells and the
// window, and the mark on the cell with the focus.
#include "testmain.h"
#include "testsupport.h"

#include "tessivo.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QKeyEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>

namespace {

// Row by row, as the palette shows them, three to a line.
// clang-format off
const char *const kTitles[27] = {
    "maroon (100)", "red (200)", "pink (211)",
    "olive (110)", "yellow (220)", "light-yellow (221)",
    "black (000)", "grey (111)", "white (222)",
    "dark-green (010)", "green (020)", "light-green (121)",
    "teal (011)", "cyan (022)", "light-cyan (122)",
    "lime (120)", "spring-green (021)", "orange (210)",
    "navy (001)", "blue (002)", "light-blue (112)",
    "purple (101)", "magenta (202)", "light-magenta (212)",
    "azure (012)", "violet (102)", "rose (201)",
};
// clang-format on

QString codeOf(int index) {
    // The code sits just before the closing bracket: "maroon (100)" has 12 characters, so mid(8,
    // 3) gives "100".
    const QString title = QLatin1String(kTitles[index]);
    return title.mid(title.size() - 4, 3);
}

QAbstractButton *cell(QWidget &window, int index) {
    return window.findChild<QAbstractButton *>(QStringLiteral("lblColour") + codeOf(index));
}

// A key as the keyboard gives it: to the widget with the focus.
void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    // The focus is looked up anew for each key, so a sequence of presses follows the focus as it
    // moves. It needs an active window, since otherwise there is no focus widget to send to.
    QTest::keyClick(QApplication::focusWidget(), key, modifiers);
}

// Returns a readable stand-by name when nothing has the focus, so a failed comparison reports it
// instead of crashing.
QString focusName() {
    QWidget *focus = QApplication::focusWidget();
    return focus ? focus->objectName() : QStringLiteral("<none>");
}

using Keys = QList<int>;

} // namespace

class TestAccess : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls init() and cleanup() around every data row, not just once for each test
    // function.
    void init();
    void cleanup();

    void cellTitles_data();
    void cellTitles();
    void cellsAreButtons_data();
    void cellsAreButtons();
    void arrowsMoveAmongTheCells_data();
    void arrowsMoveAmongTheCells();
    void keysPick_data();
    void keysPick();
    void heldKeyPicksOnce_data();
    void heldKeyPicksOnce();
    void tabOrder_data();
    void tabOrder();
    void tabFollowsTheEye_data();
    void tabFollowsTheEye();
    void controlsSayWhatTheyDo_data();
    void controlsSayWhatTheyDo();
    void focusMark_data();
    void focusMark();

private:
    QTemporaryDir dir;
    QString device;
    std::unique_ptr<TfrmColours> window;
};

void TestAccess::init() {
    device = dir.filePath(QStringLiteral("device"));
    QVERIFY(writeFile(device, ""));
    window = std::make_unique<TfrmColours>(device);
    window->show();
    // QApplication::focusWidget() is null until the window is active, and nearly every case sends
    // its keys there.
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
}

void TestAccess::cleanup() {
    // The window goes first, so that it never outlives the device file it was given.
    window.reset();
    QFile::remove(device);
}

void TestAccess::cellTitles_data() {
    QTest::addColumn<int>("index");
    for (int i = 0; i < 27; ++i)
        QTest::newRow(kTitles[i]) << i;
}

void TestAccess::cellTitles() {
    QFETCH(int, index);
    QAbstractButton *label = cell(*window, index);
    QVERIFY(label);
    const QString title = QLatin1String(kTitles[index]);
    QCOMPARE(label->toolTip(), title);
    // What a screen reader is told, through Qt's accessibility layer.
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(label);
    QVERIFY(accessible);
    QCOMPARE(accessible->text(QAccessible::Name), title);
}

void TestAccess::cellsAreButtons_data() {
    QTest::addColumn<int>("index");
    for (int i : {0, 6, 17, 26})
        QTest::newRow(kTitles[i]) << i;
}

void TestAccess::cellsAreButtons() {
    QFETCH(int, index);
    // A screen reader announces a button, and its press picks the colour.
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(cell(*window, index));
    QVERIFY(accessible);
    QCOMPARE(accessible->role(), QAccessible::Button);
    QAccessibleActionInterface *actions = accessible->actionInterface();
    QVERIFY(actions);
    QVERIFY(actions->actionNames().contains(QAccessibleActionInterface::pressAction()));
    WriteSpy spy(device);
    // An animated click: the button is shown pressed for a moment.
    actions->doAction(QAccessibleActionInterface::pressAction());
    QTRY_COMPARE(spy.writes(), QByteArrayList{codeOf(index).toLatin1() + '\n'});
}

void TestAccess::arrowsMoveAmongTheCells_data() {
    QTest::addColumn<Keys>("keys");
    QTest::addColumn<QString>("code");

    // From the first cell, where the focus starts.
    QTest::newRow("none: the first cell") << Keys{} << "100";
    QTest::newRow("right") << Keys{Qt::Key_Right} << "200";
    QTest::newRow("down") << Keys{Qt::Key_Down} << "010";
    QTest::newRow("down, right, up, left: back")
        << Keys{Qt::Key_Down, Qt::Key_Right, Qt::Key_Up, Qt::Key_Left} << "100";
    QTest::newRow("left at the left edge") << Keys{Qt::Key_Left} << "100";
    QTest::newRow("up at the top") << Keys{Qt::Key_Up} << "100";
    QTest::newRow("down twice: the last row") << Keys{Qt::Key_Down, Qt::Key_Down} << "001";
    QTest::newRow("down at the bottom") << Keys{Qt::Key_Down, Qt::Key_Down, Qt::Key_Down} << "001";
    Keys across(8, Qt::Key_Right);
    QTest::newRow("right eight times: the row's end") << across << "222";
    QTest::newRow("right at the right edge") << across + Keys{Qt::Key_Right} << "222";
    QTest::newRow("to the last cell")
        << across + Keys{Qt::Key_Down, Qt::Key_Down, Qt::Key_Down} << "201";
    // A row's ends are edges too: no wrap into the row before or after.
    QTest::newRow("left at the middle row's start") << Keys{Qt::Key_Down, Qt::Key_Left} << "010";
    QTest::newRow("right at the middle row's end")
        << Keys{Qt::Key_Down} + across + Keys{Qt::Key_Right} << "210";
    QTest::newRow("into the middle")
        << Keys{Qt::Key_Down, Qt::Key_Right, Qt::Key_Right, Qt::Key_Right, Qt::Key_Right} << "022";
}

void TestAccess::arrowsMoveAmongTheCells() {
    QFETCH(Keys, keys);
    QFETCH(QString, code);

    // The spy starts before the first key, so a write caused by merely moving the focus would be
    // caught.
    WriteSpy spy(device);
    for (int key : keys)
        press(Qt::Key(key));
    QCOMPARE(focusName(), QStringLiteral("lblColour") + code);
    // Moving picks nothing.
    QCOMPARE(spy.writes(), QByteArrayList());
    // The cell reached is the palette's one stop for Tab.
    for (int i = 0; i < 27; ++i)
        QCOMPARE(cell(*window, i)->focusPolicy(),
                 codeOf(i) == code ? Qt::StrongFocus : Qt::ClickFocus);
}

void TestAccess::keysPick_data() {
    QTest::addColumn<Keys>("keys");
    // Held as an int, which Qt Test can store without a further metatype declaration, and turned
    // back into flags when the keys are pressed.
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QByteArrayList>("writes");

    QTest::newRow("Space") << Keys{Qt::Key_Space} << int(Qt::NoModifier) << QByteArrayList{"100\n"};
    QTest::newRow("Return") << Keys{Qt::Key_Return} << int(Qt::NoModifier)
                            << QByteArrayList{"100\n"};
    QTest::newRow("Enter on the keypad")
        << Keys{Qt::Key_Enter} << int(Qt::KeypadModifier) << QByteArrayList{"100\n"};
    // Index 9, then 10: the code written is that of the cell in focus, "020", not that of the cell
    // where the focus began.
    QTest::newRow("the cell moved to") << Keys{Qt::Key_Down, Qt::Key_Right, Qt::Key_Space}
                                       << int(Qt::NoModifier) << QByteArrayList{"020\n"};
    QTest::newRow("twice") << Keys{Qt::Key_Space, Qt::Key_Right, Qt::Key_Return}
                           << int(Qt::NoModifier) << QByteArrayList{"100\n", "200\n"};
    QTest::newRow("Ctrl+Space picks nothing")
        << Keys{Qt::Key_Space} << int(Qt::ControlModifier) << QByteArrayList{};
    QTest::newRow("a letter picks nothing")
        << Keys{Qt::Key_A} << int(Qt::NoModifier) << QByteArrayList{};
}

void TestAccess::keysPick() {
    QFETCH(Keys, keys);
    QFETCH(int, modifiers);
    QFETCH(QByteArrayList, writes);

    WriteSpy spy(device);
    // The modifiers go with the last key only; the ones before it merely move the focus or pick
    // plainly.
    for (qsizetype i = 0; i < keys.size(); ++i)
        press(Qt::Key(keys[i]),
              Qt::KeyboardModifiers::fromInt(i == keys.size() - 1 ? modifiers : 0));
    QCOMPARE(spy.writes(), writes);
}

void TestAccess::heldKeyPicksOnce_data() {
    QTest::addColumn<int>("key");
    QTest::newRow("Space") << int(Qt::Key_Space);
    QTest::newRow("Return") << int(Qt::Key_Return);
}

void TestAccess::heldKeyPicksOnce() {
    QFETCH(int, key);
    WriteSpy spy(device);
    QWidget *focused = QApplication::focusWidget();
    // The first press, then the ones the keyboard repeats while it is held,
    // then its release.
    for (int i = 0; i < 5; ++i) {
        QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier, QString(), i > 0);
        QApplication::sendEvent(focused, &event);
    }
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    QApplication::sendEvent(focused, &release);
    QCOMPARE(spy.writes(), QByteArrayList{"100\n"});
}

void TestAccess::tabOrder_data() {
    QTest::addColumn<QString>("reach");
    QTest::addColumn<bool>("demo");
    QTest::addColumn<bool>("forward");
    QTest::addColumn<QStringList>("stops");

    // Palette, Demo Mode, Quit, the demo panel: the palette is met at the
    // cell last in focus, 210, reached by the arrows or by a click.
    const QStringList forward{"butDemo", "butQuit", "lblColour210", "butDemo"};
    // The fourth stop repeats the first, which shows that the three stops form a closed ring.
    QTest::newRow("palette, Tab") << "arrows" << false << true << forward;
    QTest::newRow("palette, Shift+Tab")
        << "arrows" << false << false
        << QStringList{"butQuit", "butDemo", "lblColour210", "butQuit"};
    QTest::newRow("palette, Tab after a click") << "click" << false << true << forward;
    // With the demo panel open the palette is no stop, and each group of radio buttons is met
    // once, at its checked button: "radSlow" for the speed and "radColour27" for the table.
    QTest::newRow("demo panel, Tab")
        << "arrows" << true << true << QStringList{"butQuit", "radSlow", "radColour27", "butDemo"};
}

void TestAccess::tabOrder() {
    QFETCH(QString, reach);
    QFETCH(bool, demo);
    QFETCH(bool, forward);
    QFETCH(QStringList, stops);

    if (reach == "click") {
        clickChild(*window, QStringLiteral("lblColour210"));
    } else {
        // One step down and eight right lead to index 9 + 8 = 17, "210", the same cell the click
        // reaches.
        press(Qt::Key_Down);
        for (int i = 0; i < 8; ++i)
            press(Qt::Key_Right);
    }
    QCOMPARE(focusName(), QStringLiteral("lblColour210"));
    if (demo) {
        // Tab goes from the cell to the demo button and Space presses it; the focus stays there,
        // which is where the walk below begins.
        press(Qt::Key_Tab);
        press(Qt::Key_Space);
        QVERIFY(window->findChild<QWidget *>(QStringLiteral("pnlDemo"))->isVisible());
        QCOMPARE(focusName(), QStringLiteral("butDemo"));
    }
    QStringList met;
    for (int i = 0; i < stops.size(); ++i) {
        // Qt reports Shift+Tab as Key_Backtab with the Shift modifier, so both are given.
        press(forward ? Qt::Key_Tab : Qt::Key_Backtab,
              forward ? Qt::NoModifier : Qt::ShiftModifier);
        met << focusName();
    }
    QCOMPARE(met, stops);
}

void TestAccess::tabFollowsTheEye_data() {
    QTest::addColumn<bool>("demo");
    QTest::addColumn<QStringList>("stops");

    // From no focus at all: top to bottom, left to right.
    QTest::newRow("palette") << false
                             << QStringList{"lblColour100", "butDemo", "butQuit", "lblColour100"};
    QTest::newRow("demo panel") << true
                                << QStringList{"radSlow", "radColour27", "butDemo", "butQuit",
                                               "radSlow"};
}

void TestAccess::tabFollowsTheEye() {
    QFETCH(bool, demo);
    QFETCH(QStringList, stops);

    if (demo)
        clickChild(*window, QStringLiteral("butDemo"));
    QApplication::focusWidget()->clearFocus();
    QStringList met;
    for (int i = 0; i < stops.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : window.get(),
                        Qt::Key_Tab);
        met << focusName();
    }
    QCOMPARE(met, stops);
}

void TestAccess::controlsSayWhatTheyDo_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("demo");
    QTest::addColumn<QString>("says");

    // says: a fact the tooltip must give, where the caption hints at one
    QTest::newRow("Demo Mode") << "butDemo" << false << "";
    QTest::newRow("Normal Mode") << "butDemo" << true << "";
    QTest::newRow("Quit") << "butQuit" << false << "";
    QTest::newRow("Slow") << "radSlow" << true << "1000 ms";
    QTest::newRow("Moderate") << "radModerate" << true << "300 ms";
    QTest::newRow("Fast") << "radFast" << true << "100 ms";
    QTest::newRow("27") << "radColour27" << true << "27";
    QTest::newRow("8") << "radColour8" << true << "eight";
    QTest::newRow("CPU") << "radColourCpu" << true << "load";
    QTest::newRow("High") << "radColourHigh" << true << "light";
    QTest::newRow("Mid") << "radColourMid" << true << "bright";
    QTest::newRow("Low") << "radColourLow" << true << "dark";
    QTest::newRow("Peak wave") << "radColourPeakWave" << true << "rises";
    QTest::newRow("R/B") << "radColourRB" << true << "red, then blue";
}

void TestAccess::controlsSayWhatTheyDo() {
    QFETCH(QString, name);
    QFETCH(bool, demo);
    QFETCH(QString, says);

    if (demo)
        clickChild(*window, QStringLiteral("butDemo"));
    auto *button = window->findChild<QAbstractButton *>(name);
    QVERIFY(button);
    const QString caption = button->text();
    QCOMPARE(caption, QString::fromLatin1(QTest::currentDataTag()));
    // The tooltip says more than the caption; the name a screen reader
    // gives holds the caption seen, and what it stands for.
    const QString tip = button->toolTip();
    QVERIFY2(tip.size() > caption.size() + 10, qPrintable(tip));
    QVERIFY2(tip.contains(says), qPrintable(tip));
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(button);
    QVERIFY(accessible);
    const QString spoken = accessible->text(QAccessible::Name);
    QVERIFY2(spoken.startsWith(caption) && spoken.size() > caption.size() + 2, qPrintable(spoken));
}

void TestAccess::focusMark_data() {
    QTest::addColumn<Keys>("keys");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QRgb>("mark");

    // The mark contrasts with the cell: white on the dark ones, black on white and yellow. The
    // keys lead to indexes 0, 8, 6, 4 and 19.
    QTest::newRow("maroon, a white mark") << Keys{} << "100" << QRgb(0xFFFFFF);
    QTest::newRow("white, a black one") << Keys(8, Qt::Key_Right) << "222" << QRgb(0x000000);
    QTest::newRow("black, a white one") << Keys(6, Qt::Key_Right) << "000" << QRgb(0xFFFFFF);
    QTest::newRow("yellow, a black one") << Keys(4, Qt::Key_Right) << "220" << QRgb(0x000000);
    QTest::newRow("blue, a white one")
        << Keys{Qt::Key_Down, Qt::Key_Down, Qt::Key_Right} << "002" << QRgb(0xFFFFFF);
}

void TestAccess::focusMark() {
    QFETCH(Keys, keys);
    QFETCH(QString, code);
    QFETCH(QRgb, mark);

    for (int key : keys)
        press(Qt::Key(key));
    auto *focused = window->findChild<QAbstractButton *>(QStringLiteral("lblColour") + code);
    QCOMPARE(QApplication::focusWidget(), focused);
    const auto ring = [&](QAbstractButton *label) {
        const QImage image = label->grab().toImage();
        const int y = image.height() / 2;
        return std::array<QRgb, 3>{image.pixel(4, y) & 0xFFFFFF, image.pixel(1, y) & 0xFFFFFF,
                                   image.pixel(image.width() / 2, y) & 0xFFFFFF};
    };
    // The ring, with the cell's own colour outside it (within the black
    // cell's outline) and inside.
    const auto [onRing, outside, middle] = ring(focused);
    QCOMPARE(onRing, mark);
    QVERIFY(outside != mark);
    QCOMPARE(middle, outside);

    // Gone once the focus moves on.
    press(Qt::Key_Tab);
    QVERIFY(QApplication::focusWidget() != focused);
    QCOMPARE(ring(focused)[0], ring(focused)[1]);
}

TESSIVO_TEST_MAIN(TestAccess)
#include "tst_access.moc"
