#pragma once

// Puts its items side by side and wraps them into further rows when the width runs out. Each row's
// items are top-aligned; an item wider than the width is asked again for that width and, if still wider,
// stands alone in its row. Nothing is cached between layout requests.

#include <QLayout>

#include <functional>
#include <optional>
#include <vector>

namespace vesk {

class FlowLayout final : public QLayout {
public:
    struct Row {
        struct Item {
            int index;
            QSize size;
        };
        std::vector<Item> items;
        int width = 0;
        int height = 0;
    };
    // The size of item `index` for a proposed width (none: its ideal size).
    using Measure = std::function<QSize(int index, std::optional<int> width)>;

    FlowLayout(int spacing, int lineSpacing, QWidget* parent = nullptr);
    ~FlowLayout() override;

    // The rows of `count` items for the most width `width` (none: one row).
    static std::vector<Row> rows(int count, const Measure& measure, std::optional<int> width, int spacing);
    // The size the rows need: the widest row (at most `width` when given) and the rows' heights with
    // the line spacing between them.
    static QSize size(const std::vector<Row>& rows, std::optional<int> width, int lineSpacing);

    int lineSpacing() const { return lineSpacing_; }

    void addItem(QLayoutItem* item) override;
    int count() const override { return static_cast<int>(items_.size()); }
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;

private:
    std::vector<Row> layoutRows(std::optional<int> width) const;

    int spacing_;
    int lineSpacing_;
    std::vector<QLayoutItem*> items_;
};

} // namespace vesk
