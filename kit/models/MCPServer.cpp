#include "models/MCPServer.h"

#include "harness/ChatSubject.h"
#include "models/ModelError.h"
#include "platform/Crypto.h"
#include "platform/Log.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <fmt/format.h>

namespace vesk {

struct MCPServer::Shared {
    std::string token;
    JSONValue::Array tools; // in the MCP form: name, description, inputSchema
    CallHandler call;
    FatalHandler fatal;
    Limits limits;
    std::uint16_t port = 0;
    int listenFd = -1;
    int wakeFd = -1; // readable once the server stops

    // A connection's thread, kept until it is joined: by the acceptor once it has ended, or by stop().
    struct Slot {
        int fd = -1; // -1 once the connection is closed
        bool ended = false;
        std::thread thread;
    };

    std::mutex mutex;
    bool stopped = false;
    std::map<std::uint64_t, Slot> connections;
    std::size_t serving = 0; // connections not yet ended
    std::uint64_t nextConnection = 0;

    ~Shared() {
        if (listenFd >= 0)
            ::close(listenFd);
        if (wakeFd >= 0)
            ::close(wakeFd);
    }

    // Takes the threads of the connections that match out of the table, to be joined outside the lock.
    template <class Match> std::vector<std::thread> takeThreads(Match match) {
        std::vector<std::thread> threads;
        std::lock_guard lock(mutex);
        for (auto it = connections.begin(); it != connections.end();) {
            if (match(it->second) && it->second.thread.joinable()) {
                threads.push_back(std::move(it->second.thread));
                it = connections.erase(it);
            } else {
                ++it;
            }
        }
        return threads;
    }
};

namespace {

struct Response {
    int status = 200;
    std::string reason;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};

struct Head {
    std::string method;
    std::string path;
    std::map<std::string, std::string> headers; // names lower-cased
};

std::string writeResponse(const Response& r) {
    std::string out =
        fmt::format("HTTP/1.1 {} {}\r\nContent-Length: {}\r\n", r.status, r.reason, r.body.size());
    for (const auto& [name, value] : r.headers)
        out += fmt::format("{}: {}\r\n", name, value);
    out += "\r\n";
    out += r.body;
    return out;
}

Response plain(int status, std::string reason) {
    return Response{status, std::move(reason), {}, {}};
}

Response jsonResponse(const JSONValue& message) {
    std::string body;
    try {
        body = jsonString(message);
    } catch (const std::exception&) {
        body = "{}";
    }
    return Response{200, "OK", std::move(body), {{"Content-Type", "application/json"}}};
}

JSONValue rpcResult(JSONValue id, JSONValue result) {
    return JSONObject{{"jsonrpc", "2.0"}, {"id", std::move(id)}, {"result", std::move(result)}};
}

JSONValue rpcError(JSONValue id, int code, std::string message) {
    return JSONObject{{"jsonrpc", "2.0"},
                      {"id", std::move(id)},
                      {"error", JSONObject{{"code", code}, {"message", std::move(message)}}}};
}

std::string lowered(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
    return out;
}

std::string_view trimmedBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// A decimal of digits only, no sign, within 64 bits.
std::optional<std::int64_t> readLength(std::string_view text) {
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::int64_t length = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), length);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return length;
}

// A request head, or the answer that refuses it and ends the connection.
struct ParsedHead {
    Head head;
    std::int64_t length = 0;
    std::optional<Response> refusal;
};

ParsedHead parseHead(std::string_view bytes) {
    ParsedHead out;
    std::string text = utf8String(bytes);
    std::vector<std::string_view> lines;
    std::string_view rest = text;
    for (;;) {
        auto crlf = rest.find("\r\n");
        lines.push_back(rest.substr(0, crlf));
        if (crlf == std::string_view::npos)
            break;
        rest.remove_prefix(crlf + 2);
    }
    std::vector<std::string_view> parts;
    std::string_view requestLine = lines.front();
    while (!requestLine.empty()) {
        auto space = requestLine.find(' ');
        auto piece = requestLine.substr(0, space);
        if (!piece.empty())
            parts.push_back(piece);
        if (space == std::string_view::npos)
            break;
        requestLine.remove_prefix(space + 1);
    }
    if (parts.size() != 3) {
        out.refusal = plain(400, "Bad Request");
        return out;
    }
    out.head.method = std::string(parts[0]);
    out.head.path = std::string(parts[1]);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        auto colon = lines[i].find(':');
        if (colon == std::string_view::npos)
            continue;
        std::string name = lowered(lines[i].substr(0, colon));
        std::string value(trimmedBlanks(lines[i].substr(colon + 1)));
        // Two of these would let a proxy and this server read different requests or tokens.
        if ((name == "authorization" || name == "content-length") && out.head.headers.count(name)) {
            out.refusal = plain(400, "Bad Request");
            return out;
        }
        out.head.headers[std::move(name)] = std::move(value);
    }
    if (out.head.headers.count("transfer-encoding")) {
        out.refusal = plain(411, "Length Required");
        return out;
    }
    auto length = out.head.headers.count("content-length") ? readLength(out.head.headers["content-length"])
                                                           : std::optional<std::int64_t>(0);
    if (!length) {
        out.refusal = plain(400, "Bad Request");
        return out;
    }
    if (*length > MCPServer::maxBody) {
        out.refusal = plain(413, "Payload Too Large");
        return out;
    }
    out.length = *length;
    return out;
}

