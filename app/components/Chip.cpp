#include "components/Chip.h"

#include "Theme.h"
#include "components/RefRuns.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

namespace vesk {

Chip::Chip(SelectionPresenter& presenter, const QString& text, ResolverRefs* refs, QWidget* parent)
    : QWidget(parent),
      label_(makeRefText(presenter, text, Theme::font(10.5), Theme::inkSecondary(), refs, false)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 0, 8, 0);
    row->addWidget(label_, 0, Qt::AlignVCenter);
    setFixedHeight(18);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void Chip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 3, 3);
    painter.fillPath(shape, Theme::fill());
}

} // namespace vesk
