#pragma once

// The web sign-in through the system browser: opens the site's sign-in page and waits for the "vesk:"
// callback that the desktop entry hands to this instance. A callback counts only while a sign-in is
// pending, only once, and only with the `state` sent with the page; any other is dropped silently. A
// pending sign-in ends after 10 minutes, the lifetime of the site's code. When no browser opens the page
// (xdg-open fails), the sign-in keeps waiting and `browserFailed` tells the screen, which shows the address.

#include "Clock.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace vesk {

class WebSignIn final : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::minutes limit{10};
    // Opens a page in the browser; `failed` gets the reason, later, when no browser took it.
    using Opener = std::function<void(const QUrl& page, std::function<void(QString reason)> failed)>;

    explicit WebSignIn(Clock& clock, QObject* parent = nullptr);

    // Runs `xdg-open` (the default opener).
    static void openWithXdgOpen(const QUrl& page, std::function<void(QString reason)> failed);
    void setOpener(Opener opener) { opener_ = std::move(opener); }

    // Opens `page` in the browser; `success` or `failure` later gets the callback address or the failure
    // (AppError). A run still pending is dropped without a word.
    void run(const QUrl& page, const QString& state, std::function<void(QUrl)> success,
             std::function<void(std::exception_ptr)> failure);
    // Ends the pending sign-in without a message.
    void cancel();
    bool pending() const { return pending_.has_value(); }

    // A "vesk:" address handed to the application.
    void handleCallback(const QUrl& callback);

Q_SIGNALS:
    // No browser opened the pending sign-in's page; the sign-in still waits for the callback.
    void browserFailed(const QUrl& page, const QString& reason);

private:
    struct Pending {
        QString state;
        std::function<void(QUrl)> success;
        std::function<void(std::exception_ptr)> failure;
    };

    Clock& clock_;
    Opener opener_ = openWithXdgOpen;
    std::optional<Pending> pending_;
    unsigned run_ = 0; // the number of the latest run
    std::unique_ptr<ClockTimer> timer_;
};

} // namespace vesk
