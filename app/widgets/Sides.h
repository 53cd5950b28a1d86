#pragma once
// Lays its items out as equal columns when each gets at least 200 px, else stacks them, full width.

#include <QLayout>
#include <QRectF>
#include <QSizeF>
#include <functional>
#include <optional>
#include <vector>

namespace vesk {

class Sides final : public QLayout {
public:
    static constexpr double minimumColumn = 200;
    // The size of item `index` for a proposed width (none: its ideal size).
    using Measure = std::function<QSizeF(int index, std::optional<double> width)>;

    explicit Sides(double spacing, QWidget* parent = nullptr);
    ~Sides() override;

    // Whether `count` items stack in `width`.
    static bool stacks(int count, double spacing, double width);
    static QSizeF size(int count, double spacing, std::optional<double> width, const Measure& measure);
    // The frames of the items in `bounds`.
    static std::vector<QRectF> place(int count, double spacing, const QRectF& bounds, const Measure& measure);

    void addItem(QLayoutItem* item) override;
    int count() const override { return static_cast<int>(items_.size()); }
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;

private:
    Measure measure() const;
    double spacing_;
    std::vector<QLayoutItem*> items_;
};

} // namespace vesk
