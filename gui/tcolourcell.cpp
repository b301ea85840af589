#include "tcolourcell.h"

#include <QKeyEvent>
#include <QPainter>

TColourCell::TColourCell(const QColor &colour, QWidget *parent)
    : QAbstractButton(parent), colour(colour) {
    // The fill covers every pixel: nothing behind it needs painting first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void TColourCell::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.fillRect(rect(), colour);
    if (colour == palette().color(QPalette::Window)) {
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

void TColourCell::keyPressEvent(QKeyEvent *event) {
    const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // As Space does, but at once: one colour for a key held down.
        if (plain) {
            event->accept();
            if (!event->isAutoRepeat())
                click();
            return;
        }
        break;
    case Qt::Key_Space:
        // Ctrl+Space and the like are the desktop's, not a pick.
        if (!plain)
            return QWidget::keyPressEvent(event);
        break;
    default:
        break;
    }
    QAbstractButton::keyPressEvent(event);
}

void TColourCell::focusInEvent(QFocusEvent *event) {
    QAbstractButton::focusInEvent(event);
    emit focused();
}
