#pragma once

// A flat push button whose one-line text is cut at its tail with "…" where the button is narrower than the
// text. `text()`, the tooltip and what assistive technology reads keep the whole text; only the drawing is
// cut. It asks for its text's width but takes less.

#include <QPushButton>

namespace vesk {

class ElidedButton final : public QPushButton {
    Q_OBJECT
public:
    explicit ElidedButton(QWidget* parent = nullptr);

    // The text, also its accessible name; the tooltip shows it whole above `help`.
    void setText(const QString& text, const QString& help);
    // The text as drawn at the button's present width.
    QString shownText() const;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    int textRoom() const;
};

} // namespace vesk
