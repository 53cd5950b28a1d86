#include "http/Router.h"

#include "base/ApiError.h"
#include "base/Ids.h"
#include "platform/URL.h"

#include <fmt/format.h>

namespace vesk::server {

Reply Reply::json(const JSONValue& value) {
    return jsonText(writeJSON(value));
}

Reply Reply::jsonText(std::string text) {
    return Reply{200, "application/json; charset=utf-8", std::move(text), {}};
}

Reply Reply::keptJSON(std::shared_ptr<const std::string> text) {
    Reply reply = jsonText({});
    reply.keptBody = std::move(text);
    return reply;
}

Reply Reply::html(int status, std::string page) {
    return Reply{status, "text/html; charset=utf-8", std::move(page), {}};
}

namespace {

std::vector<std::string> splitPath(std::string_view path) {
    std::vector<std::string> segments;
    std::size_t start = 0;
    while (true) {
        std::size_t end = path.find('/', start);
        segments.emplace_back(path.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    return segments;
}

} // namespace

Query Query::parse(std::string_view text) {
    Query query;
    std::size_t start = 0;
    while (start <= text.size() && !text.empty()) {
        std::size_t end = text.find('&', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view item = text.substr(start, end - start);
        if (!item.empty()) {
            std::size_t equals = item.find('=');
            auto name = percentDecode(item.substr(0, equals), true);
            auto value = equals == std::string_view::npos ? std::optional<std::string>("")
                                                          : percentDecode(item.substr(equals + 1), true);
            if (!name || !value)
                throw ApiError::badRequest("query: a percent escape is malformed");
            if (!isValidUTF8(*name) || !isValidUTF8(*value))
                throw ApiError::badRequest("query: not valid UTF-8");
            query.items_.emplace_back(std::move(*name), std::move(*value));
        }
        start = end + 1;
    }
    return query;
}

std::optional<std::string> Query::get(std::string_view name) const {
    for (const auto& [key, value] : items_)
        if (key == name)
            return value;
    return std::nullopt;
}

Call::Call(const httplib::Request& http, const ServiceContext& service, Database& db, Millis now,
           std::vector<std::string> params, const std::string& body, int connection)
    : http(http), service(service), db(db), now(now), params_(std::move(params)), body_(body),
      connection_(connection) {}

std::string Call::pathId(std::size_t i, char prefix, std::string_view notFoundDetail) const {
    const std::string& text = params_.at(i);
    if (!isId(text, prefix))
        throw ApiError::notFound(fmt::format(fmt::runtime(notFoundDetail), text));
    return text;
}

const JSONValue& Call::json() {
    if (!json_)
        json_ = parseBody(body_);
    return *json_;
}

const Query& Call::query() {
    if (!query_) {
        auto mark = http.target.find('?');
        query_ = mark == std::string::npos ? Query()
                                           : Query::parse(std::string_view(http.target).substr(mark + 1));
    }
    return *query_;
}

std::string Call::origin() const {
    std::string host = http.get_header_value("Host");
    if (host.empty())
        host = fmt::format("{}:{}", service.boundHost, service.boundPort);
    return "http://" + host;
}

void Router::add(Route route) {
    std::string_view path = route.path;
    std::vector<std::string> segments =
        path.starts_with("/") ? splitPath(path.substr(1)) : splitPath("api/" + std::string(path));
    entries_.push_back(Entry{std::move(segments), std::move(route)});
}

Router::Match Router::match(std::string_view path) const {
    Match match;
    if (!path.starts_with("/"))
        return match;
    auto segments = splitPath(path.substr(1));
    for (const auto& entry : entries_) {
        if (entry.segments.size() != segments.size())
            continue;
        std::vector<std::string> params;
        bool same = true;
        for (std::size_t i = 0; i < segments.size() && same; ++i) {
            if (entry.segments[i] == "{}")
                params.push_back(segments[i]);
            else
                same = entry.segments[i] == segments[i];
        }
        if (!same)
            continue;
        if (match.routes.empty())
            match.params = std::move(params);
        match.routes.push_back(&entry.route);
    }
    return match;
}

} // namespace vesk::server
