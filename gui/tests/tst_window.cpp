// The window as the user meets it: design, palette, layout at any size, the
// demo panel, and every way the program ends (in a process of its own).
#include "testmain.h"
#include "testsupport.h"

#include "tessivo.h"

#include <QAbstractButton>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QPalette>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>

#include <optional>

namespace {

// Each digit of the code gives one channel, in the order red, green, blue: 0 is 0x00, 1 is 0x80
// and 2 is 0xFF, so "210" is 0xFF8000. The alpha byte is zero, so a colour read from an image must
// go through pixel() before it is compared.
struct PaletteCell {
    const char *code;
    QRgb colour;
};
// Row by row, nine to a row.
const PaletteCell kPalette[27] = {
    {"100", 0x800000}, {"200", 0xFF0000}, {"211", 0xFF8080}, {"110", 0x808000}, {"220", 0xFFFF00},
    {"221", 0xFFFF80}, {"000", 0x000000}, {"111", 0x808080}, {"222", 0xFFFFFF}, {"010", 0x008000},
    {"020", 0x00FF00}, {"121", 0x80FF80}, {"011", 0x008080}, {"022", 0x00FFFF}, {"122", 0x80FFFF},
    {"120", 0x80FF00}, {"021", 0x00FF80}, {"210", 0xFF8000}, {"001", 0x000080}, {"002", 0x0000FF},
    {"112", 0x8080FF}, {"101", 0x800080}, {"202", 0xFF00FF}, {"212", 0xFF80FF}, {"012", 0x0080FF},
    {"102", 0x8000FF}, {"201", 0xFF0080},
};

QAbstractButton *cell(QWidget &window, int index) {
    return window.findChild<QAbstractButton *>(QStringLiteral("lblColour") + kPalette[index].code);
}

// Lets up to five rounds of events pass until the window reports the size asked for. Posted events
// are sent last, so that layout requests left by the resize are carried out before a caller reads
// any geometry. False means the size was not taken, and callers fail on it rather than measure a
// window of another size.
bool resizeTo(QWidget &window, QSize size) {
    window.resize(size);
    for (int i = 0; i < 5 && window.size() != size; ++i)
        QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
    return window.size() == size;
}

// Drops the alpha byte, which is 0xFF in an opaque image, so the result compares directly with the
// palette's values and with QRgb(0) for black.
QRgb pixel(const QImage &image, QPoint at) {
    return image.pixel(at) & 0xFFFFFF;
}

} // namespace

class TestWindow : public QObject {
    Q_OBJECT

private slots:
    void designState();
    void paletteCells_data();
    void paletteCells();
    void blackCellOutline_data();
    void blackCellOutline();
    void cellsStayEqual_data();
    void cellsStayEqual();
    void bottomBarButtonsGrowEqually_data();
    void bottomBarButtonsGrowEqually();
    void demoPanelControls_data();
    void demoPanelControls();
    void demoPanelGrowsWithItsText_data();
    void demoPanelGrowsWithItsText();
    void placement_data();
    void placement();
    void endings_data();
    void endings();

private:
    // Shared by the tests and removed with this object. Nothing here creates "no-device" in it, so
    // windows given that path have no device. Written files stay between rows: screens.json is
    // overwritten each time, and endings names its files after the scenario to keep them apart.
    QTemporaryDir dir;
};

