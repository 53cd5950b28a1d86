#include "selection/DesktopInput.h"

#include "capture/FnTap.h"

#include <QCursor>

#include <X11/keysym.h>

namespace vesk {

RawDesktopInput::RawDesktopInput(FnTap& tap, QObject* parent) : DesktopInput(parent) {
    connect(&tap, &FnTap::rawEvent, this, [this](const RawEvent& raw) {
        if (const auto event = translate(raw, QCursor::pos()))
            report(*event);
    });
}

std::optional<DesktopInput::Event> RawDesktopInput::translate(const RawEvent& raw, QPoint at) {
    if (raw.kind == RawEvent::Kind::ButtonDown && (raw.code == 1 || raw.code == 3))
        return Event{Kind::press, at};
    if (raw.kind == RawEvent::Kind::KeyDown && raw.keysym == XK_Escape)
        return Event{Kind::escape, at};
    return std::nullopt;
}

} // namespace vesk
