#include "platform/Http.h"

#include "platform/ASCII.h"
#include "platform/Cancelled.h"
#include "platform/HttpTransfer.h"
#include "platform/IOVecs.h"
#include "platform/URL.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <malloc.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace vesk {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int maxRedirects = 10;
constexpr std::size_t maxHeadBytes = 256 * 1024; // status line, headers or trailers of one reply
constexpr std::size_t maxChunkLineBytes = 4096;

HttpError transferError(const std::string& host, std::string_view reason) {
    return HttpError(HttpError::Kind::transfer, fmt::format("exchange with {} failed: {}", host, reason));
}

HttpError badAddress(std::string_view reason) {
    return HttpError(HttpError::Kind::badURL, fmt::format("unsupported address: {}", reason));
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

std::string_view unbracketed(std::string_view host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        return host.substr(1, host.size() - 2);
    return host;
}

bool isIPAddress(const std::string& host) {
    unsigned char address[sizeof(in6_addr)];
    return inet_pton(AF_INET, host.c_str(), address) == 1 || inet_pton(AF_INET6, host.c_str(), address) == 1;
}

// A name or an IPv4 address; libcurl refuses these characters in a host as well.
bool isValidHostName(std::string_view host) {
    return !host.empty() &&
           host.find_first_of(" \t\r\n/:#?!@{}[]\\$'\"^`*<>=;,+&()%") == std::string_view::npos;
}

// Whether `no_proxy` exempts `host`. Only exact names, "*" and domain suffixes count: a subset of what
// libcurl matches, so that a host this misses still goes to libcurl, which decides as before.
bool exemptFromProxy(const std::string& host, std::string_view noProxy) {
    noProxy = trim(noProxy);
    if (noProxy == "*")
        return true;
    const bool ip = isIPAddress(host);
    while (!noProxy.empty()) {
        const auto end = noProxy.find_first_of(", \t");
        std::string_view entry = noProxy.substr(0, end);
        noProxy = end == std::string_view::npos ? std::string_view() : noProxy.substr(end + 1);
        if (entry.starts_with('.'))
            entry.remove_prefix(1);
        entry = unbracketed(entry);
        if (entry.empty())
            continue;
        if (equalsIgnoringASCIICase(host, entry))
            return true;
        if (!ip && host.size() > entry.size() && host[host.size() - entry.size() - 1] == '.' &&
            equalsIgnoringASCIICase(std::string_view(host).substr(host.size() - entry.size()), entry))
            return true;
    }
    return false;
}

std::string_view environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// libcurl's proxy variables for an http address: it honours only the lower-case `http_proxy`.
bool proxyApplies(const URL& url) {
    std::string_view proxy = environment("http_proxy");
    if (proxy.empty())
        proxy = environment("all_proxy");
    if (proxy.empty())
        proxy = environment("ALL_PROXY");
    if (proxy.empty())
        return false;
    std::string_view noProxy = environment("no_proxy");
    if (noProxy.empty())
        noProxy = environment("NO_PROXY");
    return !exemptFromProxy(std::string(unbracketed(url.host())), noProxy);
}

class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    ~Descriptor() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

// An eventfd that becomes readable when a stop is requested, polled beside the socket.
class StopSignal {
public:
    explicit StopSignal(std::stop_token stop) : stop_(std::move(stop)) {
        if (!stop_.stop_possible())
            return;
        fd_ = Descriptor(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        if (fd_.get() < 0)
            throw HttpError(HttpError::Kind::transfer, "cannot start an HTTP exchange");
        wake_.emplace(stop_, Wake{fd_.get()});
    }
    const std::stop_token& token() const { return stop_; }
    int fd() const { return fd_.get(); }

private:
    struct Wake {
        int fd;
        void operator()() const noexcept {
            const std::uint64_t one = 1;
            [[maybe_unused]] const auto written = ::write(fd, &one, sizeof one);
        }
    };
    std::stop_token stop_;
    Descriptor fd_;
    std::optional<std::stop_callback<Wake>> wake_; // destroyed before the eventfd closes
};

// "No bytes for that long", counted across the hops of a redirect chain.
struct IdleClock {
    std::chrono::milliseconds limit;
    Clock::time_point last = Clock::now();

    Clock::time_point deadline() const { return last + limit; }
    void touch() { last = Clock::now(); }
};

using AddressList = std::unique_ptr<addrinfo, decltype(&freeaddrinfo)>;

// A name lookup on a thread of its own, which the caller can leave on a stop or timeout: the thread then
// finishes alone and frees what it found.
struct Lookup {
    std::mutex mutex;
    std::condition_variable_any finished;
    bool done = false;
    int error = 0;
    int systemError = 0; // errno, for EAI_SYSTEM
    addrinfo* result = nullptr;
    ~Lookup() {
        if (result)
            freeaddrinfo(result);
    }
};

struct Reply {
    int status = 0;
    HttpHeaders headers;
};

// One connection: resolve, connect, send the request, read the reply.
class Connection {
public:
    Connection(const StopSignal& stop, IdleClock& clock, std::string host)
        : stop_(stop), clock_(clock), host_(std::move(host)), buffer_(64 * 1024) {}

    void open(const URL& url) {
        AddressList addresses = resolve(std::string(unbracketed(url.host())), url.portOrDefault());
        int lastError = ECONNREFUSED;
        for (const addrinfo* a = addresses.get(); a; a = a->ai_next) {
            Descriptor socket(
                ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol));
            if (socket.get() < 0) {
                lastError = errno;
                continue;
            }
            if (::connect(socket.get(), a->ai_addr, a->ai_addrlen) < 0) {
                if (errno != EINPROGRESS) {
                    lastError = errno;
                    continue;
                }
                wait(socket.get(), POLLOUT);
                int error = 0;
                socklen_t length = sizeof error;
                if (::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &length) < 0)
                    error = errno;
                if (error != 0) {
                    lastError = error;
                    continue;
                }
            }
            const int on = 1;
            ::setsockopt(socket.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            socket_ = std::move(socket);
            return;
        }
        throw unreachable(std::strerror(lastError));
    }

    // A reply that comes while the body is still going out (a server refusing it early) ends the sending,
    // as it does a server that closed with the reply already sent.
    void send(std::string_view head, std::string_view body) {
        iovec parts[2] = {{const_cast<char*>(head.data()), head.size()},
                          {const_cast<char*>(body.data()), body.size()}};
        iovec* next = parts;
        std::size_t count = body.empty() ? 1 : 2;
        while (count > 0) {
            msghdr message{};
            message.msg_iov = next;
            message.msg_iovlen = count;
            const ssize_t sent = ::sendmsg(socket_.get(), &message, MSG_NOSIGNAL);
            if (sent < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK) {
                    if ((wait(socket_.get(), POLLOUT | POLLIN) & POLLIN) != 0)
                        return;
                } else if ((errno == EPIPE || errno == ECONNRESET) && replyWaiting()) {
                    return;
                } else if (errno != EINTR) {
                    throw transferError(host_, std::strerror(errno));
                }
                continue;
            }
            clock_.touch();
            skipWritten(next, count, static_cast<std::size_t>(sent));
        }
    }

    Reply readHead() {
        std::size_t budget = maxHeadBytes;
        Reply reply;
        const std::string_view statusLine = readLine(budget);
        // "HTTP/1.1 200 OK"
        const auto space = statusLine.find(' ');
        const std::string_view code =
            space == std::string_view::npos ? std::string_view() : statusLine.substr(space + 1, 3);
        if (!statusLine.starts_with("HTTP/") || code.size() != 3 ||
            !std::all_of(code.begin(), code.end(), isASCIIDigit) ||
            (statusLine.size() > space + 4 && statusLine[space + 4] != ' '))
            throw transferError(host_, "malformed reply");
        reply.status = (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
        for (;;) {
            const std::string_view line = readLine(budget);
            if (line.empty())
                break;
            addHeaderLine(reply.headers, line);
        }
        return reply;
    }

    // The body as its head frames it, handed over as it arrives.
    void readBody(const HttpHead& head, HttpTransfer& t) {
        const auto encoding = head.header("Transfer-Encoding");
        if (encoding) {
            const std::string_view codings(*encoding);
            const auto comma = codings.rfind(',');
            const std::string_view last =
                trim(comma == std::string_view::npos ? codings : codings.substr(comma + 1));
            if (equalsIgnoringASCIICase(last, "chunked"))
                readChunked(t);
            else
                readUntilClosed(t);
            return;
        }
        if (const auto length = contentLength(head)) {
            readExactly(*length, t);
            return;
        }
        readUntilClosed(t);
    }

    std::optional<std::uint64_t> contentLength(const HttpHead& head) const {
        std::optional<std::uint64_t> length;
        for (const auto& [name, value] : head.headers) {
            if (!equalsIgnoringASCIICase(name, "Content-Length"))
                continue;
            std::uint64_t parsed = 0;
            if (value.empty() || value.size() > 18 || !std::all_of(value.begin(), value.end(), isASCIIDigit))
                throw transferError(host_, "malformed reply");
            for (char c : value)
                parsed = parsed * 10 + static_cast<std::uint64_t>(c - '0');
            if (length && *length != parsed)
                throw transferError(host_, "malformed reply");
            length = parsed;
        }
        return length;
    }

private:
    static bool isASCIIDigit(char c) { return c >= '0' && c <= '9'; }

    HttpError unreachable(std::string_view reason) const {
        return HttpError(HttpError::Kind::connect, fmt::format("cannot reach {}: {}", host_, reason));
    }
    HttpError timedOut() const {
        return HttpError(HttpError::Kind::timedOut, fmt::format("{} did not answer in time", host_));
    }

    // Until `fd` is ready for `events`; throws on a stop request or when idle for too long.
    short wait(int fd, short events) {
        for (;;) {
            throwIfCancelled(stop_.token());
            const auto now = Clock::now();
            if (now >= clock_.deadline())
                throw timedOut();
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(clock_.deadline() - now).count() + 1;
            pollfd fds[2] = {{fd, events, 0}, {stop_.fd(), POLLIN, 0}};
            const int ready =
                ::poll(fds, stop_.fd() >= 0 ? 2 : 1, static_cast<int>(std::min<long long>(left, INT_MAX)));
            if (ready < 0 && errno != EINTR)
                throw transferError(host_, std::strerror(errno));
            if (ready > 0 && fds[1].revents != 0) {
                throwIfCancelled(stop_.token());
            }
            if (ready > 0 && fds[0].revents != 0)
                return fds[0].revents;
        }
    }

    AddressList resolve(const std::string& host, int port) {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_NUMERICSERV | AI_NUMERICHOST;
        const std::string service = std::to_string(port);
        addrinfo* found = nullptr;
        const int numeric = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
        if (numeric == 0)
            return AddressList(found, freeaddrinfo);
        if (numeric != EAI_NONAME)
            throw unreachable(gai_strerror(numeric));

        auto lookup = std::make_shared<Lookup>();
        try {
            std::thread([lookup, host, service] {
                addrinfo hints{};
                hints.ai_family = AF_UNSPEC;
                hints.ai_socktype = SOCK_STREAM;
                hints.ai_flags = AI_NUMERICSERV;
                addrinfo* result = nullptr;
                const int error = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &result);
                const int systemError = errno;
                const std::lock_guard lock(lookup->mutex);
                lookup->error = error;
                lookup->systemError = systemError;
                lookup->result = result;
                lookup->done = true;
                lookup->finished.notify_all();
            }).detach();
        } catch (const std::system_error& e) {
            throw unreachable(e.what());
        }
        std::unique_lock lock(lookup->mutex);
        if (!lookup->finished.wait_until(lock, stop_.token(), clock_.deadline(),
                                         [&] { return lookup->done; })) {
            throwIfCancelled(stop_.token());
            throw timedOut();
        }
        if (lookup->error != 0)
            throw unreachable(lookup->error == EAI_SYSTEM ? std::strerror(lookup->systemError)
                                                          : gai_strerror(lookup->error));
        return AddressList(std::exchange(lookup->result, nullptr), freeaddrinfo);
    }

    bool replyWaiting() const {
        char byte;
        return ::recv(socket_.get(), &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
    }

    std::size_t buffered() const { return end_ - begin_; }

    // More bytes into the buffer; false at the end of the stream.
    bool fill() {
        if (begin_ == end_) {
            begin_ = end_ = 0;
        } else if (end_ == buffer_.size()) {
            if (begin_ > 0) {
                std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
                end_ -= begin_;
                begin_ = 0;
            } else {
                buffer_.resize(buffer_.size() * 2);
            }
        }
        for (;;) {
            const ssize_t got = ::recv(socket_.get(), buffer_.data() + end_, buffer_.size() - end_, 0);
            if (got > 0) {
                clock_.touch();
                receivedAny_ = true;
                end_ += static_cast<std::size_t>(got);
                return true;
            }
            if (got == 0)
                return false;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                wait(socket_.get(), POLLIN);
            else if (errno != EINTR)
                throw transferError(host_, std::strerror(errno));
        }
    }

    HttpError cutShort() const {
        return transferError(host_, receivedAny_ ? "reply cut short" : "empty reply");
    }

    // A line without its "\n" or "\r\n", valid until the next read; `budget` bounds the bytes taken.
    std::string_view readLine(std::size_t& budget, std::string_view overBudget = "reply head too large") {
        std::size_t scanned = 0;
        for (;;) {
            const char* start = buffer_.data() + begin_;
            if (const void* found = std::memchr(start + scanned, '\n', buffered() - scanned)) {
                const auto length = static_cast<std::size_t>(static_cast<const char*>(found) - start);
                if (length + 1 > budget)
                    throw transferError(host_, overBudget);
                budget -= length + 1;
                begin_ += length + 1;
                std::string_view line(start, length);
                if (line.ends_with('\r'))
                    line.remove_suffix(1);
                return line;
            }
            scanned = buffered();
            if (scanned >= budget)
                throw transferError(host_, overBudget);
            if (!fill())
                throw cutShort();
        }
    }

    void take(std::size_t count, HttpTransfer& t) {
        t.deliverBody(std::string_view(buffer_.data() + begin_, count));
        begin_ += count;
    }

    void readExactly(std::uint64_t length, HttpTransfer& t) {
        while (length > 0) {
            if (buffered() == 0 && !fill())
                throw cutShort();
            const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(buffered(), length));
            take(count, t);
            length -= count;
        }
    }

    void readUntilClosed(HttpTransfer& t) {
        for (;;) {
            if (buffered() > 0)
                take(buffered(), t);
            if (!fill())
                return;
        }
    }

    void readChunked(HttpTransfer& t) {
        for (;;) {
            std::size_t budget = maxChunkLineBytes;
            std::string_view line = readLine(budget, "malformed chunk");
            line = line.substr(0, line.find(';'));
            line = trim(line);
            if (line.empty() || line.size() > 15)
                throw transferError(host_, "malformed chunk");
            std::uint64_t size = 0;
            for (char c : line) {
                const int digit = c >= '0' && c <= '9'   ? c - '0'
                                  : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                  : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                         : -1;
                if (digit < 0)
                    throw transferError(host_, "malformed chunk");
                size = size * 16 + static_cast<std::uint64_t>(digit);
            }
            if (size == 0)
                break;
            readExactly(size, t);
            budget = 2;
            if (!readLine(budget, "malformed chunk").empty())
                throw transferError(host_, "malformed chunk");
        }
        std::size_t budget = maxHeadBytes; // trailers, not kept
        while (!readLine(budget).empty()) {
        }
    }

    const StopSignal& stop_;
    IdleClock& clock_;
    std::string host_;
    Descriptor socket_;
    std::vector<char> buffer_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    bool receivedAny_ = false;
};

