#include "tessivo.h"
#include "ui_tessivo.h"

#include "colours.h"
#include "demo.h"
#include "device.h"
#include "tapplication.h"
#include "tcolourcell.h"
#include "tplacedlayout.h"

#include <QButtonGroup>
#include <QFile>
#include <QKeySequence>
#include <QScreen>
#include <QShortcut>
#include <QStringList>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <utility>

namespace {

constexpr int kCellsPerRow = 9;
constexpr QPoint kDesignPosition(353, 170);

std::string localPath(const QString &path) {
    return QFile::encodeName(path).toStdString();
}

// Where a window with that frame goes on the screen: where it is, or moved
// just far enough to lie on it; one larger than the screen at its top left.
QPoint insideScreen(const QRect &frame, const QRect &screen) {
    return {std::max(screen.left(), std::min(frame.left(), screen.right() + 1 - frame.width())),
            std::max(screen.top(), std::min(frame.top(), screen.bottom() + 1 - frame.height()))};
}

// Each digit of a code, 0, 1 or 2, is its channel's intensity 0x00, 0x80
// or 0xFF.
QColor displayColour(const char *code) {
    static constexpr int kIntensity[] = {0x00, 0x80, 0xFF};
    const auto channel = [&](int i) { return kIntensity[code[i] - '0']; };
    return QColor(channel(0), channel(1), channel(2));
}

// A square of the colour a code shows, then the text, as rich text.
QString swatched(const char *code, const QString &text) {
    return QStringLiteral("<span style=\"color: %1\">&#9632;</span>&nbsp;%2")
        .arg(displayColour(code).name(), text.toHtmlEscaped());
}

} // namespace

// The window's creation handler: the demo starts at the first entry of "27".
void TfrmColours::FormCreate() {
    demoStage = 0;
    demoMode = 0;
}

