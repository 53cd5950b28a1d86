#include "settings/WebSignIn.h"

#include "state/AppModel.h"

#include <QDesktopServices>
#include <QUrlQuery>

namespace vesk {

WebSignIn::WebSignIn(Clock& clock, QObject* parent) : QObject(parent), clock_(clock) {}

void WebSignIn::run(const QUrl& page, const QString& state, std::function<void(QUrl)> success,
                    std::function<void(std::exception_ptr)> failure) {
    cancel();
    if (!QDesktopServices::openUrl(page)) {
        failure(std::make_exception_ptr(AppError("Vesk could not open the sign-in page in your browser.")));
        return;
    }
    pending_ = Pending{state, std::move(success), std::move(failure)};
    timer_ = clock_.after(limit, this, [this] {
        auto ended = std::move(pending_);
        pending_.reset();
        timer_.reset();
        if (ended)
            ended->failure(std::make_exception_ptr(AppError("Sign-in ended without an answer.")));
    });
}

void WebSignIn::cancel() {
    pending_.reset();
    timer_.reset();
}

void WebSignIn::handleCallback(const QUrl& callback) {
    if (!pending_ || callback.scheme() != QLatin1String("vesk"))
        return;
    const QUrlQuery query(callback);
    const auto states = query.allQueryItemValues(QStringLiteral("state"), QUrl::FullyDecoded);
    if (states.size() != 1 || states.front() != pending_->state)
        return;
    auto answered = std::move(*pending_);
    cancel();
    answered.success(callback);
}

} // namespace vesk
