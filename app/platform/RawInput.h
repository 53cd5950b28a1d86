#pragma once

// Every key and button of the X11 session as it happens (XInput 2 raw events on the root window), read on
// a thread of its own with an X connection of its own, and delivered on the GUI thread. The hold key and
// the selection widget's watch over other applications both listen here.

#include <QObject>
#include <QString>

#include <atomic>
#include <optional>
#include <thread>

namespace vesk {

struct RawEvent {
    enum class Kind { KeyDown, KeyUp, ButtonDown, ButtonUp };
    Kind kind = Kind::KeyDown;
    // The X key code, or the button number (1 left, 2 middle, 3 right, 4 to 7 the wheel).
    int code = 0;
    // Keys only: the keysym on the key's first level, and whether it is a modifier (Shift, Control, Alt…).
    unsigned long keysym = 0;
    bool modifier = false;
};

class RawInput final : public QObject {
    Q_OBJECT
public:
    explicit RawInput(QObject* parent = nullptr);
    // Stops and joins the thread.
    ~RawInput() override;

    // Connects to $DISPLAY and starts listening; the reason when this session cannot be listened to.
    std::optional<QString> open();
    void close();
    bool isOpen() const { return thread_.joinable(); }

Q_SIGNALS:
    void event(const vesk::RawEvent& event);

private:
    void run();

    void* display_ = nullptr;
    int opcode_ = 0;
    int wake_[2] = {-1, -1};
    std::thread thread_;
};

// The keysym named `name` ("Control_R"), or 0 when there is no such key.
unsigned long keysymFromName(const QString& name);

// Opens $DISPLAY for one thread's use; Xlib is told first, once, that several threads use it.
void* openDisplay();

// Why global keys cannot be seen in this session (a Wayland session), or nothing.
std::optional<QString> waylandSession();

} // namespace vesk

Q_DECLARE_METATYPE(vesk::RawEvent)