TfrmColours::TfrmColours(const QString &devicePath, const QString &statPath, QWidget *parent)
    : QWidget(parent), ui(new Ui::TfrmColours), tmrDemo(new QTimer(this)),
      colourCells(new QButtonGroup(this)), speeds(new QButtonGroup(this)),
      colourModes(new QButtonGroup(this)), devicePath(localPath(devicePath)),
      statPath(localPath(statPath)) {
    ui->setupUi(this);
    move(kDesignPosition);

    // The demo panel and the status line keep the toolkit's own panel
    // colour, not the window's black.
    for (QWidget *panel :
         {static_cast<QWidget *>(ui->pnlDemo), static_cast<QWidget *>(ui->lblStatus)}) {
        QPalette panelPalette = panel->palette();
        panelPalette.setColor(QPalette::Window, QApplication::palette().color(QPalette::Window));
        panel->setPalette(panelPalette);
    }

    // The ui file's places, grown where a larger font needs the room. A
    // radio's place is meant within its group's client area, below the
    // title, which is where a group's layout works; each button is as wide
    // as its caption, so a click beside the text does not count. At the
    // design's font the widest caption meets its group's edge already; the
    // groups keep the design's inset of 8 to the panel's edges.
    auto *demoLayout = new TPlacedLayout(ui->pnlDemo, QMargins(0, 0, 8, 8));
    for (QGroupBox *group : {ui->grpSpeed, ui->grpColours}) {
        auto *groupLayout = new TPlacedLayout(group, QMargins());
        for (QRadioButton *radio : group->findChildren<QRadioButton *>(Qt::FindDirectChildrenOnly))
            groupLayout->place(radio, QRect(radio->pos(), QSize()));
        demoLayout->place(group, group->geometry());
    }
    demoLayout->place(ui->grpLoad, ui->grpLoad->geometry());
    showLoadScale();

    // A cell's id is its place in tessivo::kColours. In an exclusive group
    // (the cells are not checkable, so nothing is ever checked) the arrows
    // move the focus to the nearest cell in their direction, also to cells
    // that are no Tab stop, and stop at the palette's edges.
    for (std::size_t i = 0; i < cells.size(); ++i) {
        const int row = int(i) / kCellsPerRow, column = int(i) % kCellsPerRow;
        cells[i] = createCell(tessivo::kColours[i]);
        colourCells->addButton(cells[i], int(i));
        ui->layColours->addWidget(cells[i], row, column);
        // Equal stretch: the cells share the panel evenly as it resizes.
        ui->layColours->setRowStretch(row, 1);
        ui->layColours->setColumnStretch(column, 1);
    }
    // Tab follows what the eye sees: the palette, or the demo panel in its
    // place, then Demo Mode and Quit. The cells join the focus chain at its
    // end, after the ui file's stops; the bottom bar moves after them. Tab
    // reaches the palette at the cell last in focus, the arrows move among
    // the cells.
    QWidget::setTabOrder(cells.back(), ui->butDemo);
    QWidget::setTabOrder(ui->butDemo, ui->butQuit);
    makeTabStop(cells.front());
    connect(colourCells, &QButtonGroup::idClicked, this, [this](int id) {
        TApplication::Handle([&] { lblColourClick(tessivo::kColours[std::size_t(id)].code); });
    });
    cells.front()->setFocus();

    tmrDemo->setObjectName(QStringLiteral("tmrDemo"));
    tmrDemo->setInterval(1000);
    connect(tmrDemo, &QTimer::timeout, this,
            TApplication::Handled(this, &TfrmColours::tmrDemoTimer));

    FormCreate();

    labelDemoButton();
    connect(ui->butDemo, &QPushButton::clicked, this,
            TApplication::Handled(this, &TfrmColours::butDemoClick));
    connect(ui->butQuit, &QPushButton::clicked, this,
            TApplication::Handled(this, &TfrmColours::butQuitClick));
    // Escape as the window's cancel key, Ctrl+Q as on any desktop.
    for (const QKeySequence &keys :
         {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_Q)})
        connect(new QShortcut(keys, this), &QShortcut::activated, ui->butQuit, &QPushButton::click);

    // Each button's id is what it selects: a speed's place in the library's
    // list, a colour button's demo mode. A group reports every button whose
    // state changes, the one losing the check as well as the one gaining it.
    QRadioButton *const speedButtons[] = {ui->radSlow, ui->radModerate, ui->radFast};
    for (int i = 0; i < int(std::size(speedButtons)); ++i) {
        speeds->addButton(speedButtons[i], i);
        speedButtons[i]->setToolTip(
            tr("A new colour every %1 ms").arg(tessivo::kDemoSpeeds[std::size_t(i)].intervalMs));
    }
    const std::pair<QRadioButton *, std::int32_t> modeButtons[] = {
        {ui->radColour27, tessivo::kMode27},
        {ui->radColour8, tessivo::kMode8},
        {ui->radColourCpu, tessivo::kModeCpu},
        {ui->radColourHigh, tessivo::kModeHigh},
        {ui->radColourMid, tessivo::kModeMid},
        {ui->radColourLow, tessivo::kModeLow},
        {ui->radColourPeakWave, tessivo::kModePeakWave},
        {ui->radColourRB, tessivo::kModeRedBlue}};
    for (const auto &[radio, mode] : modeButtons)
        colourModes->addButton(radio, mode);
    connect(speeds, &QButtonGroup::idToggled, this,
            TApplication::Handled(this, &TfrmColours::radSpeedChange));
    connect(colourModes, &QButtonGroup::idToggled, this,
            TApplication::Handled(this, &TfrmColours::radColourChange));
}

TfrmColours::~TfrmColours() = default;

void TfrmColours::SetConfig(const QString &config) {
    try {
        tessivo::writeColour(devicePath, config.toStdString());
    } catch (const std::exception &error) {
        showOutage(QString::fromUtf8(error.what()));
        throw;
    }
    showOutage(QString());
}

// The status line, while the device fails: what the error box said.
void TfrmColours::showOutage(const QString &message) {
    outage = !message.isEmpty();
    if (outage)
        ui->lblStatus->setText(tr("No LED: %1%2 Each new colour tries again.")
                                   .arg(message, message.endsWith(QLatin1Char('.'))
                                                     ? QString()
                                                     : QStringLiteral(".")));
    ui->lblStatus->setVisible(outage);
}

// One cell of the palette, named after its code, in its colour, titled with
// the colour's name and code.
TColourCell *TfrmColours::createCell(const tessivo::Colour &colour) {
    auto *cell = new TColourCell(displayColour(colour.code), ui->pnlColours);
    cell->setObjectName(QStringLiteral("lblColour") + QLatin1String(colour.code));
    cell->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    // In the command's spelling, so that what the tooltip says can be typed
    // to `tessivo set`.
    const QString title =
        QStringLiteral("%1 (%2)").arg(QLatin1String(colour.name), QLatin1String(colour.code));
    cell->setToolTip(title);
    cell->setAccessibleName(title);
    connect(cell, &TColourCell::focused, this, [this, cell] { makeTabStop(cell); });
    return cell;
}

