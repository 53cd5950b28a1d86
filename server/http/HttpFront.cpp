#include "http/HttpFront.h"

#include "base/Log.h"
#include "platform/IOVecs.h"
#include "platform/URL.h"

#include <fmt/format.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <semaphore.h>
#include <strings.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <limits>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

namespace vesk::server {

namespace {

using Instant = std::chrono::steady_clock::time_point;

constexpr std::chrono::seconds lingerTime{2}; // input still read after a refusal, so the client sees it
constexpr std::chrono::milliseconds sweepEvery{100};
constexpr std::size_t chunkLineLimit = 1024;
constexpr std::size_t readSize = 64 * 1024;
constexpr int readsPerTurn = 16; // then the other connections get their turn

Instant now() {
    return std::chrono::steady_clock::now();
}

// True when the header's value is this word, in any case.
bool headerIs(const httplib::Request& req, const char* name, const char* word) {
    return strcasecmp(req.get_header_value(name).c_str(), word) == 0;
}

std::string_view trimmed(std::string_view text) {
    auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

bool isToken(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || (c != 0 && std::strchr("!#$%&'*+-.^_`|~", c));
    });
}

// Reads a complete head (its blank line included) into req; false when it is malformed.
bool parseHead(std::string_view head, httplib::Request& req) {
    bool first = true;
    while (!head.empty()) {
        auto end = head.find('\n');
        std::string_view line = head.substr(0, end);
        head.remove_prefix(end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty())
            return !first;
        if (first) {
            first = false;
            auto space = line.find(' ');
            auto last = line.rfind(' ');
            if (space == std::string_view::npos || last == space)
                return false;
            std::string_view method = line.substr(0, space),
                             target = line.substr(space + 1, last - space - 1),
                             version = line.substr(last + 1);
            if (!isToken(method) || !target.starts_with('/') || target.find(' ') != std::string_view::npos ||
                (version != "HTTP/1.1" && version != "HTTP/1.0"))
                return false;
            auto path = percentDecode(target.substr(0, target.find('?')), false);
            if (!path)
                return false;
            req.method = method;
            req.target = target;
            req.version = version;
            req.path = std::move(*path);
            continue;
        }
        auto colon = line.find(':');
        if (colon == std::string_view::npos || !isToken(line.substr(0, colon)))
            return false;
        std::string_view value = trimmed(line.substr(colon + 1));
        if (std::any_of(value.begin(), value.end(), [](char c) { return c == '\r' || c == 0; }))
            return false;
        req.headers.emplace(std::string(line.substr(0, colon)), std::string(value));
    }
    return false;
}

// How a request's body is framed; `bad` for a contradictory or unreadable framing.
struct Framing {
    enum Kind { none, sized, chunked, bad } kind = none;
    std::uint64_t length = 0; // UINT64_MAX for any length beyond it
};

Framing framingOf(const httplib::Request& req) {
    std::size_t encodings = req.get_header_value_count("Transfer-Encoding");
    std::size_t lengths = req.get_header_value_count("Content-Length");
    if (encodings > 0) {
        bool chunked = encodings == 1 && headerIs(req, "Transfer-Encoding", "chunked");
        return {chunked && lengths == 0 ? Framing::chunked : Framing::bad};
    }
    if (lengths == 0)
        return {};
    std::optional<std::uint64_t> length;
    auto [at, end] = req.headers.equal_range("Content-Length");
    for (; at != end; ++at) {
        const std::string& text = at->second;
        std::uint64_t value = 0;
        if (text.empty())
            return {Framing::bad};
        for (char c : text) {
            if (c < '0' || c > '9')
                return {Framing::bad};
            auto digit = static_cast<std::uint64_t>(c - '0');
            value = value > (UINT64_MAX - digit) / 10 ? UINT64_MAX : value * 10 + digit;
        }
        if (length && *length != value)
            return {Framing::bad};
        length = value;
    }
    return {*length == 0 ? Framing::none : Framing::sized, *length};
}

// The client asked to close after this request (HTTP/1.0 closes unless it asks to keep the connection).
bool wantsClose(const httplib::Request& req) {
    if (req.version == "HTTP/1.0")
        return !headerIs(req, "Connection", "keep-alive");
    return headerIs(req, "Connection", "close");
}

const char* reasonPhrase(int status) {
    static const std::pair<int, const char*> phrases[] = {
        {200, "OK"},
        {204, "No Content"},
        {303, "See Other"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {402, "Payment Required"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {409, "Conflict"},
        {413, "Payload Too Large"},
        {422, "Unprocessable Content"},
        {429, "Too Many Requests"},
        {431, "Request Header Fields Too Large"},
        {500, "Internal Server Error"},
        {502, "Bad Gateway"},
        {503, "Service Unavailable"},
    };
    for (const auto& [code, phrase] : phrases)
        if (code == status)
            return phrase;
    return status < 400 ? "OK" : "Error";
}

// The status line and headers of a reply; a streamed reply is chunked.
std::string replyHead(const Reply& reply, bool close) {
    std::string head = fmt::format("HTTP/1.1 {} {}\r\n", reply.status, reasonPhrase(reply.status));
    if (!reply.contentType.empty())
        head += fmt::format("Content-Type: {}\r\n", reply.contentType);
    for (const auto& [name, value] : reply.headers)
        head += fmt::format("{}: {}\r\n", name, value);
    if (reply.stream)
        head += "Transfer-Encoding: chunked\r\n";
    else if (reply.status != 204 && reply.status != 304)
        head += fmt::format("Content-Length: {}\r\n", reply.content().size());
    if (close)
        head += "Connection: close\r\n";
    return head + "\r\n";
}

// Writes the parts, in order and without joining them, on a non-blocking socket, waiting up to
// transferTime for each bit of progress.
bool writeAll(int fd, std::initializer_list<std::string_view> parts) {
    std::array<iovec, 3> vectors{};
    std::size_t count = 0;
    for (std::string_view part : parts)
        if (!part.empty())
            vectors.at(count++) = iovec{const_cast<char*>(part.data()), part.size()};
    iovec* next = vectors.data();
    while (count > 0) {
        msghdr message{};
        message.msg_iov = next;
        message.msg_iovlen = count;
        ssize_t n = ::sendmsg(fd, &message, MSG_NOSIGNAL);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd entry{fd, POLLOUT, 0};
            int waitMs = static_cast<int>(std::chrono::milliseconds(transferTime).count());
            if (::poll(&entry, 1, waitMs) <= 0 && errno != EINTR)
                return false;
            continue;
        }
        if (n <= 0)
            return false;
        skipWritten(next, count, static_cast<std::size_t>(n));
    }
    return true;
}

} // namespace

struct HttpFront::Impl {
    enum class Phase {
        head,      // waiting for a request head
        body,      // reading a body
        working,   // a worker answers; the front leaves the socket alone
        writing,   // writing a reply
        lingering, // refused: the reply is out, input is read and dropped until the client closes
        closed,
    };
    enum class ChunkStep { size, data, dataEnd, trailer };

