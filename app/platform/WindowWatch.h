#pragma once

// Tells once when an X11 window closes: destroyed, or taken off the screen (unmapped). Heard on the GUI
// thread through an X connection of its own, so nothing runs while the window stays.

#include <QObject>

class QSocketNotifier;

namespace vesk {

class WindowWatch final : public QObject {
    Q_OBJECT
public:
    explicit WindowWatch(unsigned long window, QObject* parent = nullptr);
    ~WindowWatch() override;

    unsigned long window() const { return window_; }

Q_SIGNALS:
    // The window closed, or had already closed when the watch began.
    void closed();

private:
    void read();
    void close();

    unsigned long window_;
    void* display_ = nullptr;
    QSocketNotifier* notifier_ = nullptr;
    bool closed_ = false;
};

} // namespace vesk