// Fixes the state the window has before any input. Exposure is awaited first because position and
// layout are settled only once the window is shown.
void TestWindow::designState() {
    const QString device = dir.filePath(QStringLiteral("no-device"));
    TfrmColours window(device);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QCOMPARE(window.objectName(), QStringLiteral("frmColours"));
    QCOMPARE(window.windowTitle(), QStringLiteral("Tessivo colour picker"));
    // The window is placed at (353, 170), frame included; the client is 449 x 192.
    QCOMPARE(window.pos(), QPoint(353, 170));
    QCOMPARE(window.size(), QSize(449, 192));
    QCOMPARE(window.findChild<QWidget *>(QStringLiteral("pnlColours"))->geometry(),
             QRect(0, 0, 449, 156));
    QCOMPARE(window.findChild<QWidget *>(QStringLiteral("pnlOther"))->geometry(),
             QRect(0, 156, 449, 36));
    QVERIFY(!window.findChild<QWidget *>(QStringLiteral("pnlDemo"))->isVisible());
    QCOMPARE(window.findChild<QPushButton *>(QStringLiteral("butDemo"))->text(),
             QStringLiteral("Demo Mode"));
    QCOMPARE(window.findChild<QPushButton *>(QStringLiteral("butQuit"))->text(),
             QStringLiteral("Quit"));
    QVERIFY(window.findChild<QRadioButton *>(QStringLiteral("radSlow"))->isChecked());
    QVERIFY(window.findChild<QRadioButton *>(QStringLiteral("radColour27"))->isChecked());
    // The demo is not running yet, but its timer already holds 1000 ms while Slow is the checked
    // speed.
    auto *timer = window.findChild<QTimer *>(QStringLiteral("tmrDemo"));
    QVERIFY(!timer->isActive());
    QCOMPARE(timer->interval(), 1000);

    // Black in the margins and gaps; at design size the cells are 46 x 48,
    // one column 45.
    const QImage image = window.grab().toImage();
    QCOMPARE(pixel(image, {0, 0}), QRgb(0));
    // The first cell ends at x = 47, so two further is 49, inside the gap at 48 to 51. The cell's
    // coordinates also serve for the window's image because the panel starts at (0, 0).
    QCOMPARE(pixel(image, cell(window, 0)->geometry().topRight() + QPoint(2, 5)), QRgb(0));
    // Counts labels, not columns. The margins take 4 pixels and the eight gaps 32, leaving 413 of
    // 449, which is eight columns of 46 and one of 45. That column has a label in each of the
    // three rows, hence 3.
    int narrow = 0;
    for (int i = 0; i < 27; ++i) {
        QCOMPARE(cell(window, i)->height(), 48);
        QVERIFY(cell(window, i)->width() == 46 || cell(window, i)->width() == 45);
        narrow += cell(window, i)->width() == 45;
    }
    QCOMPARE(narrow, 3);

    const QList<QSize> iconSizes = window.windowIcon().availableSizes();
    for (int size : {16, 24, 32, 48})
        QVERIFY2(iconSizes.contains(QSize(size, size)), qPrintable(QString::number(size)));

    // Showing the window sends nothing: the LED keeps what the driver holds.
    QCoreApplication::processEvents();
    QVERIFY(!QFileInfo::exists(device));
}

void TestWindow::paletteCells_data() {
    QTest::addColumn<int>("index");
    for (int i = 0; i < 27; ++i)
        QTest::newRow(kPalette[i].code) << i;
}

void TestWindow::paletteCells() {
    QFETCH(int, index);
    TfrmColours window(dir.filePath(QStringLiteral("no-device")));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QAbstractButton *label = cell(window, index);
    QVERIFY(label);
    QVERIFY(label->text().isEmpty());
    auto *grid = qobject_cast<QGridLayout *>(
        window.findChild<QWidget *>(QStringLiteral("pnlColours"))->layout());
    int row, column, rowSpan, columnSpan;
    grid->getItemPosition(grid->indexOf(label), &row, &column, &rowSpan, &columnSpan);
    QCOMPARE(row, index / 9);
    QCOMPARE(column, index % 9);

    const QImage image = window.grab().toImage();
    const QRect shown = label->geometry().translated(label->parentWidget()->pos());
    const QRgb colour = kPalette[index].colour;
    QCOMPARE(pixel(image, shown.center()), colour);
    QCOMPARE(pixel(image, shown.topLeft() + QPoint(1, 1)), colour);
    QCOMPARE(pixel(image, shown.bottomRight() - QPoint(1, 1)), colour);
    // Black on the black window would not be seen: only that cell has a
    // line of the toolkit's mid colour round it, which shows on black.
    const QColor mid = QApplication::palette().color(QPalette::Mid);
    QVERIFY(qGray(mid.rgb()) >= 64);
    const QRgb edge = QLatin1String(kPalette[index].code) == "000" ? mid.rgb() & 0xFFFFFF : colour;
    for (const QPoint &at :
         {shown.topLeft(), shown.topRight(), shown.bottomLeft(), shown.bottomRight(),
          QPoint(shown.center().x(), shown.top()), QPoint(shown.left(), shown.center().y())})
        QCOMPARE(pixel(image, at), edge);
}

