#pragma once

// The hold key: held alone for 200 ms anywhere in the session, it starts a capture. It listens to the raw
// events of RawInput and changes none of them. Where the session cannot be listened to (Wayland, no X11
// display, no XInput 2) it stays off and FnNotice says so once; without a display it tries again every 2 s.
// A key name that names no key gives way to Right Ctrl, and FnNotice names it.

#include "Clock.h"
#include "platform/RawInput.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <set>

namespace vesk {

class UserDefaults;

// The learner's name of a hold key's X keysym, e.g. "Right Ctrl" for "Control_R"; "Right Ctrl" for none; a
// keysym without a known name as it is.
QString holdKeyName(const QString& keysym);

class FnTap final : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds holdTime{200};
    static constexpr std::chrono::milliseconds retryTime{2000};
    static constexpr const char* defaultKey = "Control_R";

    // `key` is an X keysym name ("Control_R").
    FnTap(Clock& clock, QString key, std::function<void()> onHold, QObject* parent = nullptr);
    ~FnTap() override;

    // The key of the user default "holdKey", else the default.
    static QString keyFromDefaults(UserDefaults& defaults);
    // `key` when it names a key, else the default: what a hold of `key` listens for.
    static QString usableKey(const QString& key);

    // Listens now, or keeps trying every 2 s; a second start while listening or trying does nothing.
    void start();
    // Stops listening and trying; a later start listens anew.
    void stop();
    // Another key (an X keysym name); once started, the detector listens for it at once.
    void setKey(const QString& key);
    // The reaction to one raw event.
    void handle(const RawEvent& event);

    // For the settings: whether the key is being listened to, the name of the key listened for (the
    // default in place of a name that is no key), and why it is not listened to (nothing while listening or
    // before the first start).
    bool listening() const { return input_ != nullptr; }
    const QString& key() const { return key_; }
    QString keyName() const;
    const std::optional<QString>& problem() const { return problem_; }

Q_SIGNALS:
    void listeningChanged();
    // The session cannot be listened to: a Wayland session, no X11 display or no XInput 2.
    void unsupported();
    // Every raw key and button event while listening (the selection widget watches clicks with it).
    void rawEvent(const vesk::RawEvent& event);
    void held();
    // The key given names no key; the default is listened for instead. Once until another key is given.
    void badKey(const QString& key);

private:
    bool install();
    void scheduleRetry();
    void setProblem(std::optional<QString> problem);
    void cancel() { pending_.reset(); }

    Clock& clock_;
    QString key_;
    unsigned long keysym_ = 0;
    std::function<void()> onHold_;
    std::unique_ptr<RawInput> input_;
    std::unique_ptr<ClockTimer> retry_;
    std::unique_ptr<ClockTimer> pending_;
    std::optional<QString> problem_;
    // The name that is no key, once reported.
    QString reportedBadKey_;
    bool started_ = false;
    // Keys down now, by key code; a modifier's release can arrive twice.
    std::set<int> down_;
};

// Says once per run that the hold key cannot be seen in this session, and that a hold key setting names no
// key.
class FnNotice final : public QObject {
    Q_OBJECT
public:
    static QString text();
    static QString badKeyText(const QString& key);

    // `unsay` takes the said text back.
    FnNotice(FnTap& tap, std::function<void(const QString&)> say, std::function<void()> unsay = {},
             QObject* parent = nullptr);
    // Says it now when the key is not listened to for want of X11, unless it was said before.
    void show();
    // Takes it back while it is shown (sign-out); it is not said again in this run.
    void hide();
    bool shown() const { return shown_; }

private:
    FnTap& tap_;
    std::function<void(const QString&)> say_;
    std::function<void()> unsay_;
    bool unsupported_ = false;
    bool shown_ = false;
};

} // namespace vesk
