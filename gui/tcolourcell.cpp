#include "tcolourcell.h"

#include <QKeyEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

// Relative luminance as WCAG defines it, of an sRGB colour.
double luminance(const QColor &colour) {
    const auto linear = [](double c) {
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) +
           0.0722 * linear(colour.blueF());
}

double contrast(const QColor &a, const QColor &b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The line round a cell of the window's own colour: the first of the
// palette's Mid, Light and WindowText that stands out from that colour as
// much as a control's edge must (a contrast of 3:1, as WCAG asks). Mid is
// the design's thin grey; a dark theme's is nearly black, and a lighter
// role of its palette is the one that shows.
QColor outlineColour(const QPalette &palette, const QColor &cell) {
    for (QPalette::ColorRole role : {QPalette::Mid, QPalette::Light, QPalette::WindowText})
        if (contrast(palette.color(role), cell) >= 3.0)
            return palette.color(role);
    return qGray(cell.rgb()) >= 128 ? Qt::black : Qt::white;
}

} // namespace

TColourCell::TColourCell(const QColor &colour, QWidget *parent)
    : QAbstractButton(parent), colour(colour) {
    // The fill covers every pixel: nothing behind it needs painting first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void TColourCell::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.fillRect(rect(), colour);
    if (colour == palette().color(QPalette::Window)) {
        // The window's own colour would hide the cell.
        painter.setPen(outlineColour(palette(), colour));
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
