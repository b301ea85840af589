// A layout that puts widgets where the design does, as long as their text
// fits there: each column (the widgets at one design x) moves right, and
// each row (one design y) down, as far as the widest or tallest widget
// before it needs. A widget is as large as its size hint, and at least its
// design size if it has one. At the design's font nothing moves; a larger
// font grows the layout, and the window with it, instead of cutting text.
#pragma once

#include <QLayout>
#include <QMargins>
#include <QRect>

#include <vector>

class TPlacedLayout : public QLayout {
public:
    // The margins keep room round the design's places when they grow.
    TPlacedLayout(QWidget *parent, const QMargins &margins);
    ~TPlacedLayout() override;

    // design: the place within the layout, and the least size (empty for
    // none)
    void place(QWidget *widget, const QRect &design);

    void addItem(QLayoutItem *item) override;
    QLayoutItem *itemAt(int index) const override;
    QLayoutItem *takeAt(int index) override;
    int count() const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect &rect) override;

private:
    struct Placed {
        QLayoutItem *item;
        QRect design;
    };
    // Each item's place, relative to the layout's top left.
    std::vector<QRect> arrange() const;

    std::vector<Placed> placed;
};
