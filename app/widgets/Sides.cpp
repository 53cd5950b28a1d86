#include "widgets/Sides.h"

#include <algorithm>
#include <cmath>

namespace vesk {

Sides::Sides(double spacing, QWidget* parent) : QLayout(parent), spacing_(spacing) {
    setContentsMargins(0, 0, 0, 0);
}

Sides::~Sides() {
    for (QLayoutItem* item : items_)
        delete item;
}

bool Sides::stacks(int count, double spacing, double width) {
    return count >= 2 && width < minimumColumn * count + spacing * (count - 1);
}

QSizeF Sides::size(int count, double spacing, std::optional<double> width, const Measure& measure) {
    if (count <= 0)
        return {0, 0};
    const double gaps = spacing * (count - 1);
    double across = 0;
    double along = 0;
    if (!width) {
        for (int i = 0; i < count; ++i) {
            const QSizeF size = measure(i, std::nullopt);
            across += size.width();
            along = std::max(along, size.height());
        }
        return {across + gaps, along};
    }
    if (stacks(count, spacing, *width)) {
        across = *width;
        for (int i = 0; i < count; ++i) {
            const QSizeF size = measure(i, width);
            across = std::max(across, size.width());
            along += size.height();
        }
        return {across, along + gaps};
    }
    const double column = (*width - gaps) / count;
    for (int i = 0; i < count; ++i)
        along = std::max(along, measure(i, column).height());
    return {*width, along};
}

std::vector<QRectF> Sides::place(int count, double spacing, const QRectF& bounds, const Measure& measure) {
    std::vector<QRectF> frames;
    if (count <= 0)
        return frames;
    const double width = bounds.width();
    if (stacks(count, spacing, width)) {
        double y = bounds.top();
        for (int i = 0; i < count; ++i) {
            const double height = measure(i, width).height();
            frames.emplace_back(bounds.left(), y, width, height);
            y += height + spacing;
        }
        return frames;
    }
    const double column = (width - spacing * (count - 1)) / count;
    for (int i = 0; i < count; ++i)
        frames.emplace_back(bounds.left() + i * (column + spacing), bounds.top(), column,
                            measure(i, column).height());
    return frames;
}

void Sides::addItem(QLayoutItem* item) {
    items_.push_back(item);
    invalidate();
}

QLayoutItem* Sides::itemAt(int index) const {
    return index >= 0 && index < count() ? items_[static_cast<std::size_t>(index)] : nullptr;
}

QLayoutItem* Sides::takeAt(int index) {
    if (index < 0 || index >= count())
        return nullptr;
    QLayoutItem* item = items_[static_cast<std::size_t>(index)];
    items_.erase(items_.begin() + index);
    invalidate();
    return item;
}

Sides::Measure Sides::measure() const {
    return [this](int index, std::optional<double> width) {
        QLayoutItem* item = items_[static_cast<std::size_t>(index)];
        const QSize hint = item->sizeHint();
        if (!width)
            return QSizeF(hint);
        const int w = static_cast<int>(std::floor(*width));
        const int height = item->hasHeightForWidth() ? item->heightForWidth(w) : hint.height();
        return QSizeF(std::max(*width, double(item->minimumSize().width())), height);
    };
}

int Sides::heightForWidth(int width) const {
    return static_cast<int>(std::ceil(size(count(), spacing_, width, measure()).height()));
}

QSize Sides::sizeHint() const {
    return size(count(), spacing_, std::nullopt, measure()).toSize();
}

QSize Sides::minimumSize() const {
    QSize least;
    for (QLayoutItem* item : items_)
        least = least.expandedTo(item->minimumSize());
    return least;
}

void Sides::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    const std::vector<QRectF> frames = place(count(), spacing_, rect, measure());
    for (std::size_t i = 0; i < frames.size(); ++i)
        items_[i]->setGeometry(frames[i].toRect());
}

} // namespace vesk