bool isRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string requestHead(const std::string& method, const URL& url, const HttpHeaders& headers,
                        const std::string* body) {
    std::string head = fmt::format("{} {} HTTP/1.1\r\nHost: {}\r\n", method, url.target(), url.authority());
    for (const auto& [name, value] : headers) {
        // A line break would let a value smuggle in headers or a second request.
        if (name.find_first_of("\r\n") != std::string::npos ||
            value.find_first_of("\r\n") != std::string::npos)
            throw transferError(url.host(), "a header holds a line break");
        head += value.empty() ? fmt::format("{}:\r\n", name) : fmt::format("{}: {}\r\n", name, value);
    }
    if (body)
        head += fmt::format("Content-Length: {}\r\n", body->size());
    head += "Connection: close\r\n\r\n";
    return head;
}

// Plain http with our own client; whatever it does not do (https, user info, proxies) goes to libcurl,
// also midway through a redirect chain.
void run(const HttpRequest& request, std::stop_token stop, HttpTransfer& t) {
    throwIfCancelled(stop);
    std::optional<URL> url = URL::parse(request.url);
    if (!url)
        throw badAddress("not a valid address");

    std::string method = request.method;
    HttpHeaders headers = request.headers;
    static const std::string noBody;
    const std::string* body = request.body ? &*request.body : method == "POST" ? &noBody : nullptr;
    IdleClock clock{std::max(request.idleTimeout, std::chrono::milliseconds(1))};
    std::optional<StopSignal> signal;

    for (int redirects = 0;; ++redirects) {
        if (url->scheme() != "http" && url->scheme() != "https")
            throw badAddress("only http and https are supported");
        const std::string_view host = unbracketed(url->host());
        const bool bracketed = host.size() != url->host().size();
        if (!bracketed && !isValidHostName(host))
            throw badAddress("not a valid host");
        // An IPv6 address with a zone, among others, is left to libcurl.
        if (url->scheme() == "https" || !url->userInfo().empty() ||
            (bracketed && !isIPAddress(std::string(host))) || proxyApplies(*url)) {
            if (redirects == 0) {
                runOverCurl(request, stop, t, maxRedirects);
                return;
            }
            HttpRequest rest = request;
            rest.url = url->text();
            rest.method = method;
            rest.headers = headers;
            rest.body = body ? std::optional<std::string>(*body) : std::nullopt;
            runOverCurl(rest, stop, t, maxRedirects - redirects);
            return;
        }
        if (!signal)
            signal.emplace(stop);

        Connection connection(*signal, clock, url->host());
        connection.open(*url);
        connection.send(requestHead(method, *url, headers, body), body ? std::string_view(*body) : "");
        Reply reply = connection.readHead();
        while (reply.status >= 100 && reply.status < 200)
            reply = connection.readHead();

        t.head.status = reply.status;
        t.head.headers = std::move(reply.headers);
        t.head.url = url->text();
        const auto location = t.head.header("Location");
        if (request.followRedirects && isRedirect(reply.status) && location) {
            if (redirects == maxRedirects)
                throw transferError(url->host(), "too many redirects");
            std::optional<URL> next = url->resolve(*location);
            if (!next)
                throw badAddress("not a valid address");
            next->setFragment(std::nullopt);
            // As libcurl does: 303 turns any request but HEAD into a GET, 301 and 302 a POST.
            if ((reply.status == 303 && method != "HEAD") ||
                ((reply.status == 301 || reply.status == 302) && method == "POST")) {
                method = "GET";
                body = nullptr;
            }
            // Credentials stay with the origin they were given for.
            if (!url->sameOrigin(*next))
                std::erase_if(headers, [](const auto& header) {
                    return equalsIgnoringASCIICase(header.first, "Authorization") ||
                           equalsIgnoringASCIICase(header.first, "Cookie");
                });
            url = std::move(next);
            continue;
        }

        const bool bodyless = method == "HEAD" || reply.status == 204 || reply.status == 304;
        if (!bodyless) {
            if (const auto length = connection.contentLength(t.head);
                length && *length > request.maxBodyBytes)
                throw tooLargeError(request.url);
        }
        t.deliverHead();
        if (!bodyless)
            connection.readBody(t.head, t);
        return;
    }
}

} // namespace

