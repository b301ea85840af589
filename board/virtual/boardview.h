// The LED view: the LED as the eye sees it over the last PWM period, its
// colour's name, and the lines' levels as text.
#pragma once

#include <QString>
#include <QWidget>

#include <memory>

#include "period_sampler.h"

QT_BEGIN_NAMESPACE
namespace Ui {
class BoardView;
}
QT_END_NAMESPACE

class BoardView : public QWidget {
    Q_OBJECT

public:
    explicit BoardView(const QString &nodePath, QWidget *parent = nullptr);
    ~BoardView() override;

    // Once per period, on the GUI thread.
    void showPeriod(const LedPeriod &period);

signals:
    // The first paint that shows a new colour, once it is on its way to the screen.
    void ledShown(const QString &code);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void showColour(const LedPeriod &period);
    void showLevels(const LedPeriod &period);

    std::unique_ptr<Ui::BoardView> ui;
    QString shownCode;
    bool paintPending = false;
};
