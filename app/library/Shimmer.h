#pragma once

// The loading placeholder: a box of Theme.fill over which a lighter band sweeps left to right every 1.2 s
// while the box is shown, and the two-bar form of it.

#include <QVariantAnimation>
#include <QWidget>

namespace vesk {

class ShimmerView : public QWidget {
    Q_OBJECT
public:
    explicit ShimmerView(QWidget* parent = nullptr);
    void setRadius(double radius);
    double radius() const { return radius_; }
    bool sweeping() const { return sweep_.state() == QAbstractAnimation::Running; }

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    QVariantAnimation sweep_;
    double radius_ = 0;
};

// One shimmering rounded box that fills the space it is given.
class ShimmerBox final : public ShimmerView {
    Q_OBJECT
public:
    explicit ShimmerBox(double radius, QWidget* parent = nullptr) : ShimmerView(parent) { setRadius(radius); }
};

// Two bars 8 px high and 8 px apart, the second at 0.6 of the width.
class Shimmer final : public QWidget {
    Q_OBJECT
public:
    explicit Shimmer(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {160, 24}; }

protected:
    void resizeEvent(QResizeEvent*) override;

private:
    ShimmerBox* first_;
    ShimmerBox* second_;
};

} // namespace vesk
