#include "places/Places.h"

#include "capture/PlaceFacts.h"
#include "places/AppEvents.h"
#include "platform/FrontWindow.h"
#include "state/AppError.h"

#include "harness/ChatSubject.h"
#include "platform/Log.h"

#include <QCoreApplication>
#include <QUrl>

namespace vesk {

namespace {

pid_t selfPid() {
    return static_cast<pid_t>(QCoreApplication::applicationPid());
}

} // namespace

Places::Places(std::shared_ptr<const VeskAPI> api, Clock& clock, QObject* parent)
    : QObject(parent), api_(std::move(api)), clock_(clock) {
    qRegisterMetaType<vesk::PlaceEvent>();
}

Places::~Places() = default;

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
    entries_ = std::make_shared<const DesktopEntries>(DesktopEntries::load());
    reader_.reset();
    window_ = std::make_unique<FrontWindow>();
    // Activations are taken up once the list has loaded (or failed to), as the window in front then.
    const auto follow = [this] {
        if (!started_ || !window_)
            return;
        connect(window_.get(), &FrontWindow::activated, this, &Places::activate);
        connect(window_.get(), &FrontWindow::titleChanged, this, [this](const WindowFacts& window) {
            if (front_ && *front_ == window.pid)
                Q_EMIT observed();
            schedule();
        });
        if (auto problem = window_->open())
            logWarning("places", "the window in front cannot be followed: " + problem->toStdString());
    };
    loadIgnore(follow);
}

void Places::loadIgnore(std::function<void()> then) {
    setLoadFailure(std::nullopt);
    load_.run(
        this, [api = api_](std::stop_token stop) { return api->fetchSettings(stop); },
        [this, then](Settings settings) {
            setIgnore(std::move(settings.ignore));
            then();
        },
        [this, then](std::exception_ptr error) {
            const std::string message = learnerMessage(error);
            logError("places", "settings: " + message);
            setLoadFailure(message);
            then();
        });
}

void Places::reloadIgnore() {
    if (started_ && !ignore_ && loadFailure_)
        loadIgnore([] {});
}

void Places::setLoadFailure(std::optional<std::string> failure) {
    if (loadFailure_ == failure)
        return;
    loadFailure_ = std::move(failure);
    Q_EMIT loadFailureChanged();
}

void Places::stop() {
    started_ = false;
    load_.cancel();
    save_.cancel();
    saving_ = false;
    queue_.clear();
    // Joins the X11 thread; what it queued goes with the object.
    window_.reset();
    events_.reset();
    cancelPending();
    front_.reset();
    last_.reset();
    setLoadFailure(std::nullopt);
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

void Places::activate(const WindowFacts& window) {
    if (!started_ || window.pid <= 0)
        return;
    if (front_ && *front_ == window.pid) {
        // Another window of the same application: its observer's news.
        Q_EMIT observed();
        schedule();
        return;
    }
    events_.reset();
    front_ = window.pid;
    last_.reset();
    if (window.pid == selfPid()) {
        cancelPending();
        Q_EMIT arrived(PlaceEvent{PlaceEvent::Kind::vesk, std::nullopt});
        return;
    }
    observe(window);
    schedule();
}

void Places::observe(const WindowFacts& window) {
    // Title changes come from FrontWindow; chat applications also report their focus and selection.
    const QString id = entries_ ? entries_->applicationId(window) : window.wmClass.toLower();
    if (!ChatRule::forApp(id))
        return;
    events_ = std::make_unique<AppEvents>(AtSpi::open(), window.pid);
    connect(events_.get(), &AppEvents::changed, this, [this] {
        Q_EMIT observed();
        schedule();
    });
}

void Places::cancelPending() {
    ++generation_;
    pending_.reset();
    resolve_.cancel();
}

void Places::schedule() {
    Q_EMIT rescheduled();
    if (!front_ || !ignore_ || *front_ == selfPid())
        return;
    cancelPending();
    pending_ = clock_.after(quietTime, this, [this, generation = generation_, pid = *front_] {
        pending_.reset();
        resolve(generation, pid);
    });
}

void Places::resolve(unsigned generation, pid_t pid) {
    facts(pid, [this, generation, pid](std::optional<PlaceFacts> facts) {
        if (!facts || generation != generation_ || front_ != pid)
            return;
        resolveFacts(generation, std::move(*facts));
    });
}

void Places::resolveFacts(unsigned generation, PlaceFacts facts) {
    if (last_ == facts)
        return;
    last_ = facts;
    if (isIgnored(facts)) {
        Q_EMIT arrived(PlaceEvent{PlaceEvent::Kind::ignored, std::nullopt});
        return;
    }
    ++resolves_;
    resolve_.run(
        this, [api = api_, facts](std::stop_token stop) { return api->resolvePlace(facts, stop); },
        [this, generation, facts](ResolveResponse answer) {
            if (generation != generation_ || last_ != facts)
                return;
            Q_EMIT arrived(PlaceEvent{PlaceEvent::Kind::resolved, std::move(answer)});
        },
        [this](std::exception_ptr error) {
            // The next change tries again. The detail names no fact of the place.
            last_.reset();
            logError("places", "resolve: " + learnerMessage(error));
        });
}

PlaceFactsReader& Places::reader() {
    if (!reader_) {
        if (!entries_)
            entries_ = std::make_shared<const DesktopEntries>(DesktopEntries::load());
        reader_ = std::make_unique<PlaceFactsReader>(AtSpi::open(), entries_);
    }
    return *reader_;
}

void Places::facts(pid_t pid, FactsDone done) {
    QPointer<Places> self(this);
    reader().read(pid, [self, done = std::move(done)](std::optional<PlaceFacts> facts) {
        if (self && done)
            done(std::move(facts));
    });
}

bool Places::isIgnored(const PlaceFacts& facts) const {
    if (!ignore_)
        return true;
    std::optional<QString> host;
    if (facts.url) {
        const QUrl url(QString::fromStdString(*facts.url));
        const QString name = url.host(QUrl::FullyEncoded).toLower();
        if (!name.isEmpty())
            host = name;
    }
    const QString app = QString::fromStdString(facts.app).toLower();
    for (const std::string& item : *ignore_) {
        const QString entry = QString::fromStdString(item).toLower();
        if (entry == app)
            return true;
        if (host && (entry == *host || host->endsWith(QLatin1Char('.') + entry)))
            return true;
    }
    return false;
}

} // namespace vesk
