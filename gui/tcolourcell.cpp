#include "tcolourcell.h"

#include <QMouseEvent>
#include <QPainter>

TColourCell::TColourCell(const QColor &colour, QWidget *parent) : QLabel(parent), colour(colour) {
    // The fill covers every pixel: nothing behind it needs painting first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void TColourCell::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.fillRect(rect(), colour);
}

// The press is taken, so that the release comes back to this cell; a
// double click's second press too, so that it makes a second click.
void TColourCell::mousePressEvent(QMouseEvent *event) {
    if (event->button() == Qt::LeftButton)
        event->accept();
    else
        QLabel::mousePressEvent(event);
}

void TColourCell::mouseDoubleClickEvent(QMouseEvent *event) {
    mousePressEvent(event);
}

void TColourCell::mouseReleaseEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton)
        return QLabel::mouseReleaseEvent(event);
    event->accept();
    if (rect().contains(event->position().toPoint()))
        emit clicked();
}
