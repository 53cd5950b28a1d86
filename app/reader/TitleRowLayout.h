#pragma once

// The reader's title row: picture, title and controls on one line when they fit, else the title drops
// below as a full-width wrapping line while the picture stays left and the controls right. Exactly three
// items, in that order. Nothing is cached between layout requests.

#include <QLayout>

#include <functional>
#include <optional>
#include <vector>

namespace vesk {

class TitleRowLayout final : public QLayout {
public:
    enum Part { picture = 0, title = 1, controls = 2 };
    // The size of a part for a proposed width (none: its ideal size).
    using Measure = std::function<QSize(Part part, std::optional<int> width)>;

    struct Geometry {
        bool fits = true;
        QSize size;
        // Each part's frame, relative to the row's top-left corner.
        QRect picture;
        QRect title;
        QRect controls;
        bool operator==(const Geometry&) const = default;
    };

    // The row for the width `width` (none: unbounded, so it always fits).
    static Geometry arrange(int spacing, int gap, const Measure& measure, std::optional<int> width);

    TitleRowLayout(int spacing, int gap, QWidget* parent = nullptr);
    ~TitleRowLayout() override;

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
    Geometry arrangeItems(std::optional<int> width) const;

    int spacing_;
    int gap_;
    std::vector<QLayoutItem*> items_;
};

} // namespace vesk
