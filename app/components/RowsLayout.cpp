#include "components/RowsLayout.h"

#include <QWidget>

#include <algorithm>

namespace vesk {

namespace {

int rowHeight(const QLayoutItem& item, int width) {
    return item.hasHeightForWidth() ? item.heightForWidth(width) : item.sizeHint().height();
}

} // namespace

RowsLayout::RowsLayout(int spacing, QWidget* parent) : QLayout(parent) {
    setSpacing(spacing);
}

RowsLayout::~RowsLayout() {
    for (const Row& row : rows_)
        delete row.item;
}

void RowsLayout::addItem(QLayoutItem* item) {
    rows_.push_back({item, {}});
    invalidate();
}

void RowsLayout::insertWidget(int index, QWidget* widget) {
    addWidget(widget);
    std::rotate(rows_.begin() + std::clamp(index, 0, count() - 1), rows_.end() - 1, rows_.end());
}

QLayoutItem* RowsLayout::itemAt(int index) const {
    return index >= 0 && index < count() ? rows_[static_cast<std::size_t>(index)].item : nullptr;
}

QLayoutItem* RowsLayout::takeAt(int index) {
    if (index < 0 || index >= count())
        return nullptr;
    QLayoutItem* item = rows_[static_cast<std::size_t>(index)].item;
    rows_.erase(rows_.begin() + index);
    invalidate();
    return item;
}

void RowsLayout::invalidate() {
    hfwWidth_ = -1;
    QLayout::invalidate();
}

int RowsLayout::heightForWidth(int width) const {
    if (width != hfwWidth_) {
        const QMargins margins = contentsMargins();
        const int inner = width - margins.left() - margins.right();
        int height = 0;
        int shown = 0;
        for (const Row& row : rows_)
            if (!row.item->isEmpty()) {
                height += rowHeight(*row.item, inner);
                ++shown;
            }
        hfwHeight_ = height + spacing() * std::max(0, shown - 1) + margins.top() + margins.bottom();
        hfwWidth_ = width;
    }
    return hfwHeight_;
}

QSize RowsLayout::sizeHint() const {
    return placed_;
}

QSize RowsLayout::minimumSize() const {
    return {0, 0};
}

void RowsLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    const QRect inner = contentsRect();
    int y = inner.top();
    for (Row& row : rows_) {
        if (row.item->isEmpty())
            continue;
        const QRect place(inner.left(), y, inner.width(), rowHeight(*row.item, inner.width()));
        y += place.height() + spacing();
        // Setting an unchanged geometry is not free: Qt marks the row's opaque region dirty.
        QWidget* widget = row.item->widget();
        if (place == row.placed && (!widget || widget->geometry() == place))
            continue;
        // A row's widget item would ask the row for its size hint, which measures its texts at a width the
        // column never shows.
        if (widget)
            widget->setGeometry(place);
        else
            row.item->setGeometry(place);
        row.placed = place;
    }
    const QMargins margins = contentsMargins();
    placed_ = {rect.width(), std::max(0, y - spacing() - inner.top()) + margins.top() + margins.bottom()};
}

} // namespace vesk