// Browsers send Origin and name the host they resolved; a page that rebinds its name to 127.0.0.1 thus
// shows itself by either.
bool fromLocalClient(const Head& head, std::uint16_t port) {
    if (head.headers.count("origin"))
        return false;
    auto host = head.headers.find("host");
    if (host == head.headers.end())
        return false;
    std::string name = lowered(host->second);
    return name == fmt::format("127.0.0.1:{}", port) || name == fmt::format("localhost:{}", port);
}

// The answer decided by the head alone, without the body.
std::optional<Response> headAnswer(const MCPServer::Shared& shared, const Head& head) {
    if (head.path != "/mcp")
        return plain(404, "Not Found");
    auto auth = head.headers.find("authorization");
    if (auth == head.headers.end() || !constantTimeEquals(auth->second, "Bearer " + shared.token))
        return plain(401, "Unauthorized");
    if (head.method != "POST") {
        auto r = plain(405, "Method Not Allowed");
        r.headers.emplace_back("Allow", "POST");
        return r;
    }
    return std::nullopt;
}

JSONValue toolsCall(MCPServer::Shared& shared, const JSONValue& id, const JSONValue& params) {
    const JSONValue* name = params.member("name");
    if (!name || !name->isString())
        return rpcError(id, -32602, "tools/call needs a name");
    const JSONValue* arguments = params.member("arguments");
    try {
        ToolResult result =
            shared.call(*name->stringValue(), arguments ? *arguments : JSONValue(JSONObject{}));
        JSONValue content = JSONValue::Array{JSONObject{{"type", "text"}, {"text", result.content}}};
        return rpcResult(id, JSONObject{{"content", std::move(content)}, {"isError", result.isError}});
    } catch (...) {
        auto error = std::current_exception();
        try {
            shared.fatal(error);
        } catch (...) {
        }
        return rpcError(id, -32603, errorMessage(error));
    }
}

Response handleRPC(MCPServer::Shared& shared, const std::string& body) {
    JSONValue message;
    try {
        message = JSONValue::parse(body);
    } catch (const std::exception&) {
        return jsonResponse(rpcError(nullptr, -32700, "parse error"));
    }
    const JSONValue* idMember = message.member("id");
    const JSONValue* method = message.member("method");
    if (!idMember || !method || !method->isString())
        return plain(202, "Accepted"); // a notification
    const JSONValue& id = *idMember;
    const JSONValue* paramsMember = message.member("params");
    JSONValue params = paramsMember ? *paramsMember : JSONValue(JSONObject{});
    const std::string& name = *method->stringValue();
    if (name == "initialize") {
        const JSONValue* version = params.member("protocolVersion");
        return jsonResponse(
            rpcResult(id, JSONObject{{"protocolVersion", version ? *version : JSONValue("2025-06-18")},
                                     {"capabilities", JSONObject{{"tools", JSONObject{}}}},
                                     {"serverInfo", JSONObject{{"name", "vesk"}, {"version", "1"}}}}));
    }
    if (name == "ping")
        return jsonResponse(rpcResult(id, JSONObject{}));
    if (name == "tools/list")
        return jsonResponse(rpcResult(id, JSONObject{{"tools", shared.tools}}));
    if (name == "tools/call")
        return jsonResponse(toolsCall(shared, id, params));
    return jsonResponse(rpcError(id, -32601, "no method " + name));
}

// One accepted connection: requests are read and answered strictly one after another.
class Connection {
public:
    Connection(std::shared_ptr<MCPServer::Shared> shared, std::uint64_t id, int fd)
        : shared_(std::move(shared)), id_(id), fd_(fd) {}

