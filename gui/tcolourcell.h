// One cell of the palette: a label filled with its colour, outlined when
// that is the window's, that reports a click, by the mouse (a press and a
// release over the cell) or by Space or Enter while it has the focus, which
// a ring shows.
#pragma once

#include <QColor>
#include <QLabel>

class TColourCell : public QLabel {
    Q_OBJECT

public:
    TColourCell(const QColor &colour, QWidget *parent);

signals:
    void clicked();
    void focused();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;

private:
    const QColor colour;
};
