#pragma once

// A vertical scroll area that sizes its column itself: as wide as the viewport (at most a cap, centred), as
// high as the column's layout wants at that width (at least the viewport), with the vertical scroll bar shown
// only when the column does not fit. QScrollArea's own sizing asks a height-for-width column for its size
// hints and for its height at up to a scroll bar's width of other widths on every change, which costs a walk
// of every row at each of those widths; here a change asks the rows at the shown width only.

#include <QPointer>
#include <QScrollArea>

namespace vesk {

class FittedScrollArea : public QScrollArea {
    Q_OBJECT

public:
    explicit FittedScrollArea(int maxWidth, QWidget* parent = nullptr);

    // The scrolled column; give it a layout.
    QWidget* column() const { return column_; }
    // Sizes the column now and lays it out.
    void fit();
    // Keeps the column tall enough for `widget` (inside it) to stand at the top of the viewport however
    // little follows it, as long as it lives; nullptr keeps no such room.
    void keepRoomBelow(QWidget* widget);
    // Where `widget` (inside the column) starts, in column coordinates.
    int topOf(const QWidget& widget) const;
    // As wide as the column's least width (up to the cap) with room for the scroll bar.
    QSize minimumSizeHint() const override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* column_;
    int maxWidth_;
    QPointer<QWidget> roomFor_;
    bool barShown_ = false;
    bool fitting_ = false;
    int leastWidth_ = 0;
};

} // namespace vesk
