#pragma once

// A borderless floating window that never takes the focus: a frameless tool window above the others,
// shown without activation, so that the window which had the keyboard keeps it and a click on the panel
// acts at once. Never a Qt::Popup, which would grab the pointer and the keyboard. Its tooltips show all the
// same.
//
// Its background is see-through where a compositing manager draws it so. Without one (X11 with no
// compositor) the see-through pixels would come out black: the panel is then cut to its card's rounded
// shape, and its content draws no shadow. Shown panels follow a compositor starting or stopping.

#include <QWidget>

namespace vesk {

class FloatingPanel final : public QWidget {
    Q_OBJECT
public:
    explicit FloatingPanel(QWidget* parent = nullptr);

    // Whether translucent windows are composited over the desktop: on X11 while a compositing manager
    // owns the screen's _NET_WM_CM_S selection, always elsewhere.
    static bool composited();

    // The card within the panel, a rounded rectangle in panel coordinates; taken up by the next showAt.
    void setCard(const QRect& card, qreal radius);
    // Moves and sizes the panel, then shows it without activating it.
    void showAt(const QRect& frame);
    // The frame given to the last showAt (the window manager's own report can lag behind).
    const QRect& frame() const { return frame_; }
    // Whether the panel is cut to its card (no compositor when it was last shown, moved or told).
    bool shaped() const { return shaped_; }
    // Cuts the panel to its card, or lifts the cut, as the desktop draws translucency now.
    void reshape();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QRect frame_;
    QRect card_;
    qreal radius_ = 0;
    bool shaped_ = false;
};

} // namespace vesk
