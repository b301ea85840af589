// One cell of the palette: a label filled with its colour that reports a
// left click, a press and a release over the cell.
#pragma once

#include <QColor>
#include <QLabel>

class TColourCell : public QLabel {
    Q_OBJECT

public:
    TColourCell(const QColor &colour, QWidget *parent);

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    const QColor colour;
};