// Once, before the window first maps, when its frame is as well known as it
// gets: at a large scale or on a small screen the design's place would put
// part of the window off the screen.
void TfrmColours::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    if (placed)
        return;
    placed = true;
    const QRect frame = frameGeometry();
    QScreen *screen = QGuiApplication::screenAt(frame.topLeft());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (screen)
        move(insideScreen(frame, screen->availableGeometry()));
}

void TfrmColours::makeTabStop(const TColourCell *stop) {
    for (TColourCell *cell : cells)
        cell->setFocusPolicy(cell == stop ? Qt::StrongFocus : Qt::ClickFocus);
}

void TfrmColours::lblColourClick(const char *code) {
    SetConfig(QLatin1String(code));
}

void TfrmColours::butDemoClick() {
    if (!tmrDemo->isActive()) {
        ui->pnlColours->setEnabled(false);
        ui->pnlColours->hide();
        ui->pnlDemo->setEnabled(true);
        ui->pnlDemo->show();
        tmrDemo->start();
    } else {
        tmrDemo->stop();
        ui->pnlDemo->setEnabled(false);
        ui->pnlDemo->hide();
        ui->pnlColours->setEnabled(true);
        ui->pnlColours->show();
    }
    labelDemoButton();
}

// What Demo Mode says and does, for the eye, the mouse and a screen reader.
void TfrmColours::labelDemoButton() {
    if (tmrDemo->isActive()) {
        ui->butDemo->setText(tr("Normal Mode"));
        ui->butDemo->setAccessibleName(tr("Normal Mode: the palette"));
        ui->butDemo->setToolTip(tr("Stops the demo and shows the palette again"));
    } else {
        ui->butDemo->setText(tr("Demo Mode"));
        ui->butDemo->setAccessibleName(tr("Demo Mode: colours by themselves"));
        ui->butDemo->setToolTip(
            tr("Runs the LED through a table of colours, or shows the processor load"));
    }
}

void TfrmColours::butQuitClick() {
    // At once: no window teardown and no device write, the LED stays lit.
    std::fflush(nullptr);
    std::_Exit(EXIT_SUCCESS);
}

void TfrmColours::radSpeedChange() {
    tmrDemo->setInterval(tessivo::kDemoSpeeds[std::size_t(speeds->checkedId())].intervalMs);
}

void TfrmColours::radColourChange() {
    demoMode = colourModes->checkedId();
    ui->grpLoad->setVisible(demoMode == tessivo::kModeCpu);
    if (demoMode == tessivo::kModeCpu) {
        cpuMeter.restart();
        showLoad(tessivo::kCpuNoSample);
        SetConfig(QLatin1String(tessivo::kCpuNoSample));
    }
}

// What each colour of the meter means: a fifth of the load each.
void TfrmColours::showLoadScale() {
    const int levels = int(tessivo::kLoadScale.size()), step = 100 / levels;
    QStringList lines;
    for (int level = 0; level < levels; ++level)
        lines << swatched(tessivo::kLoadScale[std::size_t(level)],
                          level + 1 < levels
                              ? tr("%1–%2 %").arg(level * step).arg(level * step + step - 1)
                              : tr("%1–100 %").arg(level * step));
    ui->lblLoadScale->setText(lines.join(QStringLiteral("<br>")));
}

// The load the LED shows, beside its colour; before there is a sample, the
// colour that says so.
void TfrmColours::showLoad(const char *code) {
    const std::optional<std::int32_t> percent = cpuMeter.percent();
    ui->lblLoad->setText(swatched(code, percent ? tr("%1 %").arg(*percent) : tr("measuring")));
}

void TfrmColours::tmrDemoTimer() {
    const tessivo::DemoTable *table = tessivo::demoTable(demoMode);
    // Not advanced when the write failed: the same entry is tried again.
    if (table ? demoWrite(tessivo::demoEntry(*table, demoStage)) : cpuStep())
        ++demoStage;
}

// False when the write failed.
bool TfrmColours::cpuStep() {
    std::int32_t level = demoStage;
    // Nothing advanced, so there is no load to show: the LED keeps its colour.
    const char *code = cpuMeter.next(tessivo::readCpuTimes(statPath), &level);
    if (!code)
        return true;
    demoStage = level;
    showLoad(code);
    return demoWrite(code);
}

// One box for each outage: a tick that fails while the box has been shown
// for the failure before it, and no write has succeeded since, fails
// quietly, the status line saying why; the next tick tries again.
bool TfrmColours::demoWrite(const char *code) {
    const bool told = outage;
    try {
        SetConfig(QLatin1String(code));
        return true;
    } catch (const std::exception &) {
        if (!told)
            throw;
        return false;
    }
}