    ~Connection() {
        {
            std::lock_guard lock(shared_->mutex);
            --shared_->serving;
            // stop() may have taken the slot already, to join this thread.
            if (auto slot = shared_->connections.find(id_); slot != shared_->connections.end()) {
                slot->second.fd = -1;
                slot->second.ended = true;
            }
        }
        ::close(fd_); // only after leaving the table, so that stop() never shuts a reused descriptor
    }

    void serve() {
        for (;;) {
            std::size_t headEnd;
            std::size_t scanned = 0;
            while ((headEnd = buffer_.find("\r\n\r\n", scanned)) == std::string::npos) {
                if (buffer_.size() > MCPServer::maxHead) {
                    send(plain(431, "Request Header Fields Too Large"));
                    return;
                }
                scanned = buffer_.size() >= 3 ? buffer_.size() - 3 : 0;
                if (!receive())
                    return;
            }
            if (headEnd > MCPServer::maxHead) {
                send(plain(431, "Request Header Fields Too Large"));
                return;
            }
            ParsedHead parsed = parseHead(std::string_view(buffer_).substr(0, headEnd));
            buffer_.erase(0, headEnd + 4);
            if (!parsed.refusal && !fromLocalClient(parsed.head, shared_->port))
                parsed.refusal = plain(403, "Forbidden");
            if (parsed.refusal) {
                send(*parsed.refusal);
                return;
            }
            auto early = headAnswer(*shared_, parsed.head);
            auto length = static_cast<std::size_t>(parsed.length);
            std::string body;
            if (early) {
                // Refused by its head: the body is read past, never kept.
                while (length > 0) {
                    auto dropped = std::min(length, buffer_.size());
                    buffer_.erase(0, dropped);
                    length -= dropped;
                    if (length > 0 && !receive())
                        return;
                }
            } else {
                while (buffer_.size() < length)
                    if (!receive())
                        return;
                body = buffer_.substr(0, length);
                buffer_.erase(0, length);
            }
            if (stopped())
                return;
            if (!send(early ? std::move(*early) : handleRPC(*shared_, body)))
                return;
        }
    }

private:
    bool stopped() {
        std::lock_guard lock(shared_->mutex);
        return shared_->stopped;
    }

    // False when the connection ends: closed by the client, silent for the idle time, or the server stops.
    bool receive() {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {shared_->wakeFd, POLLIN, 0}};
        const auto idle = static_cast<int>(std::max<std::int64_t>(shared_->limits.idle.count(), 1));
        for (;;) {
            int rc = ::poll(fds, 2, idle);
            if (rc < 0 && errno == EINTR)
                continue;
            if (rc <= 0 || fds[1].revents)
                return false;
            break;
        }
        char chunk[65536];
        ssize_t n;
        do {
            n = ::recv(fd_, chunk, sizeof chunk, 0);
        } while (n < 0 && errno == EINTR);
        if (n <= 0)
            return false;
        buffer_.append(chunk, static_cast<std::size_t>(n));
        return true;
    }

    bool send(const Response& response) {
        std::string bytes = writeResponse(response);
        std::size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

    std::shared_ptr<MCPServer::Shared> shared_;
    std::uint64_t id_;
    int fd_;
    std::string buffer_;
};

// Past the cap: answered without a thread, and without waiting for a client that does not read.
void refuseBusy(int fd) {
    const std::string answer = writeResponse(plain(503, "Service Unavailable"));
    [[maybe_unused]] auto n = ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::close(fd);
}

void serveConnection(const std::shared_ptr<MCPServer::Shared>& shared, std::uint64_t id, int fd) {
    try {
        Connection(shared, id, fd).serve();
    } catch (const std::exception& e) {
        logError("mcp", fmt::format("a tool server connection failed: {}", e.what()));
    }
}

// Gives the connection a thread of its own when the server has room for it.
void admit(const std::shared_ptr<MCPServer::Shared>& shared, int fd) {
    for (auto& ended : shared->takeThreads([](const MCPServer::Shared::Slot& slot) { return slot.ended; }))
        ended.join();
    std::uint64_t id = 0;
    bool busy = false;
    {
        std::lock_guard lock(shared->mutex);
        if (shared->stopped) {
            ::close(fd);
            return;
        }
        busy = shared->serving >= shared->limits.connections;
        if (!busy) {
            id = shared->nextConnection++;
            shared->connections[id].fd = fd;
            ++shared->serving;
        }
    }
    if (busy) {
        refuseBusy(fd);
        return;
    }
    // A client that stops reading cannot hold its thread past the idle time either.
    const auto idle = std::chrono::duration_cast<std::chrono::microseconds>(shared->limits.idle).count();
    const timeval sendLimit{static_cast<time_t>(idle / 1000000), static_cast<suseconds_t>(idle % 1000000)};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &sendLimit, sizeof sendLimit);
    try {
        std::thread thread([shared, id, fd] { serveConnection(shared, id, fd); });
        std::lock_guard lock(shared->mutex);
        shared->connections.at(id).thread = std::move(thread);
    } catch (const std::exception& e) {
        {
            std::lock_guard lock(shared->mutex);
            shared->connections.erase(id);
            --shared->serving;
        }
        refuseBusy(fd);
        logError("mcp", fmt::format("could not serve a tool server connection: {}", e.what()));
    }
}

