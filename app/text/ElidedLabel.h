#pragma once

// One line of plain text, cut at its tail with "…" where it is wider than the label. `text()` and what
// assistive technology reads keep the whole text; only the drawing is cut.

#include <QLabel>

namespace vesk {

class ElidedLabel final : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(const QString& text = {}, QWidget* parent = nullptr);

    // The text as drawn at the label's present width.
    QString shownText() const;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
};

} // namespace vesk
