#pragma once

// JSON text written member by member, for replies of many rows: a row goes straight from the statement
// to the reply's text, without a JSONValue tree. Callers give the keys in ascending order, as writeJSON
// sorts them, so that the text is the same as writeJSON's of the same object.

#include "http/Router.h"
#include "store/ReplyCache.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace vesk::server {

// `"key":`, after a comma unless it is the object's first member.
void appendMember(std::string& out, std::string_view key);
void appendStringMember(std::string& out, std::string_view key, std::string_view value);
void appendIntegerMember(std::string& out, std::string_view key, std::int64_t value);
void appendBoolMember(std::string& out, std::string_view key, bool value);
// The value as isoTime's text.
void appendTimeMember(std::string& out, std::string_view key, std::int64_t ms);

// The text of a reply being sent: a writer appends to text() and calls sent() after each row, which
// sends what is there once it is a piece's worth (throwing when the client went away) and empties it.
class ReplyPieces {
public:
    explicit ReplyPieces(std::function<bool(const std::string&)> send);
    std::string& text() { return text_; }
    void sent();
    // Sends the rest.
    void finish();

private:
    std::function<bool(const std::string&)> send_;
    std::string text_;
};

// A 200 JSON reply written when it starts, on a connection of the pool in a read transaction of its own,
// and sent in pieces as it is written: a reply of many rows is never held whole. Whatever can fail
// with an error reply must be checked before: once the head is out, a failure can only cut the reply.
Reply piecewiseJSON(std::shared_ptr<DatabasePool> databases,
                    std::function<void(Database& db, ReplyPieces& out)> write);

// As piecewiseJSON, for a reply that stays the same until the database changes: its text is written
// whole, kept in the cache under `key` and sent from there, again while no commit has come since and
// `now` is in the window the writer left (all times unless it narrows it).
Reply cachedJSON(std::shared_ptr<DatabasePool> databases, std::shared_ptr<ReplyCache> cache, std::string key,
                 std::int64_t now,
                 std::function<void(Database& db, ReplyPieces& out, ReplyCache::Window& window)> write);

} // namespace vesk::server
