#include "reader/TitleRowLayout.h"

#include <QWidget>

#include <algorithm>

namespace vesk {

TitleRowLayout::Geometry TitleRowLayout::arrange(int spacing, int gap, const Measure& measure,
                                                 std::optional<int> width) {
    const QSize pictureSize = measure(picture, std::nullopt);
    const QSize controlsSize = measure(controls, std::nullopt);
    QSize titleSize = measure(title, std::nullopt);
    const int lead = pictureSize.width() > 0 ? pictureSize.width() + spacing : 0;
    const int need = lead + titleSize.width() + gap + controlsSize.width();

    Geometry row;
    row.fits = !width || *width >= need;
    if (row.fits) {
        const int w = width.value_or(need);
        const int h = std::max({pictureSize.height(), titleSize.height(), controlsSize.height()});
        auto centred = [h](int x, QSize size) { return QRect(QPoint(x, (h - size.height()) / 2), size); };
        row.size = {w, h};
        row.picture = centred(0, pictureSize);
        row.title = centred(lead, titleSize);
        row.controls = centred(w - controlsSize.width(), controlsSize);
        return row;
    }
    titleSize = measure(title, *width);
    const int first = std::max(pictureSize.height(), controlsSize.height());
    auto centred = [first](int x, QSize size) { return QRect(QPoint(x, (first - size.height()) / 2), size); };
    row.size = {*width, first + spacing + titleSize.height()};
    row.picture = centred(0, pictureSize);
    row.controls = centred(*width - controlsSize.width(), controlsSize);
    row.title = QRect(QPoint(0, first + spacing), QSize(*width, titleSize.height()));
    return row;
}

TitleRowLayout::TitleRowLayout(int spacing, int gap, QWidget* parent)
    : QLayout(parent), spacing_(spacing), gap_(gap) {
    setContentsMargins(0, 0, 0, 0);
}

TitleRowLayout::~TitleRowLayout() {
    for (auto* item : items_)
        delete item;
}

void TitleRowLayout::addItem(QLayoutItem* item) {
    items_.push_back(item);
}

QLayoutItem* TitleRowLayout::itemAt(int index) const {
    return index >= 0 && index < count() ? items_[static_cast<std::size_t>(index)] : nullptr;
}

QLayoutItem* TitleRowLayout::takeAt(int index) {
    if (index < 0 || index >= count())
        return nullptr;
    QLayoutItem* item = items_[static_cast<std::size_t>(index)];
    items_.erase(items_.begin() + index);
    return item;
}

// A missing or hidden part measures as nothing; a wrapping one is asked its height for the width.
TitleRowLayout::Geometry TitleRowLayout::arrangeItems(std::optional<int> width) const {
    return arrange(
        spacing_, gap_,
        [this](Part part, std::optional<int> proposed) -> QSize {
            const QLayoutItem* item = itemAt(part);
            if (!item || item->isEmpty())
                return QSize(0, 0);
            const QSize ideal = item->sizeHint();
            if (!proposed)
                return ideal;
            if (item->hasHeightForWidth())
                return {std::min(*proposed, ideal.width()), item->heightForWidth(*proposed)};
            return ideal;
        },
        width);
}

int TitleRowLayout::heightForWidth(int width) const {
    return arrangeItems(width).size.height();
}

QSize TitleRowLayout::sizeHint() const {
    return arrangeItems(std::nullopt).size;
}

QSize TitleRowLayout::minimumSize() const {
    int least = 0;
    for (Part part : {picture, controls})
        if (const QLayoutItem* item = itemAt(part); item && !item->isEmpty())
            least += item->sizeHint().width();
    return {least, 0};
}

void TitleRowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    const Geometry row = arrangeItems(rect.width());
    for (Part part : {picture, title, controls})
        if (QLayoutItem* item = itemAt(part)) {
            const QRect frame = part == picture ? row.picture : part == title ? row.title : row.controls;
            item->setGeometry(frame.translated(rect.topLeft()));
        }
}

} // namespace vesk
