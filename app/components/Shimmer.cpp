#include "components/Shimmer.h"

#include "Theme.h"

#include <QPainter>
#include <QPainterPath>

namespace vesk {

namespace {

constexpr double bandStart = -0.3;
constexpr double bandEnd = 1.0;

} // namespace

ShimmerView::ShimmerView(Clock& clock, QWidget* parent) : QWidget(parent), clock_(clock) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void ShimmerView::setRadius(double radius) {
    if (radius == radius_)
        return;
    radius_ = radius;
    update();
}

double ShimmerView::band() const {
    if (!tick_)
        return bandStart;
    const auto into = (clock_.now() - started_) % period;
    return bandStart + (bandEnd - bandStart) * static_cast<double>(into.count()) / period.count();
}

void ShimmerView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), radius_, radius_);
    painter.setClipPath(shape);
    painter.fillRect(rect(), Theme::fill());
    const double first = band();
    QLinearGradient gradient(0, 0, width(), 0);
    auto stop = [&](double at, const QColor& colour) {
        if (at >= 0 && at <= 1)
            gradient.setColorAt(at, colour);
    };
    gradient.setColorAt(0, Theme::fill());
    gradient.setColorAt(1, Theme::fill());
    stop(first, Theme::fill());
    stop(first + 0.3, Theme::line());
    stop(first + 0.6, Theme::fill());
    painter.fillRect(rect(), gradient);
}

void ShimmerView::showEvent(QShowEvent*) {
    started_ = clock_.now();
    step();
}

void ShimmerView::hideEvent(QHideEvent*) {
    tick_.reset();
}

void ShimmerView::step() {
    tick_ = clock_.after(frame, this, [this] {
        update();
        step();
    });
}

Shimmer::Shimmer(Clock& clock, QWidget* parent)
    : QWidget(parent), first_(new ShimmerBox(clock, 4, this)), second_(new ShimmerBox(clock, 4, this)) {}

void Shimmer::resizeEvent(QResizeEvent*) {
    first_->setGeometry(0, 0, width(), 8);
    second_->setGeometry(0, 16, qRound(width() * 0.6), 8);
}

} // namespace vesk
