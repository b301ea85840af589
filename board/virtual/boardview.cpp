#include "boardview.h"

#include <QDirIterator>
#include <QEvent>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QIcon>
#include <QKeySequence>
#include <QScreen>
#include <QShortcut>
#include <QStringList>

#include "colours.h"
#include "ui_boardview.h"

namespace {

// "orange (210)", as the command and the picker name a colour; an LED
// showing 000 is off.
QString colourTitle(const std::string &code) {
    const tessivo::Colour *colour = tessivo::findColour(code);
    const QString name = code == "000" ? QStringLiteral("off")
                         : colour      ? QString::fromLatin1(colour->name)
                                       : QStringLiteral("?");
    return QStringLiteral("%1 (%2)").arg(name, QString::fromStdString(code));
}

} // namespace

BoardView::BoardView(const QString &nodePath, QWidget *parent)
    : QWidget(parent), ui(std::make_unique<Ui::BoardView>()) {
    ui->setupUi(this);
    ui->lblNode->setText(tr("Serving %1").arg(nodePath));
    ui->lblLevels->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    QFont title = ui->lblColour->font();
    title.setBold(true);
    ui->lblColour->setFont(title);
    ui->lblLed->installEventFilter(this);
    connect(new QShortcut(QKeySequence::Close, this), &QShortcut::activated, this, &QWidget::close);
    connect(new QShortcut(QKeySequence::Quit, this), &QShortcut::activated, this, &QWidget::close);

    // The project's icon, in each size it is drawn in.
    QIcon icon;
    for (QDirIterator it(QStringLiteral(":/icons")); it.hasNext();)
        icon.addFile(it.next());
    setWindowIcon(icon);

    // The module switches the lines off at its load, and a board that is
    // not written sleeps without a period to report: dark until written.
    const LedPeriod dark;
    showColour(dark);
    showLevels(dark);
    adjustSize();

    // The top left corner of the screen, where the picker never comes: it
    // opens at (353, 170) and moves only as far left and up as it needs
    // to lie on the screen, which on a screen 800 wide leaves the 347
    // pixels left of it to this view.
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().topLeft());
}

// Defined here, where Ui::BoardView is a complete type, as the unique_ptr needs to delete it.
BoardView::~BoardView() = default;

void BoardView::showPeriod(const LedPeriod &period) {
    if (QString::fromStdString(period.code()) != shownCode) {
        showColour(period);
        paintPending = true;
    }
    showLevels(period);
}

void BoardView::showColour(const LedPeriod &period) {
    const std::string code = period.code();
    shownCode = QString::fromStdString(code);
    ui->lblLed->setStyleSheet(QStringLiteral("background-color: rgb(%1, %2, %3); "
                                             "border: 2px solid gray; border-radius: 60px;")
                                  .arg(period.intensity(0))
                                  .arg(period.intensity(1))
                                  .arg(period.intensity(2)));
    ui->lblLed->setToolTip(QString::fromStdString(period.describe()));
    ui->lblColour->setText(colourTitle(code));
}

// One line a channel: its steps high (#) and low (.) over the period, the
// share, and the line's level now.
void BoardView::showLevels(const LedPeriod &period) {
    QStringList lines;
    for (int ch = 0; ch < 3; ch++) {
        const bool high = (period.lines_now() & kLineMask[size_t(ch)]) != 0;
        lines << QStringLiteral("%1 GPIO %2  %3  %4  line %5")
                     .arg(QString::fromLatin1(kChannelName[size_t(ch)]), -5)
                     .arg(kLineNumber[size_t(ch)])
                     .arg(QString::fromStdString(period.wave_text(ch)))
                     .arg(QString::fromStdString(period.share_text(ch)), -4)
                     .arg(high ? tr("high") : tr("low"));
    }
    ui->lblLevels->setText(lines.join(QLatin1Char('\n')));
}

bool BoardView::eventFilter(QObject *watched, QEvent *event) {
    if (watched == ui->lblLed && event->type() == QEvent::Paint && paintPending) {
        // Cleared first, so later repaints of the same colour emit nothing. The lambda takes its
        // own copy of the code, since another period may change shownCode before it runs.
        paintPending = false;
        // queued: runs after this paint has been flushed to the window
        QMetaObject::invokeMethod(
            this, [this, code = shownCode] { emit ledShown(code); }, Qt::QueuedConnection);
    }
    // The paint is passed on, not consumed; returning true would leave the label undrawn.
    return QWidget::eventFilter(watched, event);
}
