#pragma once

// The loading placeholder: a box of Theme.fill over which a lighter band sweeps left to right every 1.2 s
// while the box is shown, and the two-bar form of it. The sweep steps on the application's clock and no
// timer runs while the box is hidden.

#include "Clock.h"

#include <QWidget>

#include <memory>

namespace vesk {

class ShimmerView : public QWidget {
    Q_OBJECT
public:
    static constexpr Clock::Duration period{1200};
    // The time between two painted steps of the sweep.
    static constexpr Clock::Duration frame{16};

    explicit ShimmerView(Clock& clock, QWidget* parent = nullptr);
    void setRadius(double radius);
    double radius() const { return radius_; }
    bool sweeping() const { return tick_ != nullptr; }
    // The band's first stop: -0.3 when a sweep starts, rising to 1.0 at its end (stops run to +0.6).
    double band() const;

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    void step();

    Clock& clock_;
    Clock::Duration started_{0};
    std::unique_ptr<ClockTimer> tick_;
    double radius_ = 0;
};

// One shimmering rounded box that fills the space it is given.
class ShimmerBox final : public ShimmerView {
    Q_OBJECT
public:
    ShimmerBox(Clock& clock, double radius, QWidget* parent = nullptr) : ShimmerView(clock, parent) {
        setRadius(radius);
    }
};

// Two bars 8 px high and 8 px apart, the second at 0.6 of the width.
class Shimmer final : public QWidget {
    Q_OBJECT
public:
    explicit Shimmer(Clock& clock, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {160, 24}; }
    ShimmerBox* first() const { return first_; }

protected:
    void resizeEvent(QResizeEvent*) override;

private:
    ShimmerBox* first_;
    ShimmerBox* second_;
};

} // namespace vesk
