// The palette for those who do not point at it: each cell's name for a
// screen reader and a tooltip.
#include "testmain.h"
#include "testsupport.h"

#include "tessivo.h"

#include <QAccessible>
#include <QLabel>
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
    const QString title = QLatin1String(kTitles[index]);
    return title.mid(title.size() - 4, 3);
}

QLabel *cell(QWidget &window, int index) {
    return window.findChild<QLabel *>(QStringLiteral("lblColour") + codeOf(index));
}

} // namespace

class TestAccess : public QObject {
    Q_OBJECT

private slots:
    void cellTitles_data();
    void cellTitles();

private:
    QTemporaryDir dir;
};

void TestAccess::cellTitles_data() {
    QTest::addColumn<int>("index");
    for (int i = 0; i < 27; ++i)
        QTest::newRow(kTitles[i]) << i;
}

void TestAccess::cellTitles() {
    QFETCH(int, index);
    TfrmColours window(dir.filePath(QStringLiteral("no-device")));
    QLabel *label = cell(window, index);
    QVERIFY(label);
    const QString title = QLatin1String(kTitles[index]);
    QCOMPARE(label->toolTip(), title);
    // What a screen reader is told, through Qt's accessibility layer.
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(label);
    QVERIFY(accessible);
    QCOMPARE(accessible->text(QAccessible::Name), title);
}

TESSIVO_TEST_MAIN(TestAccess)
#include "tst_access.moc"