void TestWindow::blackCellOutline_data() {
    QTest::addColumn<QPalette>("palette");
    QTest::addColumn<int>("outline");

    // QPalette(button) derives a theme from one colour as Qt's styles do:
    // Light 150 % of it, Mid 67 %, and white text on a dark one.
    QTest::newRow("light: the design's mid grey")
        << QPalette(QColor(0xEF, 0xEF, 0xEF)) << int(QPalette::Mid);
    QTest::newRow("dark: Mid and Light are near black, the text is white")
        << QPalette(QColor(0x35, 0x35, 0x35)) << int(QPalette::WindowText);
    QPalette lighterLight(QColor(0x35, 0x35, 0x35));
    lighterLight.setColor(QPalette::Light, QColor(0x90, 0x90, 0x90));
    QTest::newRow("dark with a light Light") << lighterLight << int(QPalette::Light);
}

void TestWindow::blackCellOutline() {
    QFETCH(QPalette, palette);
    QFETCH(int, outline);

    const QPalette saved = QApplication::palette();
    QApplication::setPalette(palette);
    QImage image;
    QRect shown;
    {
        TfrmColours window(dir.filePath(QStringLiteral("no-device")));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        image = window.grab().toImage();
        QAbstractButton *black = cell(window, 6);
        shown = black->geometry().translated(black->parentWidget()->pos());
    }
    QApplication::setPalette(saved);

    // The window stays black whatever the theme; the cell's line shows on it.
    const QRgb line = palette.color(QPalette::ColorRole(outline)).rgb() & 0xFFFFFF;
    QVERIFY2(qGray(line) >= 0x60, qPrintable(QString::number(line, 16)));
    QCOMPARE(pixel(image, shown.topLeft() - QPoint(1, 1)), QRgb(0));
    QCOMPARE(pixel(image, shown.center()), QRgb(0));
    for (const QPoint &at :
         {shown.topLeft(), shown.bottomRight(), QPoint(shown.center().x(), shown.top()),
          QPoint(shown.left(), shown.center().y())})
        QCOMPARE(pixel(image, at), line);
}

// The sizes leave different remainders. At 450 x 193 the widths share 414 pixels, exactly 46 each,
// while the heights share 145, giving 48, 48 and 49. At 1013 wide the columns share 977, so five
// get 109 and four get 108.
void TestWindow::cellsStayEqual_data() {
    QTest::addColumn<QSize>("size");
    QTest::newRow("design") << QSize(449, 192);
    QTest::newRow("one pixel wider and taller") << QSize(450, 193);
    QTest::newRow("large") << QSize(1013, 707);
    QTest::newRow("small") << QSize(211, 101);
    QTest::newRow("wide and flat") << QSize(900, 120);
    QTest::newRow("narrow and tall") << QSize(260, 600);
}

// Compares each cell with its left and upper neighbours, which proves margins, gaps and alignment
// across the grid, and then compares the largest cell with the smallest.
void TestWindow::cellsStayEqual() {
    QFETCH(QSize, size);
    TfrmColours window(dir.filePath(QStringLiteral("no-device")));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(resizeTo(window, size));

    const QRect panel = window.findChild<QWidget *>(QStringLiteral("pnlColours"))->geometry();
    QCOMPARE(panel, QRect(0, 0, size.width(), size.height() - 36));

    int minWidth = INT_MAX, maxWidth = 0, minHeight = INT_MAX, maxHeight = 0;
    for (int i = 0; i < 27; ++i) {
        const QRect r = cell(window, i)->geometry();
        const int row = i / 9, column = i % 9;
        minWidth = std::min(minWidth, r.width());
        maxWidth = std::max(maxWidth, r.width());
        minHeight = std::min(minHeight, r.height());
        maxHeight = std::max(maxHeight, r.height());
        // Margins of 2 round the palette, gaps of 4 between cells, nine to a row.
        const QRect left = column ? cell(window, i - 1)->geometry() : QRect(0, 0, 2, 0);
        // The first row has no cell above, so a placeholder stands in and the check below uses the
        // margin of 2 instead. The test on row also keeps i - 9 from going negative.
        const QRect above = row ? cell(window, i - 9)->geometry() : QRect(0, 0, 0, 2);
        // QRect::right() is the last pixel inside, left + width - 1, so a gap of 4 puts the next
        // cell at right() + 5: a cell on 2 to 47 is followed by one at 52.
        QCOMPARE(r.left(), column ? left.right() + 5 : 2);
        QCOMPARE(r.top(), row ? above.bottom() + 5 : 2);
        if (column)
            QCOMPARE(r.top(), left.top());
        // In a panel 449 wide the last pixel is 448 and the margin is 447 and 448, so the last
        // column must end at 446.
        if (column == 8)
            QCOMPARE(r.right(), panel.width() - 3);
        if (row == 2)
            QCOMPARE(r.bottom(), panel.height() - 3);
    }
    // Equal means within one pixel, because the space need not divide by nine; leftover pixels may
    // go to any columns, but no more than one to each.
    QVERIFY2(maxWidth - minWidth <= 1,
             qPrintable(QStringLiteral("%1..%2").arg(minWidth).arg(maxWidth)));
    QVERIFY2(maxHeight - minHeight <= 1,
             qPrintable(QStringLiteral("%1..%2").arg(minHeight).arg(maxHeight)));
}

