#pragma once

// A layout of one item that fills its widget: the widget's hints, heights and expansion are the item's, and a
// new geometry goes to the item as it is. A QBoxLayout would ask the item for its size hint whenever it is
// asked anything after a change; a text's size hint is its one-line size, which a text drawn wrapped at a
// known width need not measure.

#include <QLayout>

namespace vesk {

class FillLayout final : public QLayout {
public:
    explicit FillLayout(QWidget* parent = nullptr);
    ~FillLayout() override;

    // Holds one item: a second one replaces the first.
    void addItem(QLayoutItem* item) override;
    int count() const override { return item_ ? 1 : 0; }
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    QSize maximumSize() const override;
    void setGeometry(const QRect& rect) override;

private:
    QSize margins() const;

    QLayoutItem* item_ = nullptr;
};

} // namespace vesk
