#pragma once

// Whole reply texts that are costly to write and asked for again unchanged (the library, the bag), kept
// until the database changes, and for the times ("now") they hold for. Every commit counts as a change,
// of this process or another: a connection of the cache's own, which never writes, sees them all in
// PRAGMA data_version, and each look that finds one moves the generation on. A text is found only under
// the generation it was written in.

#include "store/Database.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>

namespace vesk::server {

class ReplyCache {
public:
    explicit ReplyCache(const std::filesystem::path& database, std::size_t capacity = 8);
    ReplyCache(const ReplyCache&) = delete;
    ReplyCache& operator=(const ReplyCache&) = delete;

    // A read of a cached reply:
    //   auto start = cache.start();            // before the read transaction begins
    //   Transaction transaction(db, read);
    //   auto in = cache.within(db, start);     // its first statement
    //   if (auto text = cache.find(key, in)) ... else { write it; cache.keep(key, in, text); }
    struct Read {
        std::uint64_t generation;
        bool keepable; // nothing changed since start(): what this transaction reads may be kept
    };
    std::uint64_t start() const;
    Read within(Database& db, std::uint64_t started);

    // The times a text holds for: what it shows is the same for every "now" in [from, until).
    struct Window {
        std::int64_t from = INT64_MIN, until = INT64_MAX;
        bool holds(std::int64_t now) const { return from <= now && now < until; }
    };

    std::shared_ptr<const std::string> find(const std::string& key, const Read& read,
                                            std::int64_t now = 0) const;
    void keep(const std::string& key, const Read& read, std::shared_ptr<const std::string> text,
              Window window);

    // find(), or the text `write` gives (narrowing the window when the text depends on the time), kept.
    // Readers of the same key and generation meanwhile wait for that text instead of writing it again.
    std::shared_ptr<const std::string> findOrWrite(const std::string& key, const Read& read, std::int64_t now,
                                                   const std::function<std::string(Window& window)>& write);

private:
    struct Entry {
        std::uint64_t generation;
        std::shared_ptr<const std::string> text;
        Window window;
    };
    const Entry* found(const std::string& key, const Read& read, std::int64_t now) const;
    std::size_t capacity_;
    mutable std::mutex mutex_;
    Database watcher_; // with the lock held
    std::int64_t seenVersion_;
    std::condition_variable written_;
    std::uint64_t generation_ = 0;
    std::unordered_map<std::string, Entry> entries_;
    std::set<std::pair<std::string, std::uint64_t>> writing_;
};

} // namespace vesk::server
