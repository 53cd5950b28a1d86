#pragma once

// The composition root: starts the keyboard's rule (components/FocusOrder.h), makes the chat window, the
// hold-key detector, the place tracker and the overlay with its pill for the application's state, wires them
// to each other and to the session (a session's start starts the listeners, a sign-out stops them), and hands
// each to the views that need it.

#include <QObject>

#include <memory>

namespace vesk {

class AppModel;
class ChatWindow;
class FnTap;
class Overlay;
class Places;

class AppRoot final : public QObject {
    Q_OBJECT
public:
    explicit AppRoot(AppModel& app, QObject* parent = nullptr);
    // The overlay goes first, then the listeners, then the chat window.
    ~AppRoot() override;

    AppModel& app() const { return app_; }
    ChatWindow& chats() const { return *chats_; }
    // Made with the "holdKey" default and not started; a hold goes to the overlay.
    FnTap& fn() const { return *fn_; }
    Places& places() const { return *places_; }
    // The layer over other applications, made on first use; the place tracker's events go to it.
    Overlay& overlay();

private:
    void start();
    void signedOut();

    AppModel& app_;
    std::unique_ptr<ChatWindow> chats_;
    std::unique_ptr<Places> places_;
    std::unique_ptr<FnTap> fn_;
    std::unique_ptr<Overlay> overlay_;
};

} // namespace vesk
