#pragma once

// A borderless floating window that never takes the focus: a frameless tool window above the others,
// shown without activation, so that the window which had the keyboard keeps it and a click on the panel
// acts at once. Never a Qt::Popup, which would grab the pointer and the keyboard.

#include <QWidget>

namespace vesk {

class FloatingPanel final : public QWidget {
    Q_OBJECT
public:
    explicit FloatingPanel(QWidget* parent = nullptr);

    // Moves and sizes the panel, then shows it without activating it.
    void showAt(const QRect& frame);
    // The frame given to the last showAt (the window manager's own report can lag behind).
    const QRect& frame() const { return frame_; }

private:
    QRect frame_;
};

} // namespace vesk
