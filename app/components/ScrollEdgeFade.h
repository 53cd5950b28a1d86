#pragma once

// Fades the top or bottom edge of a scroll area while content lies beyond it: over 24 px the content
// dissolves into the area's background. Two strips laid over the viewport paint that background from
// opaque at the edge to clear; they take no mouse events, so the content stays fully usable beneath them.

#include <QColor>
#include <QObject>

class QAbstractScrollArea;
class QScrollBar;
class QWidget;

namespace vesk {

class ScrollEdgeFade final : public QObject {
    Q_OBJECT
public:
    static constexpr int depth = 24;

    // Lives as a child of `area`; `background` is the colour the content sits on.
    ScrollEdgeFade(QAbstractScrollArea& area, QColor background);

    // Content above the top edge (scrolled more than a pixel down) and below the bottom edge.
    bool above() const { return above_; }
    bool below() const { return below_; }
    QWidget* topStrip() const { return top_; }
    QWidget* bottomStrip() const { return bottom_; }

Q_SIGNALS:
    void edgesChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void follow();
    void place();

    // The area's parts, never the area itself: they outlive the area's own destructor.
    QWidget* viewport_;
    QScrollBar* bar_;
    QWidget* top_;
    QWidget* bottom_;
    bool above_ = false;
    bool below_ = false;
};

} // namespace vesk
