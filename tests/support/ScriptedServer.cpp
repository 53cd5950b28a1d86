#include "support/ScriptedServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace vesk::test {

namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

std::optional<std::string> findHeader(const HttpHeaders& headers, std::string_view name) {
    for (const auto& [key, value] : headers) {
        if (equalsIgnoringCase(key, name))
            return value;
    }
    return std::nullopt;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

std::string_view reasonPhrase(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 307:
        return "Temporary Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 402:
        return "Payment Required";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

bool sendAll(int fd, std::string_view data, std::atomic<std::uint64_t>& sent) {
    while (!data.empty()) {
        const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data.remove_prefix(static_cast<size_t>(n));
        sent += static_cast<std::uint64_t>(n);
    }
    return true;
}

// Reads from a connection with a buffer kept across requests (keep-alive).
class Reader {
public:
    explicit Reader(int fd) : fd_(fd) {}

    // The bytes up to and including `delimiter`, or nothing when the peer closed first.
    std::optional<std::string> until(std::string_view delimiter) {
        for (;;) {
            if (const auto at = buffer_.find(delimiter); at != std::string::npos) {
                std::string out = buffer_.substr(0, at + delimiter.size());
                buffer_.erase(0, at + delimiter.size());
                return out;
            }
            if (!fill())
                return std::nullopt;
        }
    }

    std::optional<std::string> exactly(size_t count) {
        while (buffer_.size() < count) {
            if (!fill())
                return std::nullopt;
        }
        std::string out = buffer_.substr(0, count);
        buffer_.erase(0, count);
        return out;
    }

private:
    bool fill() {
        char chunk[16384];
        for (;;) {
            const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            buffer_.append(chunk, static_cast<size_t>(n));
            return true;
        }
    }

    int fd_;
    std::string buffer_;
};

std::optional<RecordedRequest> readRequest(Reader& reader) {
    auto head = reader.until("\r\n\r\n");
    if (!head)
        return std::nullopt;
    RecordedRequest request;
    std::string_view rest(*head);
    const auto lineEnd = rest.find("\r\n");
    const std::string_view requestLine = rest.substr(0, lineEnd);
    rest.remove_prefix(lineEnd + 2);
    const auto firstSpace = requestLine.find(' ');
    const auto lastSpace = requestLine.rfind(' ');
    if (firstSpace == std::string_view::npos || lastSpace == firstSpace)
        return std::nullopt;
    request.method = std::string(requestLine.substr(0, firstSpace));
    request.target = std::string(requestLine.substr(firstSpace + 1, lastSpace - firstSpace - 1));
    const auto mark = request.target.find('?');
    request.path = request.target.substr(0, mark);
    if (mark != std::string::npos)
        request.query = request.target.substr(mark + 1);
    while (!rest.empty()) {
        const auto end = rest.find("\r\n");
        const std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 2);
        if (line.empty())
            continue;
        const auto colon = line.find(':');
        if (colon == std::string_view::npos)
            continue;
        request.headers.emplace_back(std::string(trim(line.substr(0, colon))),
                                     std::string(trim(line.substr(colon + 1))));
    }
    if (const auto encoding = request.header("Transfer-Encoding");
        encoding && equalsIgnoringCase(*encoding, "chunked")) {
        for (;;) {
            auto sizeLine = reader.until("\r\n");
            if (!sizeLine)
                return std::nullopt;
            const size_t size = std::stoul(*sizeLine, nullptr, 16);
            if (size == 0) {
                reader.until("\r\n");
                break;
            }
            auto data = reader.exactly(size + 2);
            if (!data)
                return std::nullopt;
            request.body.append(*data, 0, size);
        }
    } else if (const auto length = request.header("Content-Length")) {
        auto data = reader.exactly(std::stoul(*length));
        if (!data)
            return std::nullopt;
        request.body = std::move(*data);
    }
    return request;
}

bool pathMatches(const std::string& pattern, const std::string& path) {
    if (!pattern.empty() && pattern.back() == '*')
        return path.starts_with(std::string_view(pattern).substr(0, pattern.size() - 1));
    return pattern == path;
}

} // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    return findHeader(headers, name);
}

Reply Reply::json(std::string body, int status) {
    Reply r;
    r.status = status;
    r.headers = {{"Content-Type", "application/json; charset=utf-8"}};
    r.body = std::move(body);
    return r;
}

