#include "state/Previews.h"

#include "Async.h"
#include "engine/Engine.h"
#include "state/AppModel.h"

#include <QMetaObject>

namespace vesk {

// One running request: the callers waiting for it, and the cache generation it may fill.
struct Previews::Request {
    Key key;
    unsigned generation = 0;
    std::vector<std::weak_ptr<Wait>> waits;
};

size_t qHash(const Previews::Key& key, size_t seed) noexcept {
    return qHashMulti(seed, key.text, key.sentence, key.model);
}

Previews::Previews(AppModel& app, QObject* parent)
    : QObject(parent), app_(app), maker_([&app]() -> Call {
          std::shared_ptr<const Engine> engine = app.makeEngine();
          return [engine](const Key& key, const std::vector<std::string>& languages, std::stop_token stop) {
              return engine->preview(key.text.toStdString(), key.sentence.toStdString(), languages, stop);
          };
      }) {}

Previews::~Previews() = default;

Previews::Key Previews::key(const QString& text, const QString& sentence, const AppModel& app) {
    const ModelConnection& connection = app.connection();
    return {text, sentence,
            QString::fromUtf8(rawValue(connection.mode)) + QLatin1Char(':') +
                QString::fromStdString(connection.fastModel)};
}

const GlossChunks* Previews::cached(const Key& key) const {
    const auto found = cache_.constFind(key);
    return found == cache_.constEnd() ? nullptr : &*found;
}

std::shared_ptr<Previews::Wait> Previews::get(const Key& key, const std::vector<std::string>& languages,
                                              Ready ready, Failed failed) {
    auto wait = std::make_shared<Wait>(std::move(ready), std::move(failed));
    if (cached(key)) {
        QMetaObject::invokeMethod(
            this,
            [this, key, weak = std::weak_ptr<Wait>(wait)] {
                const auto caller = weak.lock();
                if (const GlossChunks* gloss = cached(key); caller && gloss)
                    caller->ready_(*gloss);
            },
            Qt::QueuedConnection);
        return wait;
    }
    if (const auto running = inFlight_.value(key)) {
        running->waits.push_back(wait);
        return wait;
    }

    // Recorded before anything waits, so that an equal key asked for next joins this request.
    auto request = std::make_shared<Request>(Request{key, generation_, {wait}});
    inFlight_.insert(key, request);
    ++requests_;
    Call call;
    try {
        call = maker_();
    } catch (...) {
        QMetaObject::invokeMethod(
            this, [this, request, error = std::current_exception()] { finish(request, nullptr, error); },
            Qt::QueuedConnection);
        return wait;
    }
    async::start(
        this, std::stop_token{}, {},
        [call = std::move(call), key, languages](std::stop_token stop) { return call(key, languages, stop); },
        [this, request](GlossChunks gloss) { finish(request, &gloss, nullptr); },
        [this, request](std::exception_ptr error) { finish(request, nullptr, std::move(error)); });
    return wait;
}

void Previews::finish(const std::shared_ptr<Request>& request, const GlossChunks* gloss,
                      std::exception_ptr error) {
    if (gloss && request->generation == generation_)
        cache_.insert(request->key, *gloss);
    if (inFlight_.value(request->key) == request)
        inFlight_.remove(request->key);
    // Locked first: a callback may drop another caller's wait.
    std::vector<std::shared_ptr<Wait>> callers;
    for (const auto& weak : request->waits)
        if (auto caller = weak.lock())
            callers.push_back(std::move(caller));
    for (const auto& caller : callers) {
        if (gloss) {
            if (caller->ready_)
                caller->ready_(*gloss);
        } else if (caller->failed_) {
            caller->failed_(error);
        }
    }
}

void Previews::clear() {
    cache_.clear();
    // The running requests were made for the learner who left: they store nothing, and nobody joins them.
    inFlight_.clear();
    ++generation_;
}

} // namespace vesk
