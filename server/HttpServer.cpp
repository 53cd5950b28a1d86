#include "HttpServer.h"

#include "ApiError.h"
#include "Auth.h"
#include "Log.h"

#include <fmt/format.h>

#include <atomic>
#include <chrono>

namespace vesk::server {

namespace {

thread_local std::chrono::steady_clock::time_point requestStart;
std::atomic<int> internalErrors{0};

// The declared body size; 0 when absent or unreadable (a chunked body is measured while reading).
std::uint64_t declaredLength(const httplib::Request& req) {
    std::string text = req.get_header_value("Content-Length");
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9' || value > UINT64_MAX / 16)
            return value;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

bool hasBody(const httplib::Request& req) {
    if (req.get_header_value("Transfer-Encoding").find("chunked") != std::string::npos)
        return true;
    auto length = req.get_header_value("Content-Length");
    return !length.empty() && length != "0";
}

std::string limitText(std::size_t limit) {
    return limit >= mebibyte ? fmt::format("{} MiB", limit / mebibyte) : fmt::format("{} KiB", limit / 1024);
}

std::string lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
    return text;
}

// Takes the body over: a reply of many rows is not copied.
void applyReply(httplib::Response& res, Reply reply) {
    res.status = reply.status;
    for (const auto& [name, value] : reply.headers)
        res.set_header(name, value);
    if (reply.stream)
        res.set_chunked_content_provider(
            reply.contentType,
            [stream = reply.stream](std::size_t, httplib::DataSink& sink) { return stream(sink); });
    else {
        res.body = std::move(reply.body);
        if (!reply.contentType.empty())
            res.set_header("Content-Type", reply.contentType);
    }
}

} // namespace

void writeError(httplib::Response& res, const ApiError& error, bool html) {
    Reply reply = html ? signinErrorPage(error.status(), error.detail()) : Reply::json(error.body());
    reply.status = error.status();
    if (error.status() == 401)
        reply.headers.emplace_back("WWW-Authenticate", "Bearer");
    applyReply(res, std::move(reply));
}

void writeError(httplib::Response& res, int status, const std::string& code, const std::string& detail,
                bool html) {
    writeError(res, ApiError(status, code, detail), html);
}

HttpServer::HttpServer(ServiceContext& context, Router router)
    : context_(context), router_(std::move(router)), server_(std::make_unique<httplib::Server>()) {
    auto& server = *server_;
    server.new_task_queue = [] { return new httplib::ThreadPool(requestWorkers); };
    server.set_read_timeout(60);
    server.set_write_timeout(60);
    server.set_keep_alive_max_count(1000);
    server.set_payload_max_length(2 * gatewayBodyLimit);
    server.set_tcp_nodelay(true);
    // cpp-httplib's default also sets SO_REUSEPORT, which would let a second server share our port.
    server.set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });

    server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        requestStart = std::chrono::steady_clock::now();
        return handle(req, res, nullptr) ? httplib::Server::HandlerResponse::Handled
                                         : httplib::Server::HandlerResponse::Unhandled;
    });
    // Requests with a body reach these after the pre-routing checks; the pattern only hands every path
    // to our own router.
    auto withBody = [this](const httplib::Request& req, httplib::Response& res,
                           const httplib::ContentReader& reader) { handle(req, res, &reader); };
    server.Post(".*", withBody);
    server.Put(".*", withBody);
    server.Patch(".*", withBody);
    server.Delete(".*", withBody);

    // A client that asks before sending a large body hears 413 at once.
    server.set_expect_100_continue_handler([this](const httplib::Request& req, httplib::Response& res) {
        const Route* route = routeFor(req);
        if (!route)
            return 100;
        auto length = declaredLength(req);
        if (length <= route->bodyLimit)
            return 100;
        writeError(res, 413, "too_large",
                   fmt::format("The request body is larger than {}.", limitText(route->bodyLimit)),
                   route->access == Access::site);
        return 413;
    });
    // Errors that cpp-httplib makes by itself get the same body as ours.
    server.set_error_handler(
        httplib::Server::HandlerWithResponse([](const httplib::Request& req, httplib::Response& res) {
            if (!res.body.empty())
                return httplib::Server::HandlerResponse::Unhandled;
            std::string code = res.status == 404   ? "not_found"
                               : res.status == 413 ? "too_large"
                               : res.status == 405 ? "method_not_allowed"
                               : res.status >= 500 ? "internal"
                                                   : "bad_request";
            std::string detail = res.status == 404   ? "There is nothing at this address."
                                 : res.status == 413 ? "The request body is too large."
                                 : res.status >= 500 ? "Something went wrong in the Vesk service."
                                                     : "The request could not be read.";
            writeError(res, res.status, code, detail, req.path == "/signin");
            return httplib::Server::HandlerResponse::Handled;
        }));
    server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        int ref = ++internalErrors;
        logLine(fmt::format("internal error (ref {}) outside a handler", ref));
        writeError(res, 500, "internal",
                   fmt::format("Something went wrong in the Vesk service (ref {}).", ref), false);
    });
    server.set_logger([](const httplib::Request& req, const httplib::Response& res) {
        auto elapsed = std::chrono::steady_clock::now() - requestStart;
        logRequest(req.method, req.path, res.status,
                   std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count() / 1000.0);
    });
}

