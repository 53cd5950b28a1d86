#include "platform/WindowWatch.h"

#include "platform/RawInput.h"

#include <QMetaObject>
#include <QSocketNotifier>

#include <X11/Xlib.h>

namespace vesk {

WindowWatch::WindowWatch(unsigned long window, QObject* parent) : QObject(parent), window_(window) {
    auto* display = static_cast<Display*>(openDisplay());
    if (!display)
        return;
    display_ = display;
    XSelectInput(display, window_, StructureNotifyMask);
    // Asked after selecting, so that a close between the two is not missed; a window already gone fails.
    XWindowAttributes attributes{};
    const bool shown =
        XGetWindowAttributes(display, window_, &attributes) != 0 && attributes.map_state != IsUnmapped;
    notifier_ = new QSocketNotifier(ConnectionNumber(display), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &WindowWatch::read);
    // Events already read off the socket wake no notifier.
    QMetaObject::invokeMethod(
        this, [this, shown] { shown ? read() : close(); }, Qt::QueuedConnection);
}

WindowWatch::~WindowWatch() {
    if (display_)
        XCloseDisplay(static_cast<Display*>(display_));
}

void WindowWatch::read() {
    auto* display = static_cast<Display*>(display_);
    while (!closed_ && XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if ((event.type == DestroyNotify && event.xdestroywindow.window == window_) ||
            (event.type == UnmapNotify && event.xunmap.window == window_))
            close();
    }
}

void WindowWatch::close() {
    if (closed_)
        return;
    closed_ = true;
    notifier_->setEnabled(false);
    Q_EMIT closed();
}

} // namespace vesk
