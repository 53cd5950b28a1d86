#include "http/HttpServer.h"

#include "base/ApiError.h"
#include "base/Log.h"

#include <fmt/format.h>

#include <atomic>
#include <chrono>

namespace vesk::server {

namespace {

std::atomic<int> internalErrors{0};

std::string limitText(std::size_t limit) {
    return limit >= mebibyte ? fmt::format("{} MiB", limit / mebibyte) : fmt::format("{} KiB", limit / 1024);
}

std::string lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
    return text;
}

} // namespace

Reply HttpServer::errorReply(const ApiError& error, bool html) const {
    Reply reply = html ? signIn_.errorPage(error.status(), error.detail()) : Reply::json(error.body());
    reply.status = error.status();
    if (error.status() == 401)
        reply.headers.emplace_back("WWW-Authenticate", "Bearer");
    return reply;
}

HttpServer::HttpServer(ServiceContext& context, Router router, SignIn signIn)
    : context_(context), router_(std::move(router)), signIn_(std::move(signIn)) {
    HttpFront::Service service;
    service.bodyLimit = [this](const httplib::Request& req) {
        const Route* route = routeFor(req);
        return route ? route->bodyLimit : apiBodyLimit;
    };
    service.refusal = [this](const httplib::Request& req, int status) { return refusal(req, status); };
    service.answer = [this](const httplib::Request& req, int socket) { return answer(req, socket); };
    front_ = std::make_unique<HttpFront>(std::move(service), static_cast<int>(requestWorkers));
}

HttpServer::~HttpServer() = default;

bool HttpServer::bind() {
    const std::string& host = context_.config.bind;
    int port = front_->listen(host, context_.config.port);
    if (port < 0)
        return false;
    context_.boundHost = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    context_.boundPort = port;
    return true;
}

std::string HttpServer::url() const {
    return fmt::format("http://{}:{}/", context_.boundHost, context_.boundPort);
}

bool HttpServer::serve() {
    front_->serve();
    return true;
}

void HttpServer::stop() {
    front_->stop();
}

bool HttpServer::hostAllowed(const httplib::Request& req) const {
    if (!req.has_header("Host"))
        return true; // HTTP/1.0 (one without Host is refused earlier)
    std::string host = lower(req.get_header_value("Host"));
    std::string port = fmt::format(":{}", context_.boundPort);
    auto is = [&](const std::string& name) { return host == name || host == name + port; };
    if (is("127.0.0.1") || is("localhost") || is("[::1]"))
        return true;
    return context_.config.allowRemote && is(lower(context_.boundHost));
}

const Route* HttpServer::routeFor(const httplib::Request& req) const {
    auto match = router_.match(req.path);
    for (const Route* route : match.routes)
        if (route->method == req.method)
            return route;
    return nullptr;
}

bool HttpServer::isSite(const httplib::Request& req) const {
    auto match = router_.match(req.path);
    return !match.routes.empty() && match.routes.front()->access == Access::site;
}

Reply HttpServer::refusal(const httplib::Request& req, int status) const {
    bool site = isSite(req);
    if (status == 413) {
        const Route* route = routeFor(req);
        std::size_t limit = route ? route->bodyLimit : apiBodyLimit;
        return errorReply(
            ApiError::tooLarge(fmt::format("The request body is larger than {}.", limitText(limit))), site);
    }
    if (status == 431)
        return errorReply(
            ApiError(431, "too_large",
                     fmt::format("The request head is larger than {} or has more than {} lines.",
                                 limitText(headLimit), headLineLimit)),
            site);
    if (status >= 500) {
        int ref = ++internalErrors;
        logLine(fmt::format("internal error (ref {}) outside a handler", ref));
        return errorReply(
            ApiError(500, "internal", fmt::format("Something went wrong in the Vesk service (ref {}).", ref)),
            site);
    }
    return errorReply(ApiError::badRequest("The request could not be read."), site);
}

Reply HttpServer::answer(const httplib::Request& req, int socket) {
    auto match = router_.match(req.path);
    bool site = !match.routes.empty() && match.routes.front()->access == Access::site;
    try {
        // HTTP/1.1 asks for exactly one Host; HTTP/1.0 may leave it out.
        std::size_t hosts = req.get_header_value_count("Host");
        if (hosts > 1 || (hosts == 0 && req.version != "HTTP/1.0"))
            throw ApiError::badRequest("The request must name its host in exactly one Host header.");
        if (!hostAllowed(req))
            throw ApiError::badHost();
        if (match.routes.empty())
            throw ApiError::notFound("There is nothing at this address.");
        const Route* route = nullptr;
        std::string allow;
        for (const Route* candidate : match.routes) {
            if (candidate->method == req.method)
                route = candidate;
            allow += (allow.empty() ? "" : ", ") + candidate->method;
        }
        if (!route) {
            Reply reply = errorReply(
                ApiError(405, "method_not_allowed", fmt::format("{} is not allowed here.", req.method)),
                site);
            reply.headers.emplace_back("Allow", allow);
            return reply;
        }
        return run(*route, std::move(match.params), req, socket);
    } catch (const ApiError& error) {
        return errorReply(error, site);
    }
}

Reply HttpServer::run(const Route& route, std::vector<std::string> params, const httplib::Request& req,
                      int socket) {
    try {
        auto lease = context_.databases->lease();
        Database& db = *lease;
        Call call(req, context_, db, context_.clock.now(), std::move(params), req.body, socket);
        if (route.work == Work::own) {
            if (route.access == Access::bearer) {
                Transaction transaction(db, Transaction::Kind::read);
                call.setAccount(signIn_.authenticate(call));
                transaction.commit();
            }
            return route.handler(call);
        }
        Transaction transaction(db, route.work == Work::write ? Transaction::Kind::write
                                                              : Transaction::Kind::read);
        if (route.access == Access::bearer)
            call.setAccount(signIn_.authenticate(call));
        Reply reply = route.handler(call);
        transaction.commit();
        return reply;
    } catch (const ApiError& error) {
        return errorReply(error, route.access == Access::site);
    } catch (const std::exception& error) {
        int ref = ++internalErrors;
        logLine(fmt::format("internal error (ref {}): {}", ref, error.what()));
        return errorReply(
            ApiError(500, "internal", fmt::format("Something went wrong in the Vesk service (ref {}).", ref)),
            route.access == Access::site);
    }
}

} // namespace vesk::server