    struct Connection {
        int fd = -1;
        std::uint64_t serial = 0;
        Phase phase = Phase::head;
        std::uint32_t watched = 0; // epoll events asked for; 0 when not registered
        Instant deadline;
        std::string in;
        std::size_t scanned = 0, lines = 0; // of the head being read
        bool headStarted = false;
        httplib::Request request;
        std::size_t bodyLimit = 0;
        bool chunked = false;
        ChunkStep chunkStep = ChunkStep::size;
        std::uint64_t remaining = 0; // body bytes still to come, or of the current chunk
        std::size_t trailerLines = 0;
        std::string outHead; // a reply being written: its head, then its body
        std::shared_ptr<const std::string> outBody;
        std::size_t written = 0; // of both together
        bool closeAfter = false, linger = false;
    };

    struct Job {
        int fd;
        std::uint64_t serial;
        httplib::Request request;
    };
    struct Done {
        int fd;
        std::uint64_t serial;
        int status = 0;
        std::string head; // the reply, unless it was streamed
        std::shared_ptr<const std::string> body;
        std::size_t sent = 0; // of head and body, by the worker
        bool streamed = false, close = false;
    };

    Service service;
    int workerCount;
    int listener = -1, epoll = -1, wake = -1;
    std::atomic<bool> stopping{false};
    bool acceptPaused = false, acceptFailing = false;
    std::uint64_t serials = 0;
    std::unordered_map<int, std::unique_ptr<Connection>> connections;

