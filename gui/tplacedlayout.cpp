/*
 * Places widgets by their design rectangles and moves them apart when their size hints outgrow the
 * design. place() and addItem() append to one vector, and arrange() works out a rectangle for each
 * entry from the current hints. sizeHint() and setGeometry() both start from arrange(), so the
 * size asked for and the places handed out agree. Changes to the vector call invalidate(), which
 * makes Qt ask for the layout again.
 */
#include "tplacedlayout.h"

#include <QWidget>

#include <algorithm>
#include <map>

namespace {

// Between a column or row and the next that had to move: the design's own
// inset.
constexpr int kGap = 8;

} // namespace

TPlacedLayout::TPlacedLayout(QWidget *parent, const QMargins &margins) : QLayout(parent) {
    setContentsMargins(margins);
}

// The items belong to the layout, but a QWidgetItem does not own its widget, so the widgets
// outlive this loop.
TPlacedLayout::~TPlacedLayout() {
    for (const Placed &p : placed)
        delete p.item;
}

void TPlacedLayout::place(QWidget *widget, const QRect &design) {
    addChildWidget(widget);
    placed.push_back({new QWidgetItem(widget), design});
    invalidate();
}

void TPlacedLayout::addItem(QLayoutItem *item) {
    // The item's present position becomes its design place; the invalid QSize counts as empty, so
    // arrange() uses the bare size hint.
    placed.push_back({item, QRect(item->geometry().topLeft(), QSize())});
    invalidate();
}

QLayoutItem *TPlacedLayout::itemAt(int index) const {
    return index >= 0 && std::size_t(index) < placed.size() ? placed[std::size_t(index)].item
                                                            : nullptr;
}

QLayoutItem *TPlacedLayout::takeAt(int index) {
    if (index < 0 || std::size_t(index) >= placed.size())
        return nullptr;
    // Once erased, the item is out of the destructor's reach, so the caller has to delete it.
    QLayoutItem *item = placed[std::size_t(index)].item;
    placed.erase(placed.begin() + index);
    invalidate();
    return item;
}

int TPlacedLayout::count() const {
    return int(placed.size());
}

std::vector<QRect> TPlacedLayout::arrange() const {
    std::vector<QRect> rects;
    // The widest item of each design column and the tallest of each row.
    std::map<int, int> widest, tallest;
    for (const Placed &p : placed) {
        // isEmpty() is true as soon as one dimension is zero or less, so a design with only a
        // width sets no least size at all.
        const QSize size = p.design.isEmpty() ? p.item->sizeHint()
                                              : p.item->sizeHint().expandedTo(p.design.size());
        rects.emplace_back(p.design.topLeft(), size);
        widest[p.design.x()] = std::max(widest[p.design.x()], size.width());
        tallest[p.design.y()] = std::max(tallest[p.design.y()], size.height());
    }
    // Where each design column and row ends up, left to right, top to bottom.
    const auto shift = [](const std::map<int, int> &extents) {
        std::map<int, int> at;
        int end = 0;
        for (const auto &[design, extent] : extents) {
            // The first column or row keeps its design place. With columns at 10 and 100 and a
            // first extent of 120, end is 130 and the second moves to 138; with an extent of 80,
            // 90 + 8 is below 100 and it stays.
            at[design] = at.empty() ? design : std::max(design, end + kGap);
            end = at[design] + extent;
        }
        return at;
    };
    const std::map<int, int> columns = shift(widest), rows = shift(tallest);
    // Each rect still has its design corner here, which is the key the maps were filled with, so
    // at() finds every one.
    for (QRect &rect : rects)
        rect.moveTo(columns.at(rect.x()), rows.at(rect.y()));
    return rects;
}

QSize TPlacedLayout::sizeHint() const {
    // QRect::right() is the last pixel inside, hence the + 1. Measuring from 0 keeps the space
    // before the first column, and with no items right() is -1, which leaves just the margins.
    QRect all;
    for (const QRect &rect : arrange())
        all |= rect;
    const QMargins margins = contentsMargins();
    return QSize(all.right() + 1 + margins.left() + margins.right(),
                 all.bottom() + 1 + margins.top() + margins.bottom());
}

QSize TPlacedLayout::minimumSize() const {
    return sizeHint();
}

void TPlacedLayout::setGeometry(const QRect &rect) {
    // The base class stores the rectangle that contentsRect() reads next, so this call has to come
    // first.
    QLayout::setGeometry(rect);
    const QPoint origin = contentsRect().topLeft();
    const std::vector<QRect> rects = arrange();
    for (std::size_t i = 0; i < placed.size(); ++i)
        placed[i].item->setGeometry(rects[i].translated(origin));
}
