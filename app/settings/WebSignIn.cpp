#include "settings/WebSignIn.h"

#include "state/AppModel.h"

#include <QPointer>
#include <QProcess>
#include <QUrlQuery>

namespace vesk {

WebSignIn::WebSignIn(Clock& clock, QObject* parent) : QObject(parent), clock_(clock) {}

void WebSignIn::openWithXdgOpen(const QUrl& page, std::function<void(QString)> failed) {
    // Without a parent: xdg-open may wait for the browser it starts, which must outlive this screen.
    auto* process = new QProcess();
    process->setProgram(QStringLiteral("xdg-open"));
    process->setArguments({page.toString(QUrl::FullyEncoded)});
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    QObject::connect(process, &QProcess::errorOccurred, process,
                     [process, failed](QProcess::ProcessError error) {
                         if (error != QProcess::FailedToStart)
                             return;
                         failed(QStringLiteral("xdg-open could not be started"));
                         process->deleteLater();
                     });
    QObject::connect(process, &QProcess::finished, process,
                     [process, failed](int code, QProcess::ExitStatus status) {
                         if (status != QProcess::NormalExit)
                             failed(QStringLiteral("xdg-open stopped"));
                         else if (code == 3)
                             failed(QStringLiteral("xdg-open found no browser"));
                         else if (code != 0)
                             failed(QStringLiteral("xdg-open failed with status %1").arg(code));
                         process->deleteLater();
                     });
    process->start();
}

void WebSignIn::run(const QUrl& page, const QString& state, std::function<void(QUrl)> success,
                    std::function<void(std::exception_ptr)> failure) {
    cancel();
    pending_ = Pending{state, std::move(success), std::move(failure)};
    const unsigned run = ++run_;
    timer_ = clock_.after(limit, this, [this] {
        auto ended = std::move(pending_);
        pending_.reset();
        timer_.reset();
        if (ended)
            ended->failure(std::make_exception_ptr(AppError("Sign-in ended without an answer.")));
    });
    opener_(page, [self = QPointer<WebSignIn>(this), run, page](const QString& reason) {
        if (self && self->pending_ && self->run_ == run)
            Q_EMIT self->browserFailed(page, reason);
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
