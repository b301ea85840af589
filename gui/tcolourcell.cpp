#include "tcolourcell.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

TColourCell::TColourCell(const QColor &colour, QWidget *parent) : QLabel(parent), colour(colour) {
    // The fill covers every pixel: nothing behind it needs painting first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void TColourCell::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.fillRect(rect(), colour);
    if (colour == palette().color(backgroundRole())) {
        // The window's own colour would hide the cell: outline it in the
        // toolkit's mid colour.
        painter.setPen(palette().color(QPalette::Mid));
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
    if (hasFocus()) {
        // Black on the light colours, white on the dark: seen on every cell.
        // Inset, so the cell's own colour still shows round it.
        painter.setPen(QPen(qGray(colour.rgb()) >= 128 ? Qt::black : Qt::white, 2));
        painter.drawRect(QRectF(rect()).adjusted(4, 4, -4, -4));
    }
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

void TColourCell::keyPressEvent(QKeyEvent *event) {
    const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (plain) {
            event->accept();
            // One colour for a key held down.
            if (!event->isAutoRepeat())
                emit clicked();
            return;
        }
        break;
    default:
        break;
    }
    // The arrows are left to the window, which knows where the other cells are.
    QLabel::keyPressEvent(event);
}

void TColourCell::focusInEvent(QFocusEvent *event) {
    QLabel::focusInEvent(event);
    emit focused();
}