void addHeaderLine(HttpHeaders& headers, std::string_view line) {
    if (line.empty())
        return;
    if (line.front() == ' ' || line.front() == '\t') {
        if (!headers.empty()) {
            headers.back().second += ' ';
            headers.back().second += trim(line);
        }
        return;
    }
    const auto colon = line.find(':');
    if (colon != std::string_view::npos)
        headers.emplace_back(std::string(trim(line.substr(0, colon))),
                             std::string(trim(line.substr(colon + 1))));
}

std::string hostOf(const std::string& url) {
    const std::optional<URL> parsed = URL::parse(url);
    return parsed ? parsed->host() : "the server";
}

HttpError tooLargeError(const std::string& url) {
    return HttpError(HttpError::Kind::tooLarge,
                     fmt::format("{} sent a reply too large to read.", hostOf(url)));
}

void HttpTransfer::deliverBody(std::string_view chunk) {
    received += chunk.size();
    if (received > request->maxBodyBytes)
        throw tooLargeError(request->url);
    if (onBody)
        onBody(chunk);
}

std::optional<std::string> HttpHead::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (equalsIgnoringASCIICase(key, name))
            return value;
    }
    return std::nullopt;
}

HttpResponse httpFetch(const HttpRequest& request, std::stop_token stop) {
    HttpResponse response;
    // Kept in pieces and joined once whole, so that a body refused on the way never held twice its size
    // while a string grew.
    std::vector<std::string> pieces;
    std::string piece;
    HttpTransfer t;
    t.request = &request;
    t.onBody = [&](std::string_view chunk) {
        piece.append(chunk);
        if (piece.size() >= 256 * 1024)
            pieces.push_back(std::exchange(piece, {}));
    };
    try {
        run(request, stop, t);
    } catch (const HttpError& error) {
        if (error.kind() == HttpError::Kind::tooLarge) {
            // Give what the refused body took back to the system, not just to the allocator.
            pieces = {};
            piece = {};
            malloc_trim(0);
        }
        throw;
    }
    std::size_t size = piece.size();
    for (const auto& each : pieces)
        size += each.size();
    response.body.reserve(size);
    for (auto& each : pieces)
        response.body += std::exchange(each, {});
    response.body += piece;
    static_cast<HttpHead&>(response) = std::move(t.head);
    return response;
}

HttpHead httpFetchLines(const HttpRequest& request, std::stop_token stop,
                        const std::function<void(const HttpHead&)>& onHead,
                        const std::function<void(std::string_view line)>& onLine) {
    std::string pending;
    HttpTransfer t;
    t.request = &request;
    t.onHead = onHead;
    t.onBody = [&](std::string_view chunk) {
        pending.append(chunk);
        size_t start = 0;
        for (size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
            if (end - start > request.maxLineBytes)
                throw tooLargeError(request.url);
            std::string_view line(pending.data() + start, end - start);
            if (line.ends_with('\r'))
                line.remove_suffix(1);
            if (onLine)
                onLine(line);
        }
        pending.erase(0, start);
        if (pending.size() > request.maxLineBytes)
            throw tooLargeError(request.url);
    };
    run(request, stop, t);
    if (!pending.empty() && onLine) {
        std::string_view line(pending);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        onLine(line);
    }
    return std::move(t.head);
}

} // namespace vesk