    std::mutex jobMutex;
    // Counts the jobs (and, at the end, one quit per worker). A post wakes one worker and never waits,
    // unlike a condition variable's signal, which can hold the event thread until earlier woken workers
    // have run.
    sem_t jobReady;
    std::deque<Job> jobs;
    std::mutex doneMutex;
    std::vector<Done> done;

    Impl(Service s, int workers) : service(std::move(s)), workerCount(workers) {
        sem_init(&jobReady, 0, 0);
        epoll = epoll_create1(EPOLL_CLOEXEC);
        wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (epoll < 0 || wake < 0)
            throw std::runtime_error(
                fmt::format("cannot set up the connection loop: {}", std::strerror(errno)));
    }

    ~Impl() {
        for (auto& [fd, connection] : connections)
            ::close(fd);
        for (int fd : {listener, epoll, wake})
            if (fd >= 0)
                ::close(fd);
        sem_destroy(&jobReady);
    }

    int listen(const std::string& host, int port) {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_NUMERICHOST | AI_PASSIVE;
        addrinfo* found = nullptr;
        if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found)
            return -1;
        std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owned(found, &freeaddrinfo);
        int fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return -1;
        int yes = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_storage bound{};
        socklen_t size = sizeof bound;
        if (::bind(fd, found->ai_addr, found->ai_addrlen) != 0 || ::listen(fd, SOMAXCONN) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &size) != 0) {
            ::close(fd);
            return -1;
        }
        listener = fd;
        return ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                                 : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    }

    void control(int op, int fd, std::uint32_t events) {
        epoll_event event{};
        event.events = events;
        event.data.fd = fd;
        epoll_ctl(epoll, op, fd, &event);
    }

    void watch(Connection& c, std::uint32_t events) {
        if (events == c.watched)
            return;
        if (events == 0)
            control(EPOLL_CTL_DEL, c.fd, 0);
        else
            control(c.watched == 0 ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, c.fd, events);
        c.watched = events;
    }

    void finish(Connection& c) {
        if (c.phase == Phase::closed)
            return;
        watch(c, 0);
        ::close(c.fd);
        c.phase = Phase::closed;
    }

    void serve() {
        std::vector<std::thread> workers;
        for (int i = 0; i < workerCount; ++i)
            workers.emplace_back([this] { work(); });
        control(EPOLL_CTL_ADD, listener, EPOLLIN);
        control(EPOLL_CTL_ADD, wake, EPOLLIN);
        bool closing = false;
        Instant nextSweep = now() + sweepEvery;
        epoll_event events[64];
        while (!closing || !connections.empty()) {
            if (stopping && !closing) {
                closing = true;
                closeIdle();
            }
            int count = epoll_wait(epoll, events, 64, static_cast<int>(sweepEvery.count()));
            for (int i = 0; i < count; ++i) {
                int fd = events[i].data.fd;
                if (fd == listener)
                    acceptAll();
                else if (fd == wake)
                    takeDone();
                else if (auto found = connections.find(fd); found != connections.end())
                    onEvent(*found->second);
            }
            if (now() >= nextSweep) {
                sweep();
                nextSweep = now() + sweepEvery;
            }
            std::erase_if(connections,
                          [](const auto& entry) { return entry.second->phase == Phase::closed; });
        }
        for (std::size_t i = 0; i < workers.size(); ++i)
            sem_post(&jobReady); // with no job left: quit
        for (auto& worker : workers)
            worker.join();
    }

    void stop() {
        stopping = true;
        std::uint64_t one = 1;
        (void)!::write(wake, &one, sizeof one);
    }

    // On stop: no new connections, and none that waits for a request.
    void closeIdle() {
        if (listener >= 0) {
            if (!acceptPaused)
                control(EPOLL_CTL_DEL, listener, 0);
            ::close(listener);
            listener = -1;
        }
        for (auto& [fd, c] : connections)
            if (c->phase == Phase::head || c->phase == Phase::body || c->phase == Phase::lingering)
                finish(*c);
    }

    void acceptAll() {
        while (listener >= 0) {
            int fd = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED)
                    continue;
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                    // Out of descriptors: accept again once the sweep has closed some.
                    if (!acceptFailing)
                        logLine(fmt::format("cannot accept connections: {}", std::strerror(errno)));
                    acceptFailing = true;
                    control(EPOLL_CTL_DEL, listener, 0);
                    acceptPaused = true;
                }
                return;
            }
            acceptFailing = false;
            int yes = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
            auto c = std::make_unique<Connection>();
            c->fd = fd;
            c->serial = ++serials;
            c->deadline = now() + idleTime;
            watch(*c, EPOLLIN);
            connections[fd] = std::move(c);
        }
    }

    void sweep() {
        Instant at = now();
        for (auto& [fd, c] : connections)
            if (c->phase != Phase::working && c->phase != Phase::closed && at >= c->deadline)
                finish(*c);
        if (acceptPaused && listener >= 0) {
            acceptPaused = false;
            control(EPOLL_CTL_ADD, listener, EPOLLIN);
        }
    }

    void onEvent(Connection& c) {
        if (c.phase == Phase::writing)
            writeOut(c);
        else if (c.phase == Phase::head || c.phase == Phase::body || c.phase == Phase::lingering)
            readIn(c);
    }

    void readIn(Connection& c) {
        char buffer[readSize];
        for (int reads = 0; reads < readsPerTurn &&
                            (c.phase == Phase::head || c.phase == Phase::body || c.phase == Phase::lingering);
             ++reads) {
            ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
            if (n > 0) {
                if (c.phase != Phase::lingering) {
                    c.in.append(buffer, static_cast<std::size_t>(n));
                    advance(c);
                }
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0 && errno == EAGAIN) {
                return;
            } else {
                finish(c); // the client closed its side or the connection failed
                return;
            }
        }
    }

    // Moves the connection on with the input it has.
    void advance(Connection& c) {
        if (c.phase == Phase::head)
            readHead(c);
        if (c.phase == Phase::body)
            readBody(c);
    }

    void readHead(Connection& c) {
        if (c.scanned == 0) {
            auto text = c.in.find_first_not_of("\r\n"); // blank lines before a request are allowed
            c.in.erase(0, text == std::string::npos ? c.in.size() : text);
        }
        if (c.in.empty())
            return;
        if (!c.headStarted) {
            c.headStarted = true;
            c.deadline = now() + headTime;
        }
        std::size_t end = std::string::npos;
        for (; c.scanned < c.in.size() && c.lines <= headLineLimit + 1; ++c.scanned) {
            if (c.in[c.scanned] != '\n')
                continue;
            ++c.lines;
            std::size_t i = c.scanned;
            if (c.in[i - 1] == '\n' || (c.in[i - 1] == '\r' && i >= 2 && c.in[i - 2] == '\n')) {
                end = ++c.scanned;
                break;
            }
        }
        // Lines counted so far: the request line, the header lines and, at the end, the blank line.
        bool over = end == std::string::npos ? c.in.size() > headLimit || c.lines > headLineLimit + 1
                                             : end > headLimit || c.lines > headLineLimit + 2;
        if (over)
            return refuse(c, 431);
        if (end == std::string::npos)
            return;
        bool readable = parseHead(std::string_view(c.in).substr(0, end), c.request);
        c.in.erase(0, end);
        c.scanned = c.lines = 0;
        c.headStarted = false;
        readable ? startBody(c) : refuse(c, 400);
    }

    // A head has been read: the request goes to the workers, or its body is read first.
    void startBody(Connection& c) {
        Framing framing = framingOf(c.request);
        if (framing.kind == Framing::bad)
            return refuse(c, 400);
        if (framing.kind == Framing::none)
            return dispatch(c);
        c.bodyLimit = service.bodyLimit(c.request);
        if (framing.kind == Framing::sized && framing.length > c.bodyLimit)
            return refuse(c, 413);
        if (headerIs(c.request, "Expect", "100-continue") && c.in.empty()) {
            // Sent without waiting: a client that has not read its earlier replies loses the connection.
            static constexpr std::string_view goOn = "HTTP/1.1 100 Continue\r\n\r\n";
            if (::send(c.fd, goOn.data(), goOn.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(goOn.size()))
                return finish(c);
        }
        c.phase = Phase::body;
        c.chunked = framing.kind == Framing::chunked;
        c.chunkStep = ChunkStep::size;
        c.remaining = framing.length;
        c.trailerLines = 0;
        c.deadline = now() + transferTime;
    }

    void readBody(Connection& c) {
        c.deadline = now() + transferTime;
        if (!c.chunked) {
            auto take = static_cast<std::size_t>(std::min<std::uint64_t>(c.remaining, c.in.size()));
            c.request.body.append(c.in, 0, take);
            c.in.erase(0, take);
            c.remaining -= take;
            if (c.remaining == 0)
                dispatch(c);
            return;
        }
        int status = readChunks(c);
        if (status == 200)
            dispatch(c);
        else if (status != 0)
            refuse(c, status);
    }

    // Decodes the chunks that have arrived: 0 while more is to come, 200 at the end of the body, or the
    // status that refuses it.
    int readChunks(Connection& c) {
        std::size_t at = 0;
        int status = 0;
        while (status == 0) {
            if (c.chunkStep == ChunkStep::data) {
                auto take = static_cast<std::size_t>(std::min<std::uint64_t>(c.remaining, c.in.size() - at));
                if (take == 0)
                    break;
                c.request.body.append(c.in, at, take);
                at += take;
                c.remaining -= take;
                if (c.remaining == 0)
                    c.chunkStep = ChunkStep::dataEnd;
                continue;
            }
            auto lineEnd = c.in.find('\n', at);
            if (lineEnd == std::string::npos) {
                if (c.in.size() - at > chunkLineLimit)
                    status = 400;
                break;
            }
            std::string_view line(c.in.data() + at, lineEnd - at);
            at = lineEnd + 1;
            if (!line.empty() && line.back() == '\r')
                line.remove_suffix(1);
            if (line.size() > chunkLineLimit)
                status = 400;
            else if (c.chunkStep == ChunkStep::dataEnd)
                line.empty() ? void(c.chunkStep = ChunkStep::size) : void(status = 400);
            else if (c.chunkStep == ChunkStep::trailer)
                status = line.empty() ? 200 : ++c.trailerLines > headLineLimit ? 431 : 0;
            else
                status = startChunk(c, trimmed(line.substr(0, line.find(';'))));
        }
        c.in.erase(0, at);
        return status;
    }

    // Reads a chunk's size line; a status as readChunks.
    int startChunk(Connection& c, std::string_view hex) {
        if (hex.empty() || hex.size() > 16)
            return 400;
        std::uint64_t size = 0;
        for (char digit : hex) {
            int value =
                std::isxdigit(static_cast<unsigned char>(digit))
                    ? (std::isdigit(static_cast<unsigned char>(digit)) ? digit - '0'
                                                                       : std::tolower(digit) - 'a' + 10)
                    : -1;
            if (value < 0)
                return 400;
            size = size * 16 + static_cast<std::uint64_t>(value);
        }
        if (size > c.bodyLimit - std::min(c.bodyLimit, c.request.body.size()))
            return 413;
        c.remaining = size;
        c.chunkStep = size == 0 ? ChunkStep::trailer : ChunkStep::data;
        return 0;
    }

    // A complete request goes to the workers; the socket is theirs until they are done.
    void dispatch(Connection& c) {
        c.phase = Phase::working;
        watch(c, 0);
        {
            std::lock_guard lock(jobMutex);
            jobs.push_back(Job{c.fd, c.serial, std::move(c.request)});
        }
        sem_post(&jobReady);
        c.request = {};
    }

    // Answers at once without a worker, and closes after the reply.
    void refuse(Connection& c, int status) {
        Reply reply = service.refusal(c.request, status);
        logRequest(c.request.method.empty() ? "-" : c.request.method,
                   c.request.path.empty() ? "-" : c.request.path, reply.status, 0);
        c.request = {};
        c.in.clear();
        std::string head = replyHead(reply, true);
        startWriting(c, std::move(head), bodyOf(std::move(reply)), true, true);
    }

    // The reply's body, shared as it is when it is a kept text.
    static std::shared_ptr<const std::string> bodyOf(Reply&& reply) {
        if (reply.keptBody)
            return std::move(reply.keptBody);
        return std::make_shared<const std::string>(std::move(reply.body));
    }

    void startWriting(Connection& c, std::string head, std::shared_ptr<const std::string> body, bool close,
                      bool linger = false, std::size_t written = 0) {
        c.phase = Phase::writing;
        c.outHead = std::move(head);
        c.outBody = std::move(body);
        c.written = written;
        c.closeAfter = close;
        c.linger = linger;
        c.deadline = now() + transferTime;
        watch(c, EPOLLOUT);
        writeOut(c);
    }

    void writeOut(Connection& c) {
        while (c.written < c.outHead.size() + c.outBody->size()) {
            std::string_view head(c.outHead), body(*c.outBody);
            std::size_t intoHead = std::min(c.written, head.size());
            head.remove_prefix(intoHead);
            body.remove_prefix(c.written - intoHead);
            iovec parts[2] = {{const_cast<char*>(head.data()), head.size()},
                              {const_cast<char*>(body.data()), body.size()}};
            msghdr message{};
            message.msg_iov = parts;
            message.msg_iovlen = 2;
            ssize_t n = ::sendmsg(c.fd, &message, MSG_NOSIGNAL);
            if (n > 0) {
                c.written += static_cast<std::size_t>(n);
                c.deadline = now() + transferTime;
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0 && errno == EAGAIN) {
                return;
            } else {
                return finish(c);
            }
        }
        c.outHead = {};
        c.outBody.reset();
        if (c.linger) {
            // The client may still be sending what was refused: read it away for a while, so that
            // closing does not reset the connection before the client has read the reply.
            ::shutdown(c.fd, SHUT_WR);
            c.phase = Phase::lingering;
            c.deadline = now() + lingerTime;
            watch(c, EPOLLIN);
            return;
        }
        if (c.closeAfter || stopping)
            return finish(c);
        awaitRequest(c);
    }

    void awaitRequest(Connection& c) {
        c.phase = Phase::head;
        c.deadline = now() + idleTime;
        watch(c, EPOLLIN);
        if (!c.in.empty())
            advance(c); // a request that was sent before the reply
    }

    void takeDone() {
        std::uint64_t count;
        (void)!::read(wake, &count, sizeof count);
        std::vector<Done> taken;
        {
            std::lock_guard lock(doneMutex);
            taken.swap(done);
        }
        for (Done& d : taken) {
            auto found = connections.find(d.fd);
            if (found == connections.end() || found->second->serial != d.serial)
                continue;
            Connection& c = *found->second;
            if (d.streamed)
                d.close || stopping ? finish(c) : awaitRequest(c);
            else
                startWriting(c, std::move(d.head), std::move(d.body), d.close, false, d.sent);
        }
    }

    void work() {
        while (true) {
            while (sem_wait(&jobReady) != 0) // EINTR
                ;
            Job job;
            {
                std::lock_guard lock(jobMutex);
                if (jobs.empty())
                    return;
                job = std::move(jobs.front());
                jobs.pop_front();
            }
            Instant start = now();
            Done answered = answer(job);
            int status = answered.status;
            {
                std::lock_guard lock(doneMutex);
                done.push_back(std::move(answered));
            }
            std::uint64_t one = 1;
            (void)!::write(wake, &one, sizeof one);
            // Logged once the reply is the event thread's: a slow log never holds it back.
            auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(now() - start);
            logRequest(job.request.method, job.request.path, status,
                       static_cast<double>(elapsed.count()) / 1000.0);
        }
    }

    Done answer(Job& job) {
        Done d{job.fd, job.serial};
        Reply reply;
        try {
            reply = service.answer(job.request, job.fd);
        } catch (const std::exception&) {
            reply = service.refusal(job.request, 500);
        }
        d.close = wantsClose(job.request) || stopping;
        d.status = reply.status;
        if (reply.stream) {
            d.streamed = true;
            d.close = !stream(job.fd, reply, d.close) || d.close;
        } else {
            d.head = replyHead(reply, d.close);
            d.body = bodyOf(std::move(reply));
            d.sent = sendNow(job.fd, d.head, *d.body);
        }
        return d;
    }

    // What the socket takes of the reply at once: the worker sends it, so that the event thread only
    // writes what is left of a reply larger than the socket's buffer.
    static std::size_t sendNow(int fd, std::string_view head, std::string_view body) {
        std::size_t sent = 0, total = head.size() + body.size();
        while (sent < total) {
            std::size_t intoHead = std::min(sent, head.size());
            iovec parts[2] = {
                {const_cast<char*>(head.data() + intoHead), head.size() - intoHead},
                {const_cast<char*>(body.data() + (sent - intoHead)), body.size() - (sent - intoHead)}};
            msghdr message{};
            message.msg_iov = parts;
            message.msg_iovlen = 2;
            ssize_t n = ::sendmsg(fd, &message, MSG_NOSIGNAL);
            if (n > 0)
                sent += static_cast<std::size_t>(n);
            else if (!(n < 0 && errno == EINTR))
                break; // full, or failed: the event thread waits or finds the failure
        }
        return sent;
    }

    // Writes a streamed reply as its provider gives it; false when it did not end whole.
    static bool stream(int fd, const Reply& reply, bool close) {
        bool ok = writeAll(fd, {replyHead(reply, close)}), ended = false;
        httplib::DataSink sink;
        sink.write = [&](const char* data, std::size_t size) {
            if (ok && size > 0)
                ok = writeAll(fd, {fmt::format("{:x}\r\n", size), std::string_view(data, size), "\r\n"});
            return ok;
        };
        sink.done = [&] {
            if (ok && !ended)
                ok = writeAll(fd, {"0\r\n\r\n"});
            ended = true;
        };
        sink.is_writable = [&] { return ok; };
        bool provided = ok && reply.stream(sink);
        return ok && provided && ended;
    }
};

HttpFront::HttpFront(Service service, int workers)
    : impl_(std::make_unique<Impl>(std::move(service), workers)) {}

HttpFront::~HttpFront() = default;

int HttpFront::listen(const std::string& host, int port) {
    return impl_->listen(host, port);
}

void HttpFront::serve() {
    impl_->serve();
}

void HttpFront::stop() {
    impl_->stop();
}

} // namespace vesk::server
