#include "store/ReplyCache.h"

namespace vesk::server {

ReplyCache::ReplyCache(const std::filesystem::path& database, std::size_t capacity)
    : capacity_(capacity), watcher_(database), seenVersion_(watcher_.dataVersion()) {}

std::uint64_t ReplyCache::start() const {
    std::lock_guard lock(mutex_);
    return generation_;
}

ReplyCache::Read ReplyCache::within(Database& db, std::uint64_t started) {
    // The transaction's read begins first: a commit it holds is one the look after it sees, unless an
    // earlier look saw it already (and moved the generation on then).
    db.dataVersion();
    std::lock_guard lock(mutex_);
    std::int64_t version = watcher_.dataVersion();
    if (version != seenVersion_) {
        seenVersion_ = version;
        ++generation_;
    }
    return Read{generation_, generation_ == started};
}

// With the lock held.
const ReplyCache::Entry* ReplyCache::found(const std::string& key, const Read& read, std::int64_t now) const {
    auto at = entries_.find(key);
    if (at == entries_.end() || at->second.generation != read.generation || !at->second.window.holds(now))
        return nullptr;
    return &at->second;
}

std::shared_ptr<const std::string> ReplyCache::find(const std::string& key, const Read& read,
                                                    std::int64_t now) const {
    std::lock_guard lock(mutex_);
    const Entry* entry = found(key, read, now);
    return entry ? entry->text : nullptr;
}

void ReplyCache::keep(const std::string& key, const Read& read, std::shared_ptr<const std::string> text,
                      Window window) {
    std::lock_guard lock(mutex_);
    // A commit seen since the transaction began may be missing from its text: such a text is not kept.
    if (!read.keepable || read.generation != generation_)
        return;
    for (auto at = entries_.begin(); at != entries_.end();)
        at = at->second.generation != generation_ ? entries_.erase(at) : std::next(at);
    if (entries_.size() >= capacity_ && !entries_.contains(key))
        entries_.erase(entries_.begin());
    entries_[key] = Entry{generation_, std::move(text), window};
}

std::shared_ptr<const std::string> ReplyCache::findOrWrite(const std::string& key, const Read& read,
                                                           std::int64_t now,
                                                           const std::function<std::string(Window&)>& write) {
    auto writing = std::make_pair(key, read.generation);
    {
        std::unique_lock lock(mutex_);
        while (true) {
            if (const Entry* entry = found(key, read, now))
                return entry->text;
            // Only a text that may be kept is waited for; a writer that fails leaves the turn to the next.
            if (!read.keepable || !writing_.contains(writing)) {
                if (read.keepable)
                    writing_.insert(writing);
                break;
            }
            written_.wait(lock);
        }
    }
    struct Done {
        ReplyCache& cache;
        const std::pair<std::string, std::uint64_t>& writing;
        bool mine;
        ~Done() {
            if (!mine)
                return;
            std::lock_guard lock(cache.mutex_);
            cache.writing_.erase(writing);
            cache.written_.notify_all();
        }
    } done{*this, writing, read.keepable};
    Window window;
    auto text = std::make_shared<const std::string>(write(window));
    if (window.holds(now))
        keep(key, read, text, window);
    return text;
}

} // namespace vesk::server
