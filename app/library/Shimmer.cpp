#include "library/Shimmer.h"

#include "Theme.h"

#include <QPainter>
#include <QPainterPath>

namespace vesk {

ShimmerView::ShimmerView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // The band's stops run from (-0.3, 0, 0.3) to (1.0, 1.3, 1.6): the animated value is the first stop.
    sweep_.setStartValue(-0.3);
    sweep_.setEndValue(1.0);
    sweep_.setDuration(1200);
    sweep_.setLoopCount(-1);
    connect(&sweep_, &QVariantAnimation::valueChanged, this, [this] { update(); });
}

void ShimmerView::setRadius(double radius) {
    if (radius == radius_)
        return;
    radius_ = radius;
    update();
}

void ShimmerView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), radius_, radius_);
    painter.setClipPath(shape);
    painter.fillRect(rect(), Theme::fill());
    const double first = sweep_.currentValue().isValid() ? sweep_.currentValue().toDouble() : -0.3;
    QLinearGradient band(0, 0, width(), 0);
    auto stop = [&](double at, const QColor& colour) {
        if (at >= 0 && at <= 1)
            band.setColorAt(at, colour);
    };
    band.setColorAt(0, Theme::fill());
    band.setColorAt(1, Theme::fill());
    stop(first, Theme::fill());
    stop(first + 0.3, Theme::line());
    stop(first + 0.6, Theme::fill());
    painter.fillRect(rect(), band);
}

void ShimmerView::showEvent(QShowEvent*) {
    sweep_.start();
}

void ShimmerView::hideEvent(QHideEvent*) {
    sweep_.stop();
}

Shimmer::Shimmer(QWidget* parent)
    : QWidget(parent), first_(new ShimmerBox(4, this)), second_(new ShimmerBox(4, this)) {}

void Shimmer::resizeEvent(QResizeEvent*) {
    first_->setGeometry(0, 0, width(), 8);
    second_->setGeometry(0, 16, qRound(width() * 0.6), 8);
}

} // namespace vesk
