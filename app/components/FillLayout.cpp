#include "components/FillLayout.h"

#include <QWidget>

#include <utility>

namespace vesk {

FillLayout::FillLayout(QWidget* parent) : QLayout(parent) {}

FillLayout::~FillLayout() {
    delete item_;
}

void FillLayout::addItem(QLayoutItem* item) {
    delete item_;
    item_ = item;
    invalidate();
}

QLayoutItem* FillLayout::itemAt(int index) const {
    return index == 0 ? item_ : nullptr;
}

QLayoutItem* FillLayout::takeAt(int index) {
    if (index != 0 || !item_)
        return nullptr;
    QLayoutItem* item = std::exchange(item_, nullptr);
    invalidate();
    return item;
}

Qt::Orientations FillLayout::expandingDirections() const {
    return item_ ? item_->expandingDirections() : Qt::Orientations();
}

bool FillLayout::hasHeightForWidth() const {
    return item_ && !item_->isEmpty() && item_->hasHeightForWidth();
}

int FillLayout::heightForWidth(int width) const {
    if (!hasHeightForWidth())
        return -1;
    return item_->heightForWidth(width - margins().width()) + margins().height();
}

QSize FillLayout::margins() const {
    const QMargins margins = contentsMargins();
    return {margins.left() + margins.right(), margins.top() + margins.bottom()};
}

// As a box of the one item: its hint within its minimum and maximum, and the margins around.
QSize FillLayout::sizeHint() const {
    if (!item_ || item_->isEmpty())
        return margins();
    return item_->sizeHint().expandedTo(item_->minimumSize()).boundedTo(item_->maximumSize()) + margins();
}

QSize FillLayout::minimumSize() const {
    if (!item_ || item_->isEmpty())
        return margins();
    return item_->minimumSize() + margins();
}

QSize FillLayout::maximumSize() const {
    if (!item_ || item_->isEmpty())
        return QLayout::maximumSize();
    return (item_->maximumSize() + margins()).boundedTo(QSize(QLAYOUTSIZE_MAX, QLAYOUTSIZE_MAX));
}

void FillLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    if (!item_)
        return;
    // A widget item would ask the widget for its maximum size, which is worked out from its size hint.
    if (QWidget* widget = item_->widget())
        widget->setGeometry(contentsRect());
    else
        item_->setGeometry(contentsRect());
}

} // namespace vesk
