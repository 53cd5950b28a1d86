#pragma once

// The gloss previews of the run: finished ones by key, and the requests still running, which every caller
// with an equal key joins. A request is not a caller's: a caller that stops waiting leaves it running, and
// its result still fills the cache. Failures are not kept, so the next request for the key tries again.
// Lives on the GUI thread.

#include "harness/props/GlossChunks.h"

#include <QHash>
#include <QObject>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

namespace vesk {

class AppModel;

class Previews final : public QObject {
    Q_OBJECT
public:
    struct Key {
        QString text;
        // The sentence around the selection (the selection again when the caller has none).
        QString sentence;
        // The connection's mode and fast model, "claudeAPI:claude-haiku-5-5".
        QString model;
        bool operator==(const Key&) const = default;
    };

    // One preview request's work: blocking, off the GUI thread; throws what makes it fail.
    using Call = std::function<GlossChunks(const Key& key, const std::vector<std::string>& languages,
                                           std::stop_token stop)>;
    // Makes the work of a new request on the GUI thread (the engine); throws when no request can be made.
    using Maker = std::function<Call()>;
    using Ready = std::function<void(const GlossChunks& gloss)>;
    using Failed = std::function<void(std::exception_ptr error)>;

    // A caller's wait for a request; dropping it stops the waiting, never the request.
    class Wait {
    public:
        Wait(Ready ready, Failed failed) : ready_(std::move(ready)), failed_(std::move(failed)) {}

    private:
        friend class Previews;
        Ready ready_;
        Failed failed_;
    };

    explicit Previews(AppModel& app, QObject* parent = nullptr);
    ~Previews() override;

    // The key of a selection under the app's current connection.
    static Key key(const QString& text, const QString& sentence, const AppModel& app);

    // The stored preview of the key; running requests are not looked at.
    const GlossChunks* cached(const Key& key) const;
    // The stored preview at once (on the next turn of the event loop), else the running request's outcome,
    // else the outcome of a new request, whose work is made now.
    std::shared_ptr<Wait> get(const Key& key, const std::vector<std::string>& languages, Ready ready,
                              Failed failed);
    bool running(const Key& key) const { return inFlight_.contains(key); }
    // Drops the stored previews (sign-out); requests running now deliver to their callers but store nothing.
    void clear();

    // Tests give their own work in place of the engine's.
    void setMaker(Maker maker) { maker_ = std::move(maker); }
    // Requests started so far.
    int requests() const { return requests_; }

private:
    struct Request;

    void finish(const std::shared_ptr<Request>& request, const GlossChunks* gloss, std::exception_ptr error);

    AppModel& app_;
    Maker maker_;
    QHash<Key, GlossChunks> cache_;
    QHash<Key, std::shared_ptr<Request>> inFlight_;
    unsigned generation_ = 0;
    int requests_ = 0;
};

size_t qHash(const Previews::Key& key, size_t seed = 0) noexcept;

} // namespace vesk
