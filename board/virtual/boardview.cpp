#include "boardview.h"

#include <QEvent>
#include <QFontDatabase>
#include <QKeySequence>
#include <QShortcut>
#include <QStringList>

#include "ui_boardview.h"

BoardView::BoardView(const QString &nodePath, QWidget *parent)
    : QWidget(parent), ui(std::make_unique<Ui::BoardView>()) {
    ui->setupUi(this);
    ui->lblNode->setText(tr("Serving %1").arg(nodePath));
    ui->lblLevels->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    ui->lblLed->installEventFilter(this);
    connect(new QShortcut(QKeySequence::Close, this), &QShortcut::activated, this, &QWidget::close);
    connect(new QShortcut(QKeySequence::Quit, this), &QShortcut::activated, this, &QWidget::close);
}

BoardView::~BoardView() = default;

void BoardView::showPeriod(const LedPeriod &period) {
    const QString code = QString::fromStdString(period.code());
    if (code != shownCode) {
        shownCode = code;
        ui->lblLed->setStyleSheet(QStringLiteral("background-color: rgb(%1, %2, %3); "
                                                 "border: 2px solid gray; border-radius: 60px;")
                                      .arg(period.intensity(0))
                                      .arg(period.intensity(1))
                                      .arg(period.intensity(2)));
        ui->lblLed->setToolTip(QString::fromStdString(period.describe()));
        paintPending = true;
    }

    // one line a channel: its steps high (#) and low (.) over the period,
    // the share, and the line's level now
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
        paintPending = false;
        // queued: runs after this paint has been flushed to the window
        QMetaObject::invokeMethod(
            this, [this, code = shownCode] { emit ledShown(code); }, Qt::QueuedConnection);
    }
    return QWidget::eventFilter(watched, event);
}
