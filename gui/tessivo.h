// The picker's one window: the 27-colour palette, the demo panel and the
// device writer every colour leaves through.
#pragma once

#include <QString>
#include <QWidget>

#include <array>
#include <memory>
#include <string>

#include "colours.h"
#include "cpuload.h"
#include "device.h"

QT_BEGIN_NAMESPACE
namespace Ui {
class TfrmColours;
}
class QButtonGroup;
class QTimer;
QT_END_NAMESPACE
class TColourCell;

class TfrmColours : public QWidget {
    Q_OBJECT

public:
    // The paths are parameters only so that tests can aim the window at
    // fixtures; the program always uses the defaults.
    explicit TfrmColours(const QString &devicePath = QString::fromLatin1(tessivo::kDevicePath),
                         const QString &statPath = QStringLiteral("/proc/stat"),
                         QWidget *parent = nullptr);
    ~TfrmColours() override;

    // Hands one colour code ("000" ... "222") to the driver: open, lock,
    // one write of the code and a line feed, close (tessivo::writeColour).
    // Throws on failure.
    void SetConfig(const QString &config);

protected:
    void showEvent(QShowEvent *event) override;

private:
    TColourCell *createCell(const tessivo::Colour &colour);
    void makeTabStop(const TColourCell *cell);
    void FormCreate();
    void lblColourClick(const char *code);
    void butDemoClick();
    void labelDemoButton();
    void butQuitClick();
    void radSpeedChange();
    void radColourChange();
    void tmrDemoTimer();
    bool cpuStep();
    void showLoadScale();
    void showLoad(const char *code);
    bool demoWrite(const char *code);
    void showOutage(const QString &message);

    std::unique_ptr<Ui::TfrmColours> ui;
    QTimer *tmrDemo;
    QButtonGroup *colourCells;
    QButtonGroup *speeds;
    QButtonGroup *colourModes;
    // the palette's cells, in the order of tessivo::kColours
    std::array<TColourCell *, std::tuple_size_v<decltype(tessivo::kColours)>> cells{};
    // in the file system's encoding, once
    const std::string devicePath;
    const std::string statPath;

    bool placed = false;
    // From a failed write, shown in the error box, until one succeeds.
    bool outage = false;

    std::int32_t demoMode = 0;
    std::int32_t demoStage = 0;

    tessivo::CpuMeter cpuMeter;
};
