#include "state/TimedWords.h"

#include <QWidget>

#include <algorithm>
#include <cmath>

namespace vesk {

TimedWords::TimedWords(QWidget* parent) : QLayout(parent) {
    setContentsMargins(0, 0, 0, 0);
    setSpacing(2);
}

TimedWords::~TimedWords() {
    for (auto* item : items_)
        delete item;
}

std::vector<QPointF> TimedWords::arrange(const std::vector<QSizeF>& sizes, const std::vector<double>& starts,
                                         double width, double spacing) {
    std::vector<QPointF> positions;
    positions.reserve(sizes.size());
    double lineEnd = 0;
    double lineHeight = 0;
    double y = 0;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const double w = sizes[i].width();
        const double start = i < starts.size() ? starts[i] : 0;
        double x = std::min(std::max(width - w, 0.0), start * width);
        if (i > 0) {
            const double pushed = std::max(x, lineEnd + spacing);
            if (pushed + w > width) {
                y += lineHeight + spacing;
                lineHeight = 0;
            } else {
                x = pushed;
            }
        }
        positions.emplace_back(x, y);
        lineEnd = x + w;
        lineHeight = std::max(lineHeight, sizes[i].height());
    }
    return positions;
}

QSizeF TimedWords::fit(const std::vector<QSizeF>& sizes, const std::vector<double>& starts,
                       std::optional<double> width, double spacing) {
    if (width && std::isfinite(*width)) {
        const auto positions = arrange(sizes, starts, *width, spacing);
        double height = 0;
        for (std::size_t i = 0; i < sizes.size(); ++i)
            height = std::max(height, positions[i].y() + sizes[i].height());
        return {*width, height};
    }
    if (sizes.empty())
        return {0, 0};
    double total = spacing * static_cast<double>(sizes.size() - 1);
    double height = 0;
    for (const auto& size : sizes) {
        total += size.width();
        height = std::max(height, size.height());
    }
    return {total, height};
}

void TimedWords::setStarts(std::vector<double> starts) {
    if (starts_ == starts)
        return;
    starts_ = std::move(starts);
    invalidate();
}

void TimedWords::addItem(QLayoutItem* item) {
    items_.push_back(item);
}

QLayoutItem* TimedWords::itemAt(int index) const {
    return index >= 0 && index < count() ? items_[static_cast<std::size_t>(index)] : nullptr;
}

QLayoutItem* TimedWords::takeAt(int index) {
    if (index < 0 || index >= count())
        return nullptr;
    auto* item = items_[static_cast<std::size_t>(index)];
    items_.erase(items_.begin() + index);
    return item;
}

std::vector<QSizeF> TimedWords::sizes() const {
    std::vector<QSizeF> result;
    result.reserve(items_.size());
    for (auto* item : items_)
        result.emplace_back(item->sizeHint());
    return result;
}

QSize TimedWords::sizeHint() const {
    return fit(sizes(), starts_, std::nullopt, spacing()).toSize();
}

QSize TimedWords::minimumSize() const {
    return {0, 0};
}

int TimedWords::heightForWidth(int width) const {
    return static_cast<int>(std::ceil(fit(sizes(), starts_, width, spacing()).height()));
}

void TimedWords::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    const auto all = sizes();
    const auto positions = arrange(all, starts_, rect.width(), spacing());
    for (std::size_t i = 0; i < items_.size(); ++i)
        items_[i]->setGeometry(QRect(QPoint(rect.left() + static_cast<int>(std::lround(positions[i].x())),
                                            rect.top() + static_cast<int>(std::lround(positions[i].y()))),
                                     all[i].toSize()));
}

} // namespace vesk
