#include "reader/Popover.h"

#include "Symbols.h"
#include "Theme.h"
#include "text/DataLabel.h"

#include <QCloseEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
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

bool Popover::event(QEvent* event) {
    const bool handled = QFrame::event(event);
    // Rows added or shown while open: follow the content's height.
    if (event->type() == QEvent::LayoutRequest && isVisible())
        refit();
    return handled;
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

QPainterPath roundedPath(const QRectF& box, double radius) {
    QPainterPath shape;
    shape.addRoundedRect(box, radius, radius);
    return shape;
}

QLabel* mutedLabel(const QString& text, const QFont& font, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    makePlain(*label);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, Theme::inkMuted());
    label->setPalette(palette);
    return label;
}

PopoverChoice::PopoverChoice(QWidget* parent) : QAbstractButton(parent) {
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
}

void PopoverChoice::setCurrent(bool current) {
    if (current_ == current)
        return;
    current_ = current;
    update();
}

QSize PopoverChoice::sizeHint() const {
    return {int(std::ceil(QFontMetricsF(font()).horizontalAdvance(text()))) + 8, 28};
}

QSize PopoverChoice::minimumSizeHint() const {
    return {10, 28};
}

PopoverRow::PopoverRow(const QString& text, double fontSize, int minHeight, double radius, QWidget* parent)
    : PopoverChoice(parent), minHeight_(minHeight), radius_(radius) {
    setText(text);
    setAccessibleName(text);
    setFont(Theme::font(fontSize));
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
    if (hovered() || isDown())
        painter.fillPath(roundedPath(QRectF(rect()), radius_), Theme::hover());
    painter.setPen(Theme::ink());
    painter.setFont(font());
    const QRect inner = rect().adjusted(8, 0, -8, 0);
    const QString shown = QFontMetrics(font()).elidedText(text(), Qt::ElideMiddle, inner.width());
    painter.drawText(inner, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
}

FieldRow::FieldRow(QLineEdit* field, const QString& symbol, Symbol side, QWidget* parent) : QWidget(parent) {
    setFixedHeight(28);
    field->setFont(Theme::font(13.5));
    field->setFrame(false);
    field->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; }"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 0, 8, 0);
    row->setSpacing(8);
    auto* icon = new QLabel(this);
    icon->setPixmap(Symbols::pixmap(symbol, Theme::inkMuted(), 12, devicePixelRatioF()));
    row->addWidget(field, 1);
    row->insertWidget(side == Symbol::before ? 0 : 1, icon, 0, Qt::AlignVCenter);
}

void FieldRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(roundedPath(QRectF(rect()), 5), Theme::fill());
}

} // namespace vesk