void TestWindow::bottomBarButtonsGrowEqually_data() {
    QTest::addColumn<QSize>("size");
    QTest::newRow("design") << QSize(449, 192);
    QTest::newRow("wider by 1") << QSize(450, 192);
    QTest::newRow("wider by 301") << QSize(750, 192);
    QTest::newRow("taller") << QSize(449, 400);
    QTest::newRow("narrower by 149") << QSize(300, 192);
}

// Measures growth from the design widths, not the widths themselves, so the buttons need not start
// equal.
void TestWindow::bottomBarButtonsGrowEqually() {
    QFETCH(QSize, size);
    TfrmColours window(dir.filePath(QStringLiteral("no-device")));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto *demo = window.findChild<QPushButton *>(QStringLiteral("butDemo"));
    auto *quit = window.findChild<QPushButton *>(QStringLiteral("butQuit"));
    const int demoAtDesign = demo->width(), quitAtDesign = quit->width();
    QCOMPARE(demoAtDesign + quitAtDesign, 449);

    QVERIFY(resizeTo(window, size));
    QCOMPARE(window.findChild<QWidget *>(QStringLiteral("pnlOther"))->geometry(),
             QRect(0, size.height() - 36, size.width(), 36));
    QCOMPARE(demo->geometry(), QRect(0, 0, demo->width(), 36));
    QCOMPARE(quit->geometry(), QRect(demo->width(), 0, size.width() - demo->width(), 36));
    // Growth is negative when the window narrows. Widening by 301 has to give 150 and 151 in
    // either order, and narrowing by 149 gives -74 and -75.
    const int demoGrowth = demo->width() - demoAtDesign, quitGrowth = quit->width() - quitAtDesign;
    QVERIFY2(std::abs(demoGrowth - quitGrowth) <= 1,
             qPrintable(QStringLiteral("%1 and %2").arg(demoGrowth).arg(quitGrowth)));
}

// Positions count from the button's own group, so radSlow and radColour27 can both be at (8, 8).
void TestWindow::demoPanelControls_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QPoint>("position");

    QTest::newRow("radSlow") << "radSlow"
                             << "Slow" << QPoint(8, 8);
    QTest::newRow("radModerate") << "radModerate"
                                 << "Moderate" << QPoint(8, 40);
    QTest::newRow("radFast") << "radFast"
                             << "Fast" << QPoint(8, 72);
    QTest::newRow("radColour27") << "radColour27"
                                 << "27" << QPoint(8, 8);
    QTest::newRow("radColour8") << "radColour8"
                                << "8" << QPoint(8, 40);
    QTest::newRow("radColourCpu") << "radColourCpu"
                                  << "CPU" << QPoint(8, 72);
    QTest::newRow("radColourHigh") << "radColourHigh"
                                   << "High" << QPoint(70, 8);
    QTest::newRow("radColourMid") << "radColourMid"
                                  << "Mid" << QPoint(70, 40);
    QTest::newRow("radColourLow") << "radColourLow"
                                  << "Low" << QPoint(70, 72);
    QTest::newRow("radColourPeakWave") << "radColourPeakWave"
                                       << "Peak wave" << QPoint(134, 8);
    QTest::newRow("radColourRB") << "radColourRB"
                                 << "R/B" << QPoint(134, 40);
}