Reply Reply::text(std::string body, int status, std::string contentType) {
    Reply r;
    r.status = status;
    r.headers = {{"Content-Type", std::move(contentType)}};
    r.body = std::move(body);
    return r;
}

Reply Reply::bytes(std::string body, std::string contentType) {
    return text(std::move(body), 200, std::move(contentType));
}

Reply Reply::noContent() {
    return withStatus(204);
}

Reply Reply::withStatus(int status, std::string body) {
    Reply r;
    r.status = status;
    r.body = std::move(body);
    return r;
}

Reply Reply::stream(std::vector<std::string> chunks, std::string contentType,
                    std::chrono::milliseconds pause) {
    Reply r;
    r.headers = {{"Content-Type", std::move(contentType)}};
    r.chunks = std::move(chunks);
    r.pause = pause;
    return r;
}

Reply Reply::stalled() {
    Reply r;
    r.stallBeforeHead = true;
    return r;
}

Reply Reply::dropped() {
    Reply r;
    r.drop = true;
    return r;
}

Reply Reply::redirect(std::string location, int status) {
    Reply r;
    r.status = status;
    r.headers = {{"Location", std::move(location)}};
    return r;
}

Reply Reply::flood(std::string block, std::optional<std::uint64_t> count, bool chunked) {
    Reply r;
    r.headers = {{"Content-Type", "application/json"}};
    r.filler = std::move(block);
    r.fillerCount = count;
    if (chunked)
        r.chunks.emplace();
    return r;
}

ScriptedServer::ScriptedServer() {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0)
        throw std::system_error(errno, std::generic_category(), "socket");
    const int on = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listenFd_, 64) != 0)
        throw std::system_error(errno, std::generic_category(), "bind or listen");
    socklen_t length = sizeof address;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    if (::pipe2(wakePipe_, O_CLOEXEC) != 0)
        throw std::system_error(errno, std::generic_category(), "pipe");
    acceptor_ = std::thread([this] { acceptLoop(); });
}

ScriptedServer::~ScriptedServer() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        for (int fd : connections_)
            ::shutdown(fd, SHUT_RDWR);
    }
    changed_.notify_all();
    [[maybe_unused]] const ssize_t n = ::write(wakePipe_[1], "x", 1);
    acceptor_.join();
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(mutex_);
        for (int fd : connections_)
            ::shutdown(fd, SHUT_RDWR);
        workers.swap(workers_);
    }
    for (auto& worker : workers)
        worker.join();
    ::close(listenFd_);
    ::close(wakePipe_[0]);
    ::close(wakePipe_[1]);
}

void ScriptedServer::closeConnections() {
    std::lock_guard lock(mutex_);
    for (int fd : connections_)
        ::shutdown(fd, SHUT_RDWR);
}

std::string ScriptedServer::baseURL() const {
    return fmt::format("http://127.0.0.1:{}", port_);
}

void ScriptedServer::route(std::string method, std::string path, Reply reply) {
    route(std::move(method), std::move(path), [reply](const RecordedRequest&) { return reply; });
}

void ScriptedServer::route(std::string method, std::string path, Handler handler) {
    std::lock_guard lock(mutex_);
    std::erase_if(routes_, [&](const Route& r) { return r.method == method && r.path == path; });
    routes_.push_back({std::move(method), std::move(path), std::move(handler)});
}

void ScriptedServer::routeSequence(std::string method, std::string path, std::vector<Reply> replies) {
    if (replies.empty())
        throw std::invalid_argument("routeSequence needs a reply");
    auto state = std::make_shared<std::pair<std::mutex, size_t>>();
    route(std::move(method), std::move(path), [state, replies = std::move(replies)](const RecordedRequest&) {
        std::lock_guard lock(state->first);
        const size_t index = std::min(state->second++, replies.size() - 1);
        return replies[index];
    });
}

std::vector<RecordedRequest> ScriptedServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::size_t ScriptedServer::requestCount() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
}

RecordedRequest ScriptedServer::lastRequest() const {
    std::lock_guard lock(mutex_);
    if (requests_.empty())
        throw std::logic_error("the scripted server got no request");
    return requests_.back();
}

void ScriptedServer::clearRequests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
}

bool ScriptedServer::waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

