#include "bag/KindTag.h"

#include "Theme.h"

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
}

QSize KindTag::sizeHint() const {
    const double text = QFontMetricsF(tagFont()).horizontalAdvance(kind_);
    return {static_cast<int>(std::ceil(text)) + 16, 18};
}

void KindTag::paintEvent(QPaintEvent*) {
    const Theme::Tint tint = Theme::kindTint(kind_);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 3, 3);
    painter.fillPath(shape, tint.soft);
    painter.setFont(tagFont());
    painter.setPen(tint.ink);
    painter.drawText(rect(), Qt::AlignCenter, kind_);
}

} // namespace vesk