void TestWindow::demoPanelControls() {
    QFETCH(QString, name);
    QFETCH(QString, caption);
    QFETCH(QPoint, position);

    TfrmColours window(dir.filePath(QStringLiteral("no-device")));
    window.show();
    clickChild(window, QStringLiteral("butDemo"));
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    auto *speed = window.findChild<QGroupBox *>(QStringLiteral("grpSpeed"));
    auto *colours = window.findChild<QGroupBox *>(QStringLiteral("grpColours"));
    QCOMPARE(speed->title(), QStringLiteral("Speed"));
    QCOMPARE(speed->geometry(), QRect(8, 8, 96, 136));
    QCOMPARE(colours->title(), QStringLiteral("Colours"));
    QCOMPARE(colours->geometry(), QRect(112, 8, 232, 136));

    auto *radio = window.findChild<QRadioButton *>(name);
    QVERIFY(radio);
    QCOMPARE(radio->text(), caption);
    // The group is taken from the button's parent, so a button outside any group box fails here
    // instead of being measured from the wrong origin.
    auto *group = qobject_cast<QGroupBox *>(radio->parentWidget());
    QVERIFY(group);
    // Positions count from the group's client area, below its title.
    QCOMPARE(radio->pos() - group->contentsRect().topLeft(), position);
    QVERIFY(group->contentsRect().contains(radio->geometry()));
    // Less than the size hint would cut the caption.
    QVERIFY(radio->width() >= radio->sizeHint().width());
    for (QRadioButton *other : group->findChildren<QRadioButton *>())
        QVERIFY2(other == radio || !other->geometry().intersects(radio->geometry()),
                 qPrintable(other->objectName()));

    // The panel keeps the toolkit's own colour, not the window's black.
    const QImage image = window.grab().toImage();
    const QColor panel = QApplication::palette().color(QPalette::Window);
    QCOMPARE(pixel(image, {3, 3}), panel.rgb() & 0xFFFFFF);
    // Without this, a palette whose window colour is black would let the check above pass on the
    // window's own background.
    QVERIFY(panel.rgb() != qRgb(0, 0, 0));
}

void TestWindow::demoPanelGrowsWithItsText_data() {
    QTest::addColumn<int>("points");
    QTest::addColumn<bool>("beforeStart");

    // The tests' own font is 9 points.
    QTest::newRow("9 pt, the design's") << 9 << true;
    QTest::newRow("14 pt from the start") << 14 << true;
    QTest::newRow("14 pt, changed while running") << 14 << false;
    QTest::newRow("20 pt from the start") << 20 << true;
    QTest::newRow("20 pt, changed while running") << 20 << false;
}

void TestWindow::demoPanelGrowsWithItsText() {
    QFETCH(int, points);
    QFETCH(bool, beforeStart);

    QFont font = QApplication::font();
    font.setPointSize(points);
    // A device, so that CPU mode, which shows every group, writes quietly.
    const QString device = dir.filePath(QStringLiteral("device"));
    QVERIFY(writeFile(device, ""));
    std::optional<TfrmColours> window;
    if (beforeStart) {
        const QFont saved = QApplication::font();
        QApplication::setFont(font);
        window.emplace(device);
        QApplication::setFont(saved);
        window->setFont(font);
    } else {
        window.emplace(device);
    }
    window->show();
    clickChild(*window, QStringLiteral("butDemo"));
    window->findChild<QRadioButton *>(QStringLiteral("radColourCpu"))->click();
    QVERIFY(QTest::qWaitForWindowExposed(&*window));
    if (!beforeStart)
        window->setFont(font);
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();

    auto *panel = window->findChild<QWidget *>(QStringLiteral("pnlDemo"));
    QVERIFY(window->rect().contains(panel->geometry()));
    const QList<QGroupBox *> groups = panel->findChildren<QGroupBox *>();
    QCOMPARE(groups.size(), 3);
    for (QGroupBox *group : groups) {
        QVERIFY2(group->isVisible(), qPrintable(group->objectName()));
        QVERIFY2(panel->rect().contains(group->geometry()), qPrintable(group->objectName()));
        for (QGroupBox *other : groups)
            QVERIFY2(other == group || !other->geometry().intersects(group->geometry()),
                     qPrintable(group->objectName()));
        // The load and what its colours mean, whole.
        for (QLabel *label : group->findChildren<QLabel *>()) {
            QVERIFY2(label->width() >= label->sizeHint().width(), qPrintable(label->objectName()));
            QVERIFY2(group->contentsRect().contains(label->geometry()),
                     qPrintable(label->objectName()));
        }
        const QList<QRadioButton *> radios = group->findChildren<QRadioButton *>();
        for (QRadioButton *radio : radios) {
            const QByteArray nameText = radio->objectName().toLatin1();
            const char *name = nameText.constData();
            // The whole caption shows: nothing cut by the button, its group
            // or a neighbour.
            QCOMPARE(radio->font().pointSize(), points);
            QVERIFY2(radio->width() >= radio->sizeHint().width(), name);
            QVERIFY2(radio->height() >= radio->sizeHint().height(), name);
            QVERIFY2(group->contentsRect().contains(radio->geometry()), name);
            for (QRadioButton *other : radios)
                QVERIFY2(other == radio || !other->geometry().intersects(radio->geometry()), name);
        }
    }
}

