#include "components/FlowLayout.h"

#include <QWidget>

#include <algorithm>

namespace vesk {

namespace {

// A proposed width to a Qt item: a wrapping item takes it and its height for it; any other item keeps
// its ideal height and shrinks no further than its minimum width.
QSize measureItem(const QLayoutItem& item, std::optional<int> width) {
    const QSize ideal = item.sizeHint();
    if (!width)
        return ideal;
    if (item.hasHeightForWidth())
        return {*width, item.heightForWidth(*width)};
    return {std::max(*width, item.minimumSize().width()), ideal.height()};
}

} // namespace

FlowLayout::FlowLayout(int spacing, int lineSpacing, QWidget* parent)
    : QLayout(parent), spacing_(spacing), lineSpacing_(lineSpacing) {
    setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout() {
    for (auto* item : items_)
        delete item;
}

std::vector<FlowLayout::Row> FlowLayout::rows(int count, const Measure& measure, std::optional<int> width,
                                              int spacing) {
    std::vector<Row> done;
    Row current;
    for (int index = 0; index < count; ++index) {
        QSize size = measure(index, std::nullopt);
        if (width && size.width() > *width)
            size = measure(index, *width);
        const int needed = current.items.empty() ? size.width() : current.width + spacing + size.width();
        if (width && needed > *width && !current.items.empty()) {
            done.push_back(std::move(current));
            current = Row();
        }
        current.width = current.items.empty() ? size.width() : current.width + spacing + size.width();
        current.height = std::max(current.height, size.height());
        current.items.push_back({index, size});
    }
    if (!current.items.empty())
        done.push_back(std::move(current));
    return done;
}

QSize FlowLayout::size(const std::vector<Row>& rows, std::optional<int> width, int lineSpacing) {
    if (rows.empty())
        return {0, 0};
    int widest = 0;
    int height = lineSpacing * (static_cast<int>(rows.size()) - 1);
    for (const auto& row : rows) {
        widest = std::max(widest, row.width);
        height += row.height;
    }
    return {width ? std::min(widest, *width) : widest, height};
}

std::vector<FlowLayout::Row> FlowLayout::layoutRows(std::optional<int> width) const {
    std::vector<QLayoutItem*> shown;
    for (auto* item : items_)
        if (!item->isEmpty())
            shown.push_back(item);
    auto found = rows(
        static_cast<int>(shown.size()),
        [&](int index, std::optional<int> proposed) { return measureItem(*shown[index], proposed); }, width,
        spacing_);
    // Back to indices into items_, so that placement finds the item.
    for (auto& row : found)
        for (auto& item : row.items)
            item.index =
                static_cast<int>(std::find(items_.begin(), items_.end(), shown[item.index]) - items_.begin());
    return found;
}

void FlowLayout::addItem(QLayoutItem* item) {
    items_.push_back(item);
}

QLayoutItem* FlowLayout::itemAt(int index) const {
    return index >= 0 && index < count() ? items_[index] : nullptr;
}

QLayoutItem* FlowLayout::takeAt(int index) {
    if (index < 0 || index >= count())
        return nullptr;
    auto* item = items_[index];
    items_.erase(items_.begin() + index);
    return item;
}

int FlowLayout::heightForWidth(int width) const {
    const QMargins m = contentsMargins();
    const int inner = std::max(0, width - m.left() - m.right());
    return size(layoutRows(inner), inner, lineSpacing_).height() + m.top() + m.bottom();
}

QSize FlowLayout::sizeHint() const {
    const QMargins m = contentsMargins();
    return size(layoutRows(std::nullopt), std::nullopt, lineSpacing_).grownBy(m);
}

QSize FlowLayout::minimumSize() const {
    // As narrow as its widest item allows.
    int widest = 0;
    for (auto* item : items_)
        if (!item->isEmpty())
            widest = std::max(widest, item->minimumSize().width());
    const QMargins m = contentsMargins();
    return QSize(widest, 0).grownBy(m);
}

void FlowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    const QRect inner = rect.marginsRemoved(contentsMargins());
    int y = inner.top();
    for (const auto& row : layoutRows(inner.width())) {
        int x = inner.left();
        for (const auto& item : row.items) {
            items_[item.index]->setGeometry(QRect(QPoint(x, y), item.size));
            x += item.size.width() + spacing_;
        }
        y += row.height + lineSpacing_;
    }
}

} // namespace vesk
