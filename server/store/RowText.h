#pragma once

// JSON text written member by member, for replies of many rows: a row goes straight from the statement
// to the reply's text, without a JSONValue tree. Callers give the keys in ascending order, as writeJSON
// sorts them, so that the text is the same as writeJSON's of the same object.

#include "store/Database.h"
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

// The JSON text of a reply that stays the same until the database changes, for a handler that runs
// without a transaction of its own (Work::own): written whole by `write` on `db` in a read transaction,
// kept in the cache under `key` and given from there, to be sent without a copy, again while no commit has
// come since and `now` is in the window the writer left (all times unless it narrows it).
std::shared_ptr<const std::string>
cachedJSON(Database& db, ReplyCache& cache, const std::string& key, std::int64_t now,
           const std::function<void(Database& db, std::string& out, ReplyCache::Window& window)>& write);

} // namespace vesk::server
