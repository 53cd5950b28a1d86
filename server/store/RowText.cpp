#include "store/RowText.h"

#include "base/Clock.h"
#include "service/JSONValue.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <optional>

namespace vesk::server {

void appendMember(std::string& out, std::string_view key) {
    // The keys here are names such as "seen_at": written as they are, in one piece, without the
    // escaping writer.
    char text[48];
    bool plain =
        key.size() <= sizeof text - 4 && std::all_of(key.begin(), key.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        });
    if (!plain) {
        if (out.back() != '{')
            out += ',';
        appendJSONString(out, key, false);
        out += ':';
        return;
    }
    std::size_t n = 0;
    if (out.back() != '{')
        text[n++] = ',';
    text[n++] = '"';
    std::memcpy(text + n, key.data(), key.size());
    n += key.size();
    text[n++] = '"';
    text[n++] = ':';
    out.append(text, n);
}

void appendStringMember(std::string& out, std::string_view key, std::string_view value) {
    appendMember(out, key);
    appendJSONString(out, value, false);
}

void appendIntegerMember(std::string& out, std::string_view key, std::int64_t value) {
    appendMember(out, key);
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

void appendBoolMember(std::string& out, std::string_view key, bool value) {
    appendMember(out, key);
    out += value ? "true" : "false";
}

void appendTimeMember(std::string& out, std::string_view key, std::int64_t ms) {
    appendMember(out, key);
    out += '"';
    appendIsoTime(out, ms);
    out += '"';
}

std::shared_ptr<const std::string>
cachedJSON(Database& db, ReplyCache& cache, const std::string& key, std::int64_t now,
           const std::function<void(Database& db, std::string& out, ReplyCache::Window& window)>& write) {
    std::uint64_t started = cache.start();
    std::optional<Transaction> transaction(std::in_place, db, Transaction::Kind::read);
    ReplyCache::Read read = cache.within(db, started);
    // A change seen as this read began: begin again, so that the text may be kept and written once for
    // readers at once.
    for (int again = 0; !read.keepable && again < 8; ++again) {
        transaction->commit();
        started = cache.start();
        transaction.emplace(db, Transaction::Kind::read);
        read = cache.within(db, started);
    }
    std::shared_ptr<const std::string> text;
    if (read.keepable) {
        text = cache.findOrWrite(key, read, now, [&](ReplyCache::Window& window) {
            std::string out;
            write(db, out, window);
            return out;
        });
    } else { // changes keep coming: a text that cannot be kept is sent as written
        std::string out;
        ReplyCache::Window unused;
        write(db, out, unused);
        text = std::make_shared<const std::string>(std::move(out));
    }
    transaction->commit();
    return text;
}

} // namespace vesk::server
