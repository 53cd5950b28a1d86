#include "places/Places.h"

#include "AppModel.h"

#include "harness/ChatSubject.h"
#include "platform/Log.h"

namespace vesk {

Places::Places(std::shared_ptr<const VeskAPI> api, QObject* parent) : QObject(parent), api_(std::move(api)) {}

void Places::setIgnore(std::optional<List> list) {
    if (ignore_ == list)
        return;
    ignore_ = std::move(list);
    Q_EMIT ignoreChanged();
}

void Places::start() {
    if (started_)
        return;
    started_ = true;
    load_.run(
        this, [api = api_](std::stop_token stop) { return api->fetchSettings(stop); },
        [this](Settings settings) { setIgnore(std::move(settings.ignore)); },
        [](std::exception_ptr error) { logError("places", "settings: " + learnerMessage(error)); });
}

void Places::stop() {
    started_ = false;
    load_.cancel();
    save_.cancel();
    saving_ = false;
    queue_.clear();
    last_.reset();
    setIgnore(std::nullopt);
}

void Places::changeIgnore(Edit edit, QObject* receiver, std::function<void(std::exception_ptr)> done) {
    Change change{std::move(edit), receiver, std::move(done)};
    if (!ignore_) {
        finish(change, std::make_exception_ptr(AppError("The ignore list is not loaded yet.")));
        return;
    }
    queue_.push_back(std::move(change));
    if (!saving_)
        next();
}

void Places::next() {
    if (queue_.empty())
        return;
    if (!ignore_) {
        // Stopped meanwhile: nothing is left to change.
        queue_.clear();
        return;
    }
    saving_ = true;
    auto change = std::make_shared<Change>(std::move(queue_.front()));
    queue_.pop_front();
    Settings wanted{change->edit(*ignore_)};
    save_.run(
        this,
        [api = api_, wanted = std::move(wanted)](std::stop_token stop) {
            return api->saveSettings(wanted, stop);
        },
        [this, change](Settings stored) {
            saving_ = false;
            setIgnore(std::move(stored.ignore));
            last_.reset();
            schedule();
            finish(*change, nullptr);
            if (!saving_)
                next();
        },
        [this, change](std::exception_ptr error) {
            saving_ = false;
            finish(*change, error);
            if (!saving_)
                next();
        });
}

void Places::finish(const Change& change, std::exception_ptr error) {
    if (change.receiver && change.done)
        change.done(std::move(error));
}

void Places::schedule() {
    Q_EMIT rescheduled();
}

} // namespace vesk
