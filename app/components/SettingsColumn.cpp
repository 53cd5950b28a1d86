#include "components/SettingsColumn.h"

#include <QEvent>
#include <QVBoxLayout>

#include <algorithm>

namespace vesk {

namespace {

constexpr int columnWidth = 720;
constexpr int columnMargin = 32;

} // namespace

SettingsColumn::SettingsColumn(QWidget* parent) : QWidget(parent) {
    stack_ = new QWidget(this);
    groups_ = new QVBoxLayout(stack_);
    groups_->setContentsMargins(0, 0, 0, 0);
    groups_->setSpacing(24);
    groups_->setAlignment(Qt::AlignTop);
    stack_->installEventFilter(this);
}

// The stack keeps its own height for the width it gets; this widget grows with it so the pane scrolls.
void SettingsColumn::place() {
    const int width = std::max(0, std::min(columnWidth, this->width() - 2 * columnMargin));
    QLayout* layout = stack_->layout();
    const int height =
        layout->hasHeightForWidth() ? layout->totalHeightForWidth(width) : layout->totalSizeHint().height();
    stack_->setGeometry((this->width() - width) / 2, columnMargin, width, height);
    setMinimumHeight(height + 2 * columnMargin);
    setMinimumWidth(std::min(layout->totalMinimumSize().width(), columnWidth) + 2 * columnMargin);
}

void SettingsColumn::resizeEvent(QResizeEvent*) {
    place();
}

bool SettingsColumn::eventFilter(QObject* watched, QEvent* event) {
    if (watched == stack_ && event->type() == QEvent::LayoutRequest)
        place();
    return QWidget::eventFilter(watched, event);
}

} // namespace vesk