// The frame keeps the design's place unless it would leave the screen, and then moves just far
// enough. At 800 x 480 its right edge would be 353 + 453 = 806, so it moves 6 left to 347. At
// scale 2 the same screen is 400 x 240: a frame 451 wide cannot fit, so x is 0, and y becomes 240
// - 194 = 46.
void TestWindow::placement_data() {
    QTest::addColumn<QList<QRect>>("screens");
    QTest::addColumn<QString>("scale");
    QTest::addColumn<QPoint>("frame");

    // Screens in device pixels, the first the primary; the frame's place in
    // the screen's logical pixels. The offscreen platform puts a frame of 2
    // device pixels round the window: 453 x 196 at scale 1, 451 x 194 at 2.
    QTest::newRow("1024x768: the design's place")
        << QList<QRect>{{0, 0, 1024, 768}} << "1" << QPoint(353, 170);
    QTest::newRow("1920x1080 at 1.5: still the design's place")
        << QList<QRect>{{0, 0, 1920, 1080}} << "1.5" << QPoint(353, 170);
    QTest::newRow("1280x800 at 2: moved left onto the screen")
        << QList<QRect>{{0, 0, 1280, 800}} << "2" << QPoint(640 - 451, 170);
    QTest::newRow("800x480: moved left by what ran off")
        << QList<QRect>{{0, 0, 800, 480}} << "1" << QPoint(800 - 453, 170);
    QTest::newRow("1024x300: moved up")
        << QList<QRect>{{0, 0, 1024, 300}} << "1" << QPoint(353, 300 - 196);
    QTest::newRow("800x480 at 2: wider than the screen, at its left edge")
        << QList<QRect>{{0, 0, 800, 480}} << "2" << QPoint(0, 240 - 194);
    // The design's place lies on the smaller screen, and the overhang is judged against that
    // screen alone: x is 187, although the neighbour has room for the rest.
    QTest::newRow("a small screen left of a large one: kept on the small one")
        << QList<QRect>{{0, 0, 640, 480}, {640, 0, 1280, 1024}} << "1" << QPoint(640 - 453, 170);
    // The frame moves right here, to the screen's own left edge at 1280 and not to 0.
    QTest::newRow("the only screen lies right of the design's place")
        << QList<QRect>{{1280, 0, 1024, 768}} << "1" << QPoint(1280, 170);
}

// Describes the screens in a JSON file for Qt's offscreen platform and lets another process show
// the window there. Platform and scale factor are read when an application starts, so this process
// could not change them for itself.
void TestWindow::placement() {
    QFETCH(QList<QRect>, screens);
    QFETCH(QString, scale);
    QFETCH(QPoint, frame);

    QStringList entries;
    for (const QRect &s : screens)
        entries << QStringLiteral(R"({"name": "%1", "x": %2, "y": %3, "width": %4, "height": %5})")
                       .arg(entries.size())
                       .arg(s.x())
                       .arg(s.y())
                       .arg(s.width())
                       .arg(s.height());
    const QString config = dir.filePath(QStringLiteral("screens.json"));
    QVERIFY(writeFile(
        config,
        QStringLiteral(R"({"screens": [%1]})").arg(entries.join(QStringLiteral(", "))).toUtf8()));

    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen:configfile=") + config);
    env.insert(QStringLiteral("QT_SCALE_FACTOR"), scale);
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(TESSIVO_SCENARIO),
                  {QStringLiteral("place"), dir.filePath(QStringLiteral("no-device")),
                   dir.filePath(QStringLiteral("no-stat"))});
    QVERIFY(process.waitForFinished(20000));
    QCOMPARE(process.exitCode(), 0);
    // Only the first space-separated field is compared, the frame's place as "x,y", for instance
    // "353,170"; anything after it is ignored.
    const QString shown = QString::fromLatin1(process.readAllStandardOutput()).trimmed();
    QCOMPARE(shown.section(QLatin1Char(' '), 0, 0),
             QStringLiteral("%1,%2").arg(frame.x()).arg(frame.y()));
}

