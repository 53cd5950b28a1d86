#include "store/ReplyCache.h"

namespace vesk::server {

std::uint64_t ReplyCache::start() const {
    std::lock_guard lock(mutex_);
    return generation_;
}

ReplyCache::Read ReplyCache::within(Database& db, std::uint64_t started) {
    // The pragma begins the transaction's read, so the version it gives is that of what it reads.
    bool changed = db.changedSinceLastLook();
    std::lock_guard lock(mutex_);
    if (changed)
        ++generation_;
    return Read{generation_, generation_ == started};
}

std::shared_ptr<const std::string> ReplyCache::find(const std::string& key, const Read& read) const {
    std::lock_guard lock(mutex_);
    auto found = entries_.find(key);
    if (found == entries_.end() || found->second.generation != read.generation)
        return nullptr;
    return found->second.text;
}

void ReplyCache::keep(const std::string& key, const Read& read, std::shared_ptr<const std::string> text) {
    std::lock_guard lock(mutex_);
    // A commit seen since the transaction began may be missing from its text: such a text is not kept.
    if (!read.keepable || read.generation != generation_)
        return;
    for (auto at = entries_.begin(); at != entries_.end();)
        at = at->second.generation != generation_ ? entries_.erase(at) : std::next(at);
    if (entries_.size() >= capacity_ && !entries_.contains(key))
        entries_.erase(entries_.begin());
    entries_[key] = Entry{generation_, std::move(text)};
}

} // namespace vesk::server
