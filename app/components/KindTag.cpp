#include "components/KindTag.h"

#include "Theme.h"
#include "text/Accessibility.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace vesk {

namespace {

QFont tagFont() {
    return Theme::font(10.5, QFont::DemiBold);
}

} // namespace

KindTag::KindTag(QString kind, QWidget* parent) : QWidget(parent), kind_(std::move(kind)) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(kind_);
    setAccessibleRole(*this, QAccessible::StaticText);
}

QSize KindTag::sizeHint() const {
    return sizeFor(kind_);
}

QSize KindTag::sizeFor(const QString& kind) {
    const double text = QFontMetricsF(tagFont()).horizontalAdvance(kind);
    return {static_cast<int>(std::ceil(text)) + 16, 18};
}

void KindTag::paint(QPainter& painter, const QRect& rect, const QString& kind) {
    const Theme::Tint tint = Theme::kindTint(kind);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect), 3, 3);
    painter.fillPath(shape, tint.soft);
    painter.setFont(tagFont());
    painter.setPen(tint.ink);
    painter.drawText(rect, Qt::AlignCenter, kind);
    painter.restore();
}

void KindTag::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paint(painter, rect(), kind_);
}

} // namespace vesk
