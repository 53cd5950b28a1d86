#pragma once

// Routes, the request a handler sees (Call) and the reply it gives. A feature adds its routes in one
// function (addMaterialRoutes ...); HttpServer runs each of them inside one transaction.

#include "Options.h"
#include "base/Clock.h"
#include "http/Body.h"
#include "store/Database.h"
#include "store/ReplyCache.h"
#include "store/SeenMarks.h"

#include <httplib.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vesk::server {

inline constexpr std::size_t mebibyte = 1024 * 1024;
inline constexpr std::size_t apiBodyLimit = 8 * mebibyte;
inline constexpr std::size_t gatewayBodyLimit = 32 * mebibyte;
inline constexpr std::size_t signinFormLimit = 16 * 1024;

// Requests served at once: the HTTP workers, each lent a database connection per request.
inline constexpr std::size_t requestWorkers = 32;

class DrawingWorker;

// What every request shares: the configuration, the clock, the address the server listens on and the
// database connections.
struct ServiceContext {
    Config config;
    Clock clock;
    std::string boundHost; // as printed: IPv6 in brackets
    int boundPort = 0;
    // requestWorkers for the requests, one each for the drawing worker and the seen marks
    std::shared_ptr<DatabasePool> databases;
    std::shared_ptr<DrawingWorker> drawing; // draws accepted pictures (Pictures.h)
    std::shared_ptr<SeenMarks> seenMarks;   // when materials were last seen
    std::shared_ptr<ReplyCache> replies;    // texts of costly reads, until the next commit
};

struct Reply {
    int status = 200;
    std::string contentType;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    // When set, writes the body as it arrives (chunked) after the status and headers; false when the
    // client went away.
    std::function<bool(httplib::DataSink&)> stream;
    // When set, the body instead of `body`: a text kept and shared with other replies, sent without a copy.
    std::shared_ptr<const std::string> keptBody;

    // What goes out as the body.
    std::string_view content() const { return keptBody ? std::string_view(*keptBody) : body; }

    static Reply json(const JSONValue& value);
    // JSON text written by the handler (replies of many rows, written row by row).
    static Reply jsonText(std::string text);
    static Reply keptJSON(std::shared_ptr<const std::string> text);
    static Reply noContent() { return Reply{204, {}, {}, {}}; }
    static Reply html(int status, std::string page);
};

// Query items: percent-decoded, "+" read as a space; the first of a repeated name counts.
class Query {
public:
    Query() = default;
    // Throws ApiError bad_request for a malformed percent escape or text that is not UTF-8.
    static Query parse(std::string_view text);
    std::optional<std::string> get(std::string_view name) const;

private:
    std::vector<std::pair<std::string, std::string>> items_;
};

class Call {
public:
    Call(const httplib::Request& http, const ServiceContext& service, Database& db, Millis now,
         std::vector<std::string> params, const std::string& body, int connection = -1);

    const httplib::Request& http;
    const ServiceContext& service;
    Database& db;
    const Millis now;

    // The account of the bearer token (routes with Access::bearer).
    const std::string& account() const { return account_; }
    void setAccount(std::string account) { account_ = std::move(account); }

    // The text in the i-th id position of the path, when it has the id shape with this prefix;
    // otherwise 404 not_found with notFoundDetail (its "{}" is replaced by the text).
    std::string pathId(std::size_t i, char prefix, std::string_view notFoundDetail) const;
    const std::vector<std::string>& params() const { return params_; }

    const std::string& body() const { return body_; }
    // The body read as JSON (2.1 rules), parsed once.
    const JSONValue& json();
    Fields fields() { return Fields(json()); }
    const Query& query();

    // The client's socket, for a slow handler to notice a client that leaves (-1 when there is none);
    // never read or written.
    int connection() const { return connection_; }

    // "http://" + the request's Host (already checked), or the bound address when it has none.
    std::string origin() const;

private:
    std::vector<std::string> params_;
    const std::string& body_;
    std::optional<JSONValue> json_;
    std::optional<Query> query_;
    std::string account_;
    int connection_;
};

enum class Access {
    site,   // the sign-in pages: no token, HTML errors
    open,   // API without a token (auth/token)
    bearer, // API with a session token
};

enum class Work {
    read,  // one deferred read transaction
    write, // one BEGIN IMMEDIATE transaction
    own,   // no transaction around the handler: it runs slow work first and opens short ones itself
};

struct Route {
    std::string method;
    std::string path; // below the API base ("materials/{}") or absolute for the site ("/signin"); {} is an id
    Access access = Access::bearer;
    Work work = Work::read;
    std::size_t bodyLimit = apiBodyLimit;
    std::function<Reply(Call&)> handler;
};

class Router {
public:
    void add(Route route);

    struct Match {
        std::vector<const Route*> routes; // every route of the path, any method
        std::vector<std::string> params;
    };
    // The routes whose pattern matches the absolute request path.
    Match match(std::string_view path) const;

private:
    struct Entry {
        std::vector<std::string> segments; // "{}" for an id position
        Route route;
    };
    std::vector<Entry> entries_;
};

} // namespace vesk::server
