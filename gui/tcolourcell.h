// One cell of the palette: a button painted in its colour, outlined when
// that is the window's, with a ring while it has the focus. Clicks, Space,
// the focus, the arrows within its group and what a screen reader calls it
// are QAbstractButton's; Return and Enter pick the colour too.
#pragma once

#include <QAbstractButton>
#include <QColor>

class TColourCell : public QAbstractButton {
    Q_OBJECT

public:
    TColourCell(const QColor &colour, QWidget *parent);

signals:
    void focused();

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;

private:
    const QColor colour;
};
