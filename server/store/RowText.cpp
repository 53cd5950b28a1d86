#include "store/RowText.h"

#include "base/Clock.h"
#include "base/Log.h"
#include "service/JSONValue.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <optional>

namespace vesk::server {

namespace {

constexpr std::size_t pieceSize = 64 * 1024;

struct ClientGone {};

// Runs the writing of a streamed reply; false when it was cut: the client went away or writing failed.
bool streamed(const std::function<void()>& write) {
    try {
        write();
        return true;
    } catch (const ClientGone&) {
        return false;
    } catch (const std::exception& error) {
        logLine(fmt::format("a reply was cut: {}", error.what()));
        return false;
    }
}

} // namespace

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

ReplyPieces::ReplyPieces(std::function<bool(const std::string&)> send) : send_(std::move(send)) {
    text_.reserve(pieceSize + pieceSize / 4);
}

void ReplyPieces::sent() {
    if (text_.size() < pieceSize)
        return;
    if (!send_(text_))
        throw ClientGone{};
    text_.clear();
}

void ReplyPieces::finish() {
    if (!send_(text_))
        throw ClientGone{};
    text_.clear();
}

Reply piecewiseJSON(std::shared_ptr<DatabasePool> databases,
                    std::function<void(Database& db, ReplyPieces& out)> write) {
    Reply reply = Reply::jsonText({});
    reply.stream = [databases = std::move(databases), write = std::move(write)](httplib::DataSink& sink) {
        return streamed([&] {
            auto lease = databases->lease();
            Transaction transaction(*lease, Transaction::Kind::read);
            ReplyPieces out([&](const std::string& text) { return sink.write(text.data(), text.size()); });
            write(*lease, out);
            out.finish();
            transaction.commit();
            sink.done();
        });
    };
    return reply;
}

Reply cachedJSON(std::shared_ptr<DatabasePool> databases, std::shared_ptr<ReplyCache> cache, std::string key,
                 std::int64_t now,
                 std::function<void(Database& db, ReplyPieces& out, ReplyCache::Window& window)> write) {
    Reply reply = Reply::jsonText({});
    reply.stream = [databases = std::move(databases), cache = std::move(cache), key = std::move(key), now,
                    write = std::move(write)](httplib::DataSink& sink) {
        return streamed([&] {
            std::shared_ptr<const std::string> text;
            {
                auto lease = databases->lease();
                std::uint64_t started = cache->start();
                std::optional<Transaction> transaction(std::in_place, *lease, Transaction::Kind::read);
                ReplyCache::Read read = cache->within(*lease, started);
                // A change seen as this read began: begin again, so that the text may be kept and written
                // once for readers at once.
                for (int again = 0; !read.keepable && again < 8; ++again) {
                    transaction->commit();
                    started = cache->start();
                    transaction.emplace(*lease, Transaction::Kind::read);
                    read = cache->within(*lease, started);
                }
                if (!read.keepable) { // changes keep coming: a text that cannot be kept is sent as written
                    ReplyPieces out(
                        [&](const std::string& piece) { return sink.write(piece.data(), piece.size()); });
                    ReplyCache::Window unused;
                    write(*lease, out, unused);
                    out.finish();
                    transaction->commit();
                    sink.done();
                    return;
                }
                text = cache->findOrWrite(key, read, now, [&](ReplyCache::Window& window) {
                    std::string whole;
                    ReplyPieces out([&](const std::string& piece) {
                        whole += piece;
                        return true;
                    });
                    write(*lease, out, window);
                    out.finish();
                    return whole;
                });
                transaction->commit();
            }
            for (std::size_t at = 0; at < text->size(); at += pieceSize)
                if (!sink.write(text->data() + at, std::min(pieceSize, text->size() - at)))
                    throw ClientGone{};
            sink.done();
        });
    };
    return reply;
}

} // namespace vesk::server