void ScriptedServer::release() {
    {
        std::lock_guard lock(mutex_);
        released_ = true;
    }
    changed_.notify_all();
}

void ScriptedServer::acceptLoop() {
    for (;;) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakePipe_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[1].revents)
            return;
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        std::lock_guard lock(mutex_);
        if (stopping_) {
            ::close(fd);
            return;
        }
        connections_.push_back(fd);
        workers_.emplace_back([this, fd] { serve(fd); });
    }
}

Reply ScriptedServer::answer(const RecordedRequest& request) {
    Handler handler;
    {
        std::lock_guard lock(mutex_);
        for (auto it = routes_.rbegin(); it != routes_.rend(); ++it) {
            if ((it->method == "*" || it->method == request.method) && pathMatches(it->path, request.path)) {
                handler = it->handler;
                break;
            }
        }
    }
    if (!handler)
        return Reply::text(fmt::format("no route for {} {}", request.method, request.path), 404);
    try {
        return handler(request);
    } catch (const std::exception& e) {
        return Reply::text(fmt::format("handler failed: {}", e.what()), 500);
    }
}

bool ScriptedServer::waitReleasedOrStopped(std::optional<std::chrono::milliseconds> limit) {
    std::unique_lock lock(mutex_);
    if (limit) {
        changed_.wait_for(lock, *limit, [&] { return stopping_; });
    } else {
        changed_.wait(lock, [&] { return released_ || stopping_; });
    }
    return !stopping_;
}

bool ScriptedServer::writeReply(int fd, const Reply& reply) {
    if (reply.stallBeforeHead && !waitReleasedOrStopped(std::nullopt))
        return false;
    std::string head = fmt::format("HTTP/1.1 {} {}\r\n", reply.status, reasonPhrase(reply.status));
    for (const auto& [name, value] : reply.headers)
        head += fmt::format("{}: {}\r\n", name, value);
    const bool bodiless = reply.status == 204 || reply.status == 304 || reply.status < 200;
    const bool filled = !reply.filler.empty();
    if (reply.chunks)
        head += "Transfer-Encoding: chunked\r\n";
    else if (!bodiless && (!filled || reply.fillerCount))
        head += fmt::format("Content-Length: {}\r\n",
                            reply.body.size() + (filled ? reply.filler.size() * *reply.fillerCount : 0));
    head += "\r\n";
    const auto sendFiller = [&](const std::string& block) {
        for (std::uint64_t i = 0; !reply.fillerCount || i < *reply.fillerCount; ++i)
            if (!sendAll(fd, block, sent_))
                return false;
        return true;
    };
    if (!reply.chunks) {
        if (!sendAll(fd, head + (bodiless ? std::string() : reply.body), sent_))
            return false;
        return !filled || bodiless || sendFiller(reply.filler);
    }
    if (!sendAll(fd, head, sent_))
        return false;
    for (const auto& chunk : *reply.chunks) {
        if (reply.pause.count() > 0 && !waitReleasedOrStopped(reply.pause))
            return false;
        if (chunk.empty())
            continue; // an empty chunk would end the body
        if (!sendAll(fd, fmt::format("{:x}\r\n{}\r\n", chunk.size(), chunk), sent_))
            return false;
    }
    if (filled && !sendFiller(fmt::format("{:x}\r\n{}\r\n", reply.filler.size(), reply.filler)))
        return false;
    if (reply.dropAfterChunks)
        return false;
    if (reply.stallAfterBody && !waitReleasedOrStopped(std::nullopt))
        return false;
    return sendAll(fd, "0\r\n\r\n", sent_);
}

bool ScriptedServer::waitForNoConnections(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return connections_.empty(); });
}

void ScriptedServer::serve(int fd) {
    Reader reader(fd);
    for (;;) {
        auto request = readRequest(reader);
        if (!request)
            break;
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(*request);
        }
        changed_.notify_all();
        const Reply reply = answer(*request);
        if (reply.drop || !writeReply(fd, reply))
            break;
        const auto connection = request->header("Connection");
        if (connection && equalsIgnoringCase(*connection, "close"))
            break;
    }
    {
        std::lock_guard lock(mutex_);
        std::erase(connections_, fd);
    }
    ::close(fd);
    changed_.notify_all();
}

} // namespace vesk::test