HttpServer::~HttpServer() = default;

bool HttpServer::bind() {
    const std::string& host = context_.config.bind;
    int port = context_.config.port;
    if (port == 0) {
        port = server_->bind_to_any_port(host);
        if (port < 0)
            return false;
    } else if (!server_->bind_to_port(host, port)) {
        return false;
    }
    context_.boundHost = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    context_.boundPort = port;
    return true;
}

std::string HttpServer::url() const {
    return fmt::format("http://{}:{}/", context_.boundHost, context_.boundPort);
}

bool HttpServer::serve() {
    return server_->listen_after_bind();
}

void HttpServer::stop() {
    server_->stop();
}

bool HttpServer::hostAllowed(const httplib::Request& req) const {
    if (!req.has_header("Host"))
        return true;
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

bool HttpServer::handle(const httplib::Request& req, httplib::Response& res,
                        const httplib::ContentReader* reader) {
    auto match = router_.match(req.path);
    bool site = !match.routes.empty() && match.routes.front()->access == Access::site;
    try {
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
            ApiError error(405, "method_not_allowed", fmt::format("{} is not allowed here.", req.method));
            writeError(res, 405, error.code(), error.detail(), site);
            res.set_header("Allow", allow);
            return true;
        }
        std::string body;
        if (hasBody(req)) {
            if (!reader)
                return false; // cpp-httplib reads it and calls back with the reader
            auto declared = declaredLength(req);
            bool over = declared > route->bodyLimit;
            (*reader)([&](const char* data, std::size_t size) {
                if (!over && body.size() + size <= route->bodyLimit)
                    body.append(data, size);
                else
                    over = true, body.clear(); // keep reading, so the connection stays in step
                return true;
            });
            if (over)
                throw ApiError::tooLarge(
                    fmt::format("The request body is larger than {}.", limitText(route->bodyLimit)));
        }
        run(*route, std::move(match.params), req, res, body);
    } catch (const ApiError& error) {
        writeError(res, error, site);
    }
    return true;
}

void HttpServer::run(const Route& route, std::vector<std::string> params, const httplib::Request& req,
                     httplib::Response& res, const std::string& body) {
    try {
        auto lease = context_.databases->lease();
        Database& db = *lease;
        Call call(req, context_, db, context_.clock.now(), std::move(params), body);
        if (route.work == Work::own) {
            if (route.access == Access::bearer) {
                Transaction transaction(db, Transaction::Kind::read);
                call.setAccount(authenticate(call));
                transaction.commit();
            }
            applyReply(res, route.handler(call));
        } else {
            Transaction transaction(db, route.work == Work::write ? Transaction::Kind::write
                                                                  : Transaction::Kind::read);
            if (route.access == Access::bearer)
                call.setAccount(authenticate(call));
            Reply reply = route.handler(call);
            transaction.commit();
            applyReply(res, std::move(reply));
        }
    } catch (const ApiError& error) {
        writeError(res, error, route.access == Access::site);
    } catch (const std::exception& error) {
        int ref = ++internalErrors;
        logLine(fmt::format("internal error (ref {}): {}", ref, error.what()));
        writeError(res, 500, "internal",
                   fmt::format("Something went wrong in the Vesk service (ref {}).", ref),
                   route.access == Access::site);
    }
}

} // namespace vesk::server
