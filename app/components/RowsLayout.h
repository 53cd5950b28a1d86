#pragma once

// A column of full-width rows, each as high as it wants at the column's width, with a spacing between them.
// A new geometry moves or resizes only the rows whose place changed, so a row growing at the end leaves
// the rows above it alone (a QBoxLayout sets every row's geometry again, and Qt then recomputes the
// opaque regions of every row at the next paint). The rows are asked for their height at the column's
// width only, never for their size hints; the column's own hint is the size it last placed them at.

#include <QLayout>

#include <vector>

namespace vesk {

class RowsLayout final : public QLayout {
public:
    explicit RowsLayout(int spacing, QWidget* parent = nullptr);
    ~RowsLayout() override;

    void addItem(QLayoutItem* item) override;
    // The widget as the row at `index`, before the row there.
    void insertWidget(int index, QWidget* widget);
    int count() const override { return static_cast<int>(rows_.size()); }
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;
    void invalidate() override;

private:
    struct Row {
        QLayoutItem* item;
        // The rectangle last given to the item; empty until it is placed.
        QRect placed;
    };
    std::vector<Row> rows_;
    // The size the rows were last placed at.
    QSize placed_{0, 0};
    mutable int hfwWidth_ = -1;
    mutable int hfwHeight_ = 0;
};

} // namespace vesk