void acceptConnections(const std::shared_ptr<MCPServer::Shared>& shared) {
    pollfd fds[2] = {{shared->listenFd, POLLIN, 0}, {shared->wakeFd, POLLIN, 0}};
    for (;;) {
        int rc = ::poll(fds, 2, -1);
        if (rc < 0 && errno == EINTR)
            continue;
        if (rc < 0 || fds[1].revents)
            return;
        int fd = ::accept4(shared->listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno != EINTR && errno != ECONNABORTED && errno != EAGAIN)
                std::this_thread::sleep_for(std::chrono::milliseconds(20)); // out of descriptors: let some go
            continue;
        }
        admit(shared, fd);
    }
}

JSONValue mcpTool(const JSONValue& definition) {
    auto copy = [&](const char* key) {
        const JSONValue* v = definition.member(key);
        return v ? *v : JSONValue();
    };
    return JSONObject{
        {"name", copy("name")}, {"description", copy("description")}, {"inputSchema", copy("input_schema")}};
}

} // namespace

std::unique_ptr<MCPServer> MCPServer::start(std::string token, const std::vector<JSONValue>& tools,
                                            CallHandler call, FatalHandler fatal, Limits limits) {
    std::signal(SIGPIPE, SIG_IGN);
    auto shared = std::make_shared<Shared>();
    shared->token = std::move(token);
    for (const auto& t : tools)
        shared->tools.push_back(mcpTool(t));
    shared->call = std::move(call);
    shared->fatal = std::move(fatal);
    shared->limits = limits;

    auto failure = [](const char* step) {
        return ModelError(
            fmt::format("the tool server could not start: {} failed: {}", step, std::strerror(errno)));
    };
    shared->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (shared->wakeFd < 0)
        throw failure("eventfd");
    shared->listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (shared->listenFd < 0)
        throw failure("socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(shared->listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw failure("bind");
    if (::listen(shared->listenFd, SOMAXCONN) != 0)
        throw failure("listen");
    socklen_t size = sizeof address;
    if (::getsockname(shared->listenFd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        throw failure("getsockname");
    shared->port = ntohs(address.sin_port);
    if (shared->port == 0)
        throw ModelError("the tool server has no port");
    return std::unique_ptr<MCPServer>(new MCPServer(std::move(shared), ntohs(address.sin_port)));
}

std::unique_ptr<MCPServer> MCPServer::start(std::string token, const std::vector<JSONValue>& tools,
                                            CallHandler call, FatalHandler fatal) {
    return start(std::move(token), tools, std::move(call), std::move(fatal), Limits{});
}

MCPServer::MCPServer(std::shared_ptr<Shared> shared, std::uint16_t port)
    : shared_(std::move(shared)), port_(port) {
    acceptor_ = std::thread([shared = shared_] { acceptConnections(shared); });
}

MCPServer::~MCPServer() {
    stop();
}

void MCPServer::stop() {
    {
        std::lock_guard lock(shared_->mutex);
        if (!shared_->stopped) {
            shared_->stopped = true;
            // Under the lock: a connection leaves the table before its descriptor is closed.
            for (const auto& [id, slot] : shared_->connections)
                if (slot.fd >= 0)
                    ::shutdown(slot.fd, SHUT_RDWR);
            std::uint64_t one = 1;
            [[maybe_unused]] auto n = ::write(shared_->wakeFd, &one, sizeof one);
        }
    }
    if (acceptor_.joinable())
        acceptor_.join();
    {
        std::lock_guard lock(shared_->mutex);
        if (shared_->listenFd >= 0) {
            ::close(shared_->listenFd);
            shared_->listenFd = -1;
        }
    }
    // The acceptor is gone: no connection is added any more.
    for (auto& thread : shared_->takeThreads([](const Shared::Slot&) { return true; }))
        thread.join();
}

} // namespace vesk