void TestWindow::endings_data() {
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("err");

    // The scenario prints "continued" when the program did not end where it should.
    QTest::newRow("Quit button") << "quit" << QByteArray() << QByteArray();
    QTest::newRow("Escape key") << "escape" << QByteArray() << QByteArray();
    QTest::newRow("Ctrl+Q") << "ctrl-q" << QByteArray() << QByteArray();
    QTest::newRow("window closed") << "close" << QByteArray("event loop ended\n") << QByteArray();
    QTest::newRow("Cancel on a device error") << "cancel-device" << QByteArray() << QByteArray();
    QTest::newRow("Cancel on a CPU times error") << "cancel-stat" << QByteArray() << QByteArray();
    // Failures while a box is open leave that box alone, open no other and
    // do not end the program; each message reaches stderr once.
    QTest::newRow("failures while the box is open, then OK")
        << "nested-ok" << QByteArray("under the box: 1 open\ncarried on\n")
        << QByteArray("tessivo_gui: Cannot open \"");
    QTest::newRow("failures while the box is open, then Cancel")
        << "nested-cancel" << QByteArray("under the box: 1 open\n")
        << QByteArray("tessivo_gui: Cannot open \"");
}

// Each row must end normally with code 0, Cancel included. Standard output has to match whole,
// while standard error only has to contain the row's text.
void TestWindow::endings() {
    QFETCH(QString, scenario);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);

    const QString device = dir.filePath(scenario + QStringLiteral(".device"));
    const QString stat = dir.filePath(scenario + QStringLiteral(".stat"));
    // These scenarios get a device file already holding 210. For cancel-device and the nested ones
    // it is left out, so that opening it fails. The CPU times file is not created here for any
    // row.
    if (!scenario.endsWith(QStringLiteral("device")) &&
        !scenario.startsWith(QStringLiteral("nested")))
        QVERIFY(writeFile(device, "210\n"));

    QProcess process;
    process.start(QStringLiteral(TESSIVO_SCENARIO), {scenario, device, stat});
    QVERIFY(process.waitForFinished(20000));
    const QByteArray stderrText = process.readAllStandardError();
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.readAllStandardOutput(), out);
    QVERIFY2(stderrText.contains(err), stderrText.constData());
    QCOMPARE(process.exitCode(), 0);
    if (scenario.startsWith(QStringLiteral("nested"))) {
        // The device's message once, and the CPU times' once, not seven lines.
        QByteArrayList said;
        // Other lines on stderr are passed over, so that only the program's own messages are
        // counted.
        for (const QByteArray &line : stderrText.split('\n'))
            if (line.startsWith("tessivo_gui: "))
                said << line;
        QCOMPARE(said.size(), 2);
        // The order counts: the device's message comes before the CPU times'. encodeName() gives
        // the path as the bytes used for file names, to match the raw stderr text.
        QVERIFY2(said[0].startsWith("tessivo_gui: Cannot open \"" + QFile::encodeName(device)),
                 said[0].constData());
        QVERIFY2(said[1].startsWith("tessivo_gui: Cannot read \"" + QFile::encodeName(stat)),
                 said[1].constData());
    }
    // None of the endings touches the device.
    if (QFileInfo::exists(device) && scenario != "cancel-stat")
        QCOMPARE(readFile(device), QByteArray("210\n"));
    // A failed open must not leave a file behind, as it would if opening were allowed to create
    // one.
    if (scenario.endsWith(QStringLiteral("device")) ||
        scenario.startsWith(QStringLiteral("nested")))
        QVERIFY(!QFileInfo::exists(device));
}

TESSIVO_TEST_MAIN(TestWindow)
#include "tst_window.moc"
