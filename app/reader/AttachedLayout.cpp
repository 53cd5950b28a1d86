#include "reader/AttachedLayout.h"

#include <QWidget>

#include <algorithm>
#include <cmath>

namespace vesk {

AttachedLayout::Widths AttachedLayout::widths(int width) {
    const int share = static_cast<int>(std::lround(0.4 * width));
    const int reader = std::max(std::min(width - 380, share), 420);
    return {reader, width - reader - 1};
}

AttachedLayout::AttachedLayout(QWidget* parent) : QLayout(parent) {
    setContentsMargins(0, 0, 0, 0);
}

AttachedLayout::~AttachedLayout() {
    for (auto* item : items_)
        delete item;
}

void AttachedLayout::setAttached(bool attached) {
    if (attached_ == attached)
        return;
    attached_ = attached;
    invalidate();
}

void AttachedLayout::addItem(QLayoutItem* item) {
    items_.push_back(item);
}

QLayoutItem* AttachedLayout::itemAt(int index) const {
    return index >= 0 && index < count() ? items_[static_cast<std::size_t>(index)] : nullptr;
}

QLayoutItem* AttachedLayout::takeAt(int index) {
    if (index < 0 || index >= count())
        return nullptr;
    QLayoutItem* item = items_[static_cast<std::size_t>(index)];
    items_.erase(items_.begin() + index);
    return item;
}

QSize AttachedLayout::sizeHint() const {
    return attached_ ? QSize(1280, 600) : QSize(660, 600);
}

QSize AttachedLayout::minimumSize() const {
    return {attached_ ? minimumWidth : 0, 0};
}

void AttachedLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    QLayoutItem* reader = itemAt(0);
    if (!reader)
        return;
    if (!attached_) {
        reader->setGeometry(rect);
        return;
    }
    // Narrower than the minimum, the row keeps its widths and is clipped on the right.
    const int width = std::max(rect.width(), minimumWidth);
    const Widths split = widths(width);
    const int x = rect.x(), y = rect.y(), h = rect.height();
    reader->setGeometry(QRect(x, y, split.reader, h));
    if (QLayoutItem* rule = itemAt(1))
        rule->setGeometry(QRect(x + split.reader, y, 1, h));
    if (QLayoutItem* chat = itemAt(2))
        chat->setGeometry(QRect(x + split.reader + 1, y, split.chat, h));
}

} // namespace vesk
