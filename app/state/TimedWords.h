#pragma once

// Lays word views out along a time axis: each word starts, as far as the words before it allow, where its
// time falls across the width, and words wrap onto further lines when the width runs out, a wrapped word
// keeping its own time position.

#include <QLayout>
#include <QPointF>
#include <QSizeF>

#include <optional>
#include <vector>

namespace vesk {

class TimedWords final : public QLayout {
    Q_OBJECT
public:
    explicit TimedWords(QWidget* parent = nullptr);
    ~TimedWords() override;

    // Top-left positions, one per size; `starts[i]` is word i's start time over the duration (0 when
    // missing).
    static std::vector<QPointF> arrange(const std::vector<QSizeF>& sizes, const std::vector<double>& starts,
                                        double width, double spacing);
    // The size the words take at `width`, or side by side in one row without a width.
    static QSizeF fit(const std::vector<QSizeF>& sizes, const std::vector<double>& starts,
                      std::optional<double> width, double spacing);

    void setStarts(std::vector<double> starts);
    const std::vector<double>& starts() const { return starts_; }

    void addItem(QLayoutItem* item) override;
    int count() const override { return static_cast<int>(items_.size()); }
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    void setGeometry(const QRect& rect) override;

private:
    std::vector<QSizeF> sizes() const;

    std::vector<QLayoutItem*> items_;
    std::vector<double> starts_;
};

} // namespace vesk
