#include "reader/Popover.h"

#include "Theme.h"

#include <QCloseEvent>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QLayout>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>

#include <algorithm>
#include <cmath>

namespace vesk {

QPoint popoverPosition(const QRect& anchor, const QSize& size, const QRect& available) {
    int x = anchor.center().x() + 1 - size.width() / 2;
    int y = anchor.bottom() + 1;
    if (y + size.height() > available.bottom() + 1 && anchor.top() - size.height() >= available.top())
        y = anchor.top() - size.height();
    // Inside the available area; a popover larger than it keeps its top left corner visible.
    x = std::max(available.left(), std::min(x, available.right() + 1 - size.width()));
    y = std::max(available.top(), std::min(y, available.bottom() + 1 - size.height()));
    return {x, y};
}

Popover::Popover(QWidget* parent) : QFrame(parent, Qt::Popup | Qt::FramelessWindowHint) {
    setAttribute(Qt::WA_DeleteOnClose);
    setFixedWidth(width);
}

void Popover::showBelow(QWidget* anchor) {
    anchor_ = QRect(anchor->mapToGlobal(QPoint(0, 0)), anchor->size());
    QScreen* screen = anchor->screen();
    available_ = screen ? screen->availableGeometry() : QRect();
    refit();
    show();
}

void Popover::refit() {
    int height = minimumSizeHint().height();
    if (QLayout* content = layout()) {
        content->activate();
        height = content->hasHeightForWidth() ? content->totalHeightForWidth(width)
                                              : content->totalSizeHint().height();
    }
    const QSize size(width, height);
    resize(size);
    move(popoverPosition(anchor_, size, available_.isValid() ? available_ : QRect(anchor_.topLeft(), size)));
}

void Popover::paintEvent(QPaintEvent*) {
    // Square corners: a popup window has no alpha channel without a compositor.
    QPainter painter(this);
    painter.fillRect(rect(), Theme::card());
    painter.setPen(Theme::line());
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

void Popover::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QFrame::keyPressEvent(event);
}

void Popover::closeEvent(QCloseEvent* event) {
    QFrame::closeEvent(event);
    if (event->isAccepted())
        Q_EMIT closed();
}

PopoverRow::PopoverRow(const QString& text, double fontSize, int minHeight, double radius, QWidget* parent)
    : QAbstractButton(parent), minHeight_(minHeight), radius_(radius) {
    setText(text);
    setAccessibleName(text);
    setFont(Theme::font(fontSize));
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize PopoverRow::sizeHint() const {
    const QFontMetricsF metrics(font());
    const int height = std::max(minHeight_, int(std::ceil(metrics.height())) + 4);
    return {int(std::ceil(metrics.horizontalAdvance(text()))) + 16, height};
}

QSize PopoverRow::minimumSizeHint() const {
    return {16, sizeHint().height()};
}

void PopoverRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (underMouse() || isDown()) {
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), radius_, radius_);
        painter.fillPath(shape, Theme::hover());
    }
    painter.setPen(Theme::ink());
    painter.setFont(font());
    const QRect inner = rect().adjusted(8, 0, -8, 0);
    const QString shown = QFontMetrics(font()).elidedText(text(), Qt::ElideMiddle, inner.width());
    painter.drawText(inner, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
}

} // namespace vesk
