#pragma once

// What the selection widget hears from outside the application: a mouse button or Escape pressed anywhere
// on the desktop. The X11 raw input fills it (RawDesktopInput); without it, only the presses and keys that
// reach the application's own windows count.

#include <QObject>
#include <QPoint>

#include <optional>

namespace vesk {

class FnTap;
struct RawEvent;

class DesktopInput : public QObject {
    Q_OBJECT
public:
    enum class Kind { press, escape };
    struct Event {
        Kind kind = Kind::press;
        // Where the pointer stood, in global coordinates.
        QPoint at;
    };

    using QObject::QObject;

    // Hands one event to whoever listens; called on the GUI thread.
    void report(const Event& event) { Q_EMIT happened(event); }

Q_SIGNALS:
    void happened(const vesk::DesktopInput::Event& event);
};

// The hold-key tap's raw events as desktop input: left and right button presses, and Escape. Events arrive
// only while the tap listens.
class RawDesktopInput final : public DesktopInput {
    Q_OBJECT
public:
    explicit RawDesktopInput(FnTap& tap, QObject* parent = nullptr);

    // The desktop event a raw event stands for, if any; `at` is the pointer position to report.
    static std::optional<Event> translate(const RawEvent& raw, QPoint at);
};

} // namespace vesk
