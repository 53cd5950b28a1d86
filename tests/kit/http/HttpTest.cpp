#include "platform/Http.h"
#include "platform/Cancelled.h"
#include "support/ScriptedServer.h"
#include "support/TLSFront.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <stop_token>
#include <thread>

using namespace vesk;
using test::Reply;
using test::ScopedEnv;
using test::ScriptedServer;
using test::TLSFront;
using namespace std::chrono_literals;

namespace {

HttpRequest requestFor(std::string url, std::string method = "GET") {
    HttpRequest request;
    request.method = std::move(method);
    request.url = std::move(url);
    return request;
}

// A port bound but not listening: a connection to it is refused at once.
class RefusingPort {
public:
    RefusingPort() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~RefusingPort() { ::close(fd_); }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// Answers every connection with fixed bytes, written in pieces with a pause between them so that they
// arrive in separate reads, then closes it (or, with `holdOpen`, keeps it open unread until the server
// ends): replies the scripted server does not write. With `interim`, that is sent as soon as the request's
// head is in, and the server then lets the client's sending fill its small receive buffer for a moment;
// with `readsBody` the body its Content-Length announces is read before the pieces go out.
struct RawScript {
    std::vector<std::string> pieces;
    bool holdOpen = false;
    std::string interim = {};
    bool readsBody = false;
    bool unread = false; // the pieces go out as soon as the connection is taken, nothing read
};

class RawServer {
public:
    explicit RawServer(std::vector<std::string> pieces, bool holdOpen = false)
        : RawServer(RawScript{std::move(pieces), holdOpen}) {}
    explicit RawServer(RawScript script) : script_(std::move(script)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int receiveBuffer = 64 * 1024; // taken over by the accepted connections
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(fd_, 4);
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~RawServer() {
        ::shutdown(fd_, SHUT_RDWR); // ends the accept
        thread_.join();
        ::close(fd_);
        for (int client : held_)
            ::close(client);
    }
    // Whether there are connections held open and their client closed each.
    bool heldClosedByClient() {
        const std::lock_guard lock(heldMutex_);
        return !held_.empty() && std::all_of(held_.begin(), held_.end(), [](int client) {
            char byte = 0;
            return ::recv(client, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
        });
    }
    std::string url(std::string_view path = "/", std::string_view scheme = "http") const {
        return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_) + std::string(path);
    }
    std::size_t bodyBytesRead() const { return bodyBytesRead_; }
    // Connections whose client has sent something.
    int connectionsHeard() const { return heard_; }

private:
    void serve() {
        for (int client; (client = ::accept(fd_, nullptr, nullptr)) >= 0;) {
            std::string request;
            char buffer[65536];
            while (!script_.unread && request.find("\r\n\r\n") == std::string::npos) {
                const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
                if (got <= 0)
                    break;
                if (request.empty())
                    ++heard_;
                request.append(buffer, static_cast<std::size_t>(got));
            }
            if (!script_.interim.empty()) {
                ::send(client, script_.interim.data(), script_.interim.size(), MSG_NOSIGNAL);
                std::this_thread::sleep_for(200ms);
            }
            if (script_.readsBody)
                readBody(client, request);
            for (const auto& piece : script_.pieces) {
                ::send(client, piece.data(), piece.size(), MSG_NOSIGNAL);
                std::this_thread::sleep_for(20ms);
            }
            if (script_.holdOpen) {
                const std::lock_guard lock(heldMutex_);
                held_.push_back(client);
            } else {
                ::close(client);
            }
        }
    }

    void readBody(int client, const std::string& request) {
        const auto end = request.find("\r\n\r\n");
        const auto field = request.find("Content-Length: ");
        if (end == std::string::npos || field == std::string::npos)
            return;
        std::size_t left = std::stoull(request.substr(field + 16));
        std::size_t got = std::min(left, request.size() - end - 4);
        bodyBytesRead_ = got;
        left -= got;
        char buffer[65536];
        while (left > 0) {
            const ssize_t n = ::recv(client, buffer, std::min(left, sizeof buffer), 0);
            if (n <= 0)
                return;
            left -= static_cast<std::size_t>(n);
            bodyBytesRead_ += static_cast<std::size_t>(n);
        }
    }

    RawScript script_;
    std::mutex heldMutex_;
    std::vector<int> held_;
    std::atomic<std::size_t> bodyBytesRead_ = 0;
    std::atomic<int> heard_ = 0;
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
};

HttpError::Kind fetchFailure(const HttpRequest& request) {
    try {
        httpFetch(request);
    } catch (const HttpError& e) {
        return e.kind();
    }
    ADD_FAILURE() << "the fetch did not fail";
    return HttpError::Kind::transfer;
}

std::string failureText(const HttpRequest& request) {
    try {
        httpFetch(request);
    } catch (const HttpError& e) {
        return e.what();
    }
    return "no failure";
}

} // namespace

TEST(Http, SendsMethodHeadersAndBodyAsGiven) {
    struct Case {
        std::string method;
        std::optional<std::string> body;
        HttpHeaders headers;
    };
    // Larger than a socket takes at once: sent in several writes.
    std::string large(8 << 20, '\0');
    for (std::size_t i = 0; i < large.size(); ++i)
        large[i] = static_cast<char>('a' + i % 23);
    const std::vector<Case> cases = {
        {"GET", std::nullopt, {}},
        {"GET", std::nullopt, {{"Authorization", "Bearer t"}}},
        {"POST", R"({"a":1})", {{"Content-Type", "application/json"}}},
        {"POST", std::nullopt, {}},
        {"PUT", R"({"b":2})", {{"Content-Type", "application/json"}}},
        {"PATCH", "x", {}},
        {"DELETE", std::nullopt, {}},
        {"GET", std::nullopt, {{"X-Empty", ""}, {"X-After", "1"}}},
        {"PUT", large, {}},
    };
    ScriptedServer server;
    server.route("*", "/thing", Reply::json("{}"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.body.value_or("(no body)").substr(0, 20));
        HttpRequest request = requestFor(server.url("/thing"), c.method);
        request.body = c.body;
        request.headers = c.headers;
        const HttpResponse response = httpFetch(request);
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.body, "{}");
        const auto seen = server.lastRequest();
        EXPECT_EQ(seen.method, c.method);
        EXPECT_TRUE(seen.body == c.body.value_or("")) << seen.body.size() << " bytes arrived";
        for (const auto& [name, value] : c.headers)
            EXPECT_EQ(seen.header(name), value);
        // curl's own additions that would change what the peer sees.
        if (c.headers.empty()) {
            EXPECT_FALSE(seen.header("Content-Type"));
        }
        EXPECT_FALSE(seen.header("Expect"));
        EXPECT_FALSE(seen.header("User-Agent"));
        if (c.method == "POST" && !c.body) {
            EXPECT_EQ(seen.header("Content-Length"), "0");
        }
    }
}

TEST(Http, AnErrorStatusIsAReplyWithItsHeadersAndBody) {
    ScriptedServer server;
    Reply reply = Reply::text("<html>boom</html>", 500, "text/html");
    reply.headers.emplace_back("X-Trace", "abc");
    server.route("GET", "/fail", reply);
    const HttpResponse response = httpFetch(requestFor(server.url("/fail")));
    EXPECT_EQ(response.status, 500);
    EXPECT_EQ(response.body, "<html>boom</html>");
    EXPECT_EQ(response.header("content-type"), "text/html");
    EXPECT_EQ(response.header("x-trace"), "abc");
    EXPECT_FALSE(response.header("X-Missing"));
}

TEST(Http, StreamsTheHeadFirstThenWholeLines) {
    ScriptedServer server;
    server.route("POST", "/events",
                 Reply::stream({"event: a\r\ndata: {\"x\"", ":1}\r\n\r\n", "data: second\n", "\n", "tail"}));
    std::vector<std::string> seen;
    const HttpHead head = httpFetchLines(
        requestFor(server.url("/events"), "POST"), {},
        [&](const HttpHead& h) {
            seen.push_back("head " + std::to_string(h.status) + " " + h.header("Content-Type").value_or("?"));
        },
        [&](std::string_view line) { seen.emplace_back(line); });
    EXPECT_EQ(head.status, 200);
    const std::vector<std::string> expected = {
        "head 200 text/event-stream", "event: a", "data: {\"x\":1}", "", "data: second", "", "tail"};
    EXPECT_EQ(seen, expected);
}

TEST(Http, HeadIsDeliveredForAnEmptyBody) {
    ScriptedServer server;
    server.route("DELETE", "/gone", Reply::noContent());
    int heads = 0;
    int lines = 0;
    const HttpHead head = httpFetchLines(
        requestFor(server.url("/gone"), "DELETE"), {}, [&](const HttpHead& h) { heads += h.status == 204; },
        [&](std::string_view) { ++lines; });
    EXPECT_EQ(head.status, 204);
    EXPECT_EQ(heads, 1);
    EXPECT_EQ(lines, 0);
}

TEST(Http, FollowsRedirectsOnlyWithinHttp) {
    ScriptedServer server;
    server.route("GET", "/old", Reply::redirect("/new"));
    server.route("GET", "/new", Reply::text("moved here"));
    server.route("GET", "/to-ftp", Reply::redirect("ftp://127.0.0.1/file"));
    server.route("GET", "/to-file", Reply::redirect("file:///etc/passwd"));

    const HttpResponse moved = httpFetch(requestFor(server.url("/old")));
    EXPECT_EQ(moved.status, 200);
    EXPECT_EQ(moved.body, "moved here");
    EXPECT_EQ(moved.url, server.url("/new"));

    EXPECT_EQ(fetchFailure(requestFor(server.url("/to-ftp"))), HttpError::Kind::badURL);
    EXPECT_EQ(fetchFailure(requestFor(server.url("/to-file"))), HttpError::Kind::badURL);
    EXPECT_EQ(fetchFailure(requestFor("file:///etc/passwd")), HttpError::Kind::badURL);
    EXPECT_EQ(fetchFailure(requestFor("ftp://127.0.0.1/x")), HttpError::Kind::badURL);
    for (const char* address :
         {"http://exa mple.org/", "http://exa%20mple.org/", "http://a,b/", "http://[::1/"})
        EXPECT_EQ(fetchFailure(requestFor(address)), HttpError::Kind::badURL) << address;

    server.route("GET", "/loop", Reply::redirect("/loop"));
    server.clearRequests();
    EXPECT_EQ(fetchFailure(requestFor(server.url("/loop"))), HttpError::Kind::transfer);
    EXPECT_EQ(server.requestCount(), 11u);
}

TEST(Http, TransferFailuresAreHttpErrorsNamingTheHostOnly) {
    RefusingPort refusing;
    HttpRequest refused = requestFor(refusing.url() + "secret/path?token=abc");
    try {
        httpFetch(refused);
        FAIL() << "no error";
    } catch (const HttpError& e) {
        EXPECT_EQ(e.kind(), HttpError::Kind::connect);
        EXPECT_NE(std::string(e.what()).find("127.0.0.1"), std::string::npos) << e.what();
        EXPECT_EQ(std::string(e.what()).find("token"), std::string::npos) << e.what();
        EXPECT_EQ(std::string(e.what()).find("secret"), std::string::npos) << e.what();
    }

    ScriptedServer server;
    server.route("GET", "/drop", Reply::dropped());
    EXPECT_EQ(fetchFailure(requestFor(server.url("/drop"))), HttpError::Kind::transfer);

    // A line break in a header would smuggle in another header: nothing is sent.
    HttpRequest injected = requestFor(server.url("/drop"));
    injected.headers = {{"Authorization", "Bearer t\r\nX-Injected: 1"}};
    server.clearRequests();
    EXPECT_EQ(fetchFailure(injected), HttpError::Kind::transfer);
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST(Http, IdleTimeoutCountsSilenceNotTotalTime) {
    ScriptedServer server;
    server.route("GET", "/silent", Reply::stalled());
    HttpRequest silent = requestFor(server.url("/silent"));
    silent.idleTimeout = 300ms;
    EXPECT_EQ(fetchFailure(silent), HttpError::Kind::timedOut);

    // Eight pauses of 150 ms outlast the 1 s idle timeout in total, but no single silence comes near it.
    server.route(
        "GET", "/slow",
        Reply::stream({"1\n", "2\n", "3\n", "4\n", "5\n", "6\n", "7\n", "8\n"}, "text/plain", 150ms));
    HttpRequest slow = requestFor(server.url("/slow"));
    slow.idleTimeout = 1000ms;
    EXPECT_EQ(httpFetch(slow).body, "1\n2\n3\n4\n5\n6\n7\n8\n");
    server.release();
}

TEST(Http, StopAbortsAWaitingRequestAtOnce) {
    ScriptedServer server;
    server.route("GET", "/stall", Reply::stalled());
    std::stop_source stop;
    auto call = std::async(std::launch::async,
                           [&] { return httpFetch(requestFor(server.url("/stall")), stop.get_token()); });
    ASSERT_TRUE(server.waitForRequests(1));
    stop.request_stop();
    // The idle timeout is 60 s: an answer well before that means the stop aborted the transfer.
    ASSERT_EQ(call.wait_for(10s), std::future_status::ready);
    EXPECT_THROW(call.get(), Cancelled);
}

TEST(Http, StopDuringAStreamAndBeforeTheStart) {
    ScriptedServer server;
    Reply open = Reply::stream({"data: one\n"});
    open.stallAfterBody = true;
    server.route("GET", "/open", open);
    std::stop_source stop;
    std::vector<std::string> lines;
    EXPECT_THROW(httpFetchLines(requestFor(server.url("/open")), stop.get_token(), {},
                                [&](std::string_view line) {
                                    lines.emplace_back(line);
                                    stop.request_stop(); // the consumer has seen enough
                                }),
                 Cancelled);
    EXPECT_EQ(lines, std::vector<std::string>{"data: one"});

    std::stop_source already;
    already.request_stop();
    server.clearRequests();
    EXPECT_THROW(httpFetch(requestFor(server.url("/open")), already.get_token()), Cancelled);
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST(Http, ACallbackErrorAbortsTheTransferAndPropagates) {
    ScriptedServer server;
    Reply open = Reply::stream({"first\n", "second\n"});
    open.stallAfterBody = true;
    server.route("GET", "/open", open);
    struct Stop {};
    int lines = 0;
    EXPECT_THROW(httpFetchLines(requestFor(server.url("/open")), {}, {},
                                [&](std::string_view) {
                                    ++lines;
                                    throw Stop{};
                                }),
                 Stop);
    EXPECT_EQ(lines, 1);
    EXPECT_THROW(httpFetchLines(requestFor(server.url("/open")), {},
                                [](const HttpHead&) { throw std::runtime_error("no"); }, {}),
                 std::runtime_error);
}

TEST(Http, BodiesAndLinesOverTheirLimitsAreRefused) {
    ScriptedServer server;
    const std::string block(100, 'x');
    struct Case {
        std::string name;
        Reply reply;
        bool lines;
        bool refused;
    };
    const std::vector<Case> cases = {
        {"length at the limit", Reply::text(std::string(1000, 'a')), false, false},
        {"length over the limit", Reply::text(std::string(1001, 'a')), false, true},
        {"length announced far over", Reply::flood(block, 1 << 20, false), false, true},
        {"chunks at the limit", Reply::flood(block, 10, true), false, false},
        {"chunks over the limit", Reply::flood(block + "x", 10, true), false, true},
        {"endless chunks", Reply::flood(block, std::nullopt, true), false, true},
        {"endless until closed", Reply::flood(block, std::nullopt, false), false, true},
        {"lines at the limit", Reply::flood(block + "\n", 9, true), true, false},
        {"endless short lines", Reply::flood("data: {}\n", std::nullopt, true), true, true},
        {"a line over its limit", Reply::flood(block + "x\n", 2, true), true, true},
        {"an endless line", Reply::flood(block, std::nullopt, true), true, true},
    };
    for (const auto& c : cases) {
        server.route("GET", "/big", c.reply);
        HttpRequest request = requestFor(server.url("/big"));
        request.maxBodyBytes = 1000;
        request.maxLineBytes = 100;
        std::size_t received = 0;
        try {
            if (c.lines)
                httpFetchLines(request, {}, {}, [&](std::string_view line) { received += line.size() + 1; });
            else
                received = httpFetch(request).body.size();
            EXPECT_FALSE(c.refused) << c.name << ": " << received << " bytes taken";
        } catch (const HttpError& e) {
            EXPECT_TRUE(c.refused) << c.name << ": " << e.what();
            EXPECT_EQ(e.kind(), HttpError::Kind::tooLarge) << c.name << ": " << e.what();
            EXPECT_EQ(std::string(e.what()), "127.0.0.1 sent a reply too large to read.") << c.name;
            EXPECT_LE(received, 1000u) << c.name;
        }
    }
}

TEST(Http, ReadsRepliesHoweverTheyAreFramed) {
    struct Case {
        std::string name;
        std::vector<std::string> pieces;
        std::string body;
        std::pair<std::string, std::optional<std::string>> header;
    };
    const std::vector<Case> cases = {
        {"chunked with an extension and trailers, a chunk split across reads",
         {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nX-A: 1\r\n\r\n5;name=x\r\nhel", "lo\r\n6\r\n wor",
          "ld\r\n0\r\nX-Trailer: t\r\n\r\n"},
         "hello world",
         {"X-Trailer", std::nullopt}},
        {"informational replies before the final one",
         {"HTTP/1.1 100 Continue\r\n\r\n", "HTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n",
          "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nX-A: 1\r\n\r\nok"},
         "ok",
         {"Link", std::nullopt}},
        {"folded header lines and bare line feeds",
         {"HTTP/1.1 200 OK\nX-A: one\n  two\r\n\tthree\nContent-Length: 3\n\nabc"},
         "abc",
         {"X-A", "one two three"}},
        {"no length: the body ends with the connection",
         {"HTTP/1.0 200 OK\r\nX-A: 1\r\n\r\nfirst ", "second"},
         "first second",
         {"X-A", "1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawServer server(c.pieces);
        const HttpResponse response = httpFetch(requestFor(server.url()));
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.body, c.body);
        EXPECT_EQ(response.header(c.header.first), c.header.second);
    }
}

TEST(Http, AReplyBrokenOffOrMalformedIsATransferError) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"length not reached", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nline\nline"},
        {"cut inside a chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\na\r\nline\n"},
        {"no last chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nline\n\r\n"},
        {"a chunk size that is no number",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nline\n"},
        {"a chunk longer than announced",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nline\n\r\n"},
        {"lengths that disagree", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nline\n"},
        {"the head cut short", "HTTP/1.1 200 OK\r\nContent-"},
        // Codings never asked for: refused, never the chunk framing handed over as the body.
        {"chunked after a coding on an earlier field line",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\nX-A: 1\r\nTransfer-Encoding: chunked\r\n\r\n"
         "5\r\nline\n\r\n0\r\n\r\n"},
        {"chunked after a coding on the same line",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n5\r\nline\n\r\n0\r\n\r\n"},
        {"an unknown coding", "HTTP/1.1 200 OK\r\nTransfer-Encoding: x-own\r\n\r\nline\n"},
        {"informational replies without end", [] {
             std::string replies;
             for (int i = 0; i < 40000; ++i)
                 replies += "HTTP/1.1 100 Continue\r\n\r\n";
             return replies + "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
         }()},
        {"not HTTP", "SSH-2.0-server\r\n\r\n"},
    };
    for (const auto& [name, reply] : cases) {
        SCOPED_TRACE(name);
        RawServer server({reply});
        EXPECT_EQ(fetchFailure(requestFor(server.url())), HttpError::Kind::transfer);
        // A stream gives no line of a reply that broke off as if it had ended there.
        std::vector<std::string> lines;
        EXPECT_THROW(httpFetchLines(requestFor(server.url()), {}, {},
                                    [&](std::string_view line) { lines.emplace_back(line); }),
                     HttpError);
        EXPECT_LE(lines.size(), 1u);
    }
}

TEST(Http, RedirectsResolveRelativeAddressesAndTurnIntoGetsAsBrowsersDo) {
    struct Case {
        int status;
        std::string method;
        std::string sentMethod; // after the redirect
        bool bodyKept;
    };
    const std::vector<Case> cases = {
        {303, "POST", "GET", false}, {303, "PUT", "GET", false},  {302, "POST", "GET", false},
        {301, "POST", "GET", false}, {307, "POST", "POST", true}, {308, "PUT", "PUT", true},
    };
    ScriptedServer server;
    server.route("*", "/a/next", Reply::json("{}"));
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.method);
        server.route("*", "/a/form", Reply::redirect("../a/./next?x=1", c.status));
        server.clearRequests();
        HttpRequest request = requestFor(server.url("/a/form"), c.method);
        request.body = R"({"a":1})";
        request.headers = {{"Content-Type", "application/json"},
                           {"Content-Encoding", "identity"},
                           {"Authorization", "Bearer t"}};
        const HttpResponse response = httpFetch(request);
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.url, server.url("/a/next?x=1"));
        const auto seen = server.lastRequest();
        EXPECT_EQ(seen.target, "/a/next?x=1");
        EXPECT_EQ(seen.method, c.sentMethod);
        EXPECT_EQ(seen.body, c.bodyKept ? *request.body : "");
        EXPECT_EQ(seen.header("Content-Length").has_value(), c.bodyKept);
        // A GET without a body has nothing for a content type or coding to describe.
        EXPECT_EQ(seen.header("Content-Type").has_value(), c.bodyKept);
        EXPECT_EQ(seen.header("Content-Encoding").has_value(), c.bodyKept);
        EXPECT_EQ(seen.header("Authorization"), "Bearer t"); // same origin
    }
}

TEST(Http, NoCallerHeaderButAShortSafeListGoesOnToAnotherOrigin) {
    // One server behind a front that speaks TLS and plain http on one port: each hop changes one part of
    // the origin only.
    ScriptedServer server;
    TLSFront front(server.port());
    const ScopedEnv trust("SSL_CERT_FILE", front.trustFile());
    server.route("GET", "/landing", Reply::text("there"));
    const std::string plainPort = std::to_string(server.port());
    struct Case {
        std::string name;
        std::string from; // the first address, which redirects
        std::string to;   // where it sends the call on
    };
    const std::vector<Case> cases = {
        {"another port", server.url("/away"), front.url("/landing", "http")},
        {"another host", server.url("/away"), "http://localhost:" + plainPort + "/landing"},
        {"https to http", front.url("/away"), front.url("/landing", "http")},
        {"http to https", front.url("/away", "http"), front.url("/landing")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.route("GET", "/away", Reply::redirect(c.to, 307));
        HttpRequest request = requestFor(c.from);
        request.headers = {{"Authorization", "Bearer secret"},
                           {"x-api-key", "secret"},
                           {"Proxy-Authorization", "Basic secret"},
                           {"Cookie", "s=secret"},
                           {"X-Client", "secret"},
                           {"Accept", "text/plain"}};
        server.clearRequests();
        const HttpResponse response = httpFetch(request);
        EXPECT_EQ(response.body, "there");
        EXPECT_EQ(response.url, c.to);
        ASSERT_EQ(server.requestCount(), 2u);
        const auto first = server.requests().at(0);
        EXPECT_EQ(first.header("x-api-key"), "secret");
        const auto seen = server.lastRequest();
        EXPECT_EQ(seen.path, "/landing");
        for (const auto& [name, value] : seen.headers)
            EXPECT_EQ(value.find("secret"), std::string::npos) << name;
        EXPECT_EQ(seen.header("Accept"), "text/plain");
    }
}

TEST(Http, NamesAreLookedUp) {
    ScriptedServer server;
    server.route("GET", "/named", Reply::text("found"));
    const HttpResponse response =
        httpFetch(requestFor("http://localhost:" + std::to_string(server.port()) + "/named"));
    EXPECT_EQ(response.body, "found");
    EXPECT_EQ(server.lastRequest().header("Host"), "localhost:" + std::to_string(server.port()));
}

TEST(Http, HttpsRedirectsAndProxiesFromTheEnvironment) {
    RefusingPort refusing;
    const std::string refusingPort = refusing.url().substr(std::string("http://127.0.0.1:").size());
    ScriptedServer server;
    server.route("GET", "/plain", Reply::text("direct"));
    server.route("GET", "/secure", Reply::redirect("https://127.0.0.1:" + refusingPort + "x"));
    // Nothing listens there, so the redirected exchange fails to connect.
    EXPECT_EQ(fetchFailure(requestFor(server.url("/secure"))), HttpError::Kind::connect);

    // A proxy that refuses: an exchange that goes through it fails, one that does not reaches the server.
    struct Case {
        const char* noProxy;
        bool direct;
    };
    const std::vector<Case> cases = {
        {"", false},       {"127.0.0.1", true},    {"*", true}, {"localhost, 127.0.0.1", true},
        {".0.0.1", false}, {"example.org", false},
    };
    const char* saved[] = {"http_proxy", "no_proxy", "NO_PROXY"};
    std::vector<std::optional<std::string>> values;
    for (const char* name : saved)
        values.push_back(std::getenv(name) ? std::optional<std::string>(std::getenv(name)) : std::nullopt);
    ::unsetenv("NO_PROXY");
    ::setenv("http_proxy", ("http://127.0.0.1:" + refusingPort).c_str(), 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.noProxy);
        ::setenv("no_proxy", c.noProxy, 1);
        if (c.direct)
            EXPECT_EQ(httpFetch(requestFor(server.url("/plain"))).body, "direct");
        else
            EXPECT_EQ(fetchFailure(requestFor(server.url("/plain"))), HttpError::Kind::connect);
    }
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (values[i])
            ::setenv(saved[i], values[i]->c_str(), 1);
        else
            ::unsetenv(saved[i]);
    }
}

TEST(Http, UploadsMeetInterimAndEarlyReplies) {
    struct Case {
        std::string name;
        RawScript script;
        std::size_t bodyBytes;
        int status;
        std::string body;
    };
    const std::string stored = "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nstored";
    const std::vector<Case> cases = {
        {"100 Continue unasked, then the whole body is read",
         {{stored}, false, "HTTP/1.1 100 Continue\r\n\r\n", true},
         8 << 20,
         200,
         "stored"},
        {"several interim replies at once",
         {{stored}, false, "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 102 Processing\r\n\r\n", true},
         1 << 20,
         200,
         "stored"},
        // The server answers after the head and reads no further: the body would never get out.
        {"a refusal while the body is still going out",
         {{"HTTP/1.1 413 Payload Too Large\r\nContent-Length: 8\r\n\r\ntoo much"}, true},
         32 << 20,
         413,
         "too much"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawServer server(c.script);
        HttpRequest request = requestFor(server.url(), "PUT");
        request.body = std::string(c.bodyBytes, 'x');
        request.idleTimeout = 5s; // a stalled upload ends as a timeout, not a hang
        const HttpResponse response = httpFetch(request);
        EXPECT_EQ(response.status, c.status);
        EXPECT_EQ(response.body, c.body);
        if (c.script.readsBody) {
            EXPECT_EQ(server.bodyBytesRead(), c.bodyBytes);
        }
    }
}

TEST(Http, HeadersThatWouldBreakTheirLineAreNeverSent) {
    ScriptedServer server;
    server.route("GET", "/thing", Reply::text("sent"));
    const std::string withUser = "http://user:pw@127.0.0.1:" + std::to_string(server.port()) + "/thing";
    const std::vector<std::pair<std::string, std::string>> headers = {
        {"Authorization", "Bearer t\r\nX-Injected: 1"},
        {"Authorization", "Bearer t\nX-Injected: 1"},
        {"Authorization", "Bearer t\rX-Injected: 1"},
        {"Authorization", std::string("Bearer t\0X", 10)},
        {"X-Injected: 1\r\nX-A", "1"},
        {std::string("X-A\0B", 5), "1"},
        // Not a token: a name that would read as a header of its own, or not as a name at all.
        {"X-A: injected", "1"},
        {"X A", "1"},
        {"X-A(1)", "1"},
        {"", "1"},
        {"X-\xc3\xa9", "1"},
    };
    for (const std::string& url : {server.url("/thing"), withUser}) {
        for (const auto& header : headers) {
            SCOPED_TRACE(url + " " + testing::PrintToString(header));
            HttpRequest request = requestFor(url);
            request.headers = {{"X-Before", "1"}, header};
            server.clearRequests();
            EXPECT_EQ(fetchFailure(request), HttpError::Kind::transfer);
            EXPECT_EQ(server.requestCount(), 0u);
        }
    }
    for (const std::string method : {"GET / HTTP/1.1\r\nX-Injected: 1\r\n\r\nGET", "GET\r\n", "PO ST", "",
                                     "GET\n", "P\xc3\x96ST", "GET/"}) {
        SCOPED_TRACE(testing::PrintToString(method));
        server.clearRequests();
        EXPECT_EQ(fetchFailure(requestFor(server.url("/thing"), method)), HttpError::Kind::transfer);
        EXPECT_EQ(server.requestCount(), 0u);
    }
    // Every token character is fine, in a method as in a name.
    server.route("*", "/thing", Reply::text("sent"));
    HttpRequest tokens = requestFor(server.url("/thing"), "M!#$%&'*+-.^_`|~9");
    tokens.headers = {{"X!#$%&'*+-.^_`|~9", "1"}};
    EXPECT_EQ(httpFetch(tokens).body, "sent");
    EXPECT_EQ(server.lastRequest().method, "M!#$%&'*+-.^_`|~9");
    EXPECT_EQ(server.lastRequest().header("X!#$%&'*+-.^_`|~9"), "1");
    HttpRequest fine = requestFor(withUser);
    fine.headers = {{"X-A", "tab\tinside"}};
    EXPECT_EQ(httpFetch(fine).body, "sent");
    EXPECT_EQ(server.lastRequest().header("X-A"), "tab\tinside");
}

TEST(Http, ATimeoutOrStopDuringTheTLSHandshake) {
    // The peer takes the connection and never answers the handshake.
    RawServer silent(RawScript{{}, true});
    HttpRequest request = requestFor(silent.url("/", "https"));
    request.idleTimeout = 200ms;
    EXPECT_EQ(fetchFailure(request), HttpError::Kind::timedOut);

    request.idleTimeout = 60s;
    std::stop_source stop;
    auto call = std::async(std::launch::async, [&] { return httpFetch(request, stop.get_token()); });
    // Stopped once the client's hello is out and it waits for the server's.
    while (silent.connectionsHeard() < 2 && call.wait_for(10ms) != std::future_status::ready) {
    }
    stop.request_stop();
    // Not a timeout: the idle limit is a minute away.
    EXPECT_THROW(call.get(), Cancelled);
}

TEST(Http, BytesOutsideASCIIArePercentEncodedOnTheWire) {
    ScriptedServer server;
    server.route("GET", "/caf%c3%a9", Reply::text("found"));
    const HttpResponse response = httpFetch(requestFor(server.url("/caf\xc3\xa9?q=\xc3\xa9t\xc3\xa9")));
    EXPECT_EQ(response.body, "found");
    EXPECT_EQ(server.lastRequest().target, "/caf%c3%a9?q=%c3%a9t%c3%a9");
}

TEST(Http, InternationalHostNamesGoOutInTheirASCIIForm) {
    // The name is looked up by the proxy, which sees what libcurl sends. Names are read in the locale's
    // encoding, as in the app.
    const std::string previous = std::setlocale(LC_CTYPE, nullptr);
    ASSERT_TRUE(std::setlocale(LC_CTYPE, "C.UTF-8"));
    ScriptedServer proxy;
    std::optional<HttpResponse> response;
    {
        const test::ScopedEnv through("http_proxy", proxy.url(""));
        const test::ScopedEnv none("no_proxy", std::nullopt);
        const test::ScopedEnv noneEither("NO_PROXY", std::nullopt);
        response = httpFetch(requestFor("http://B\xc3\xbc" "cher.example/x"));
    }
    std::setlocale(LC_CTYPE, previous.c_str());
    EXPECT_EQ(response->status, 404);
    const auto seen = proxy.lastRequest();
    EXPECT_EQ(seen.target, "http://xn--bcher-kva.example/x");
    EXPECT_EQ(seen.header("Host"), "xn--bcher-kva.example");
}

TEST(Http, AHeadRequestIsNotRefusedForTheLengthItsReplyAnnounces) {
    RawServer server({"HTTP/1.1 200 OK\r\nContent-Length: 5000000\r\nX-A: 1\r\n\r\n"});
    HttpRequest request = requestFor(server.url(), "HEAD");
    request.maxBodyBytes = 1000;
    const HttpResponse response = httpFetch(request);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.header("Content-Length"), "5000000");
    EXPECT_EQ(response.body, "");
}

TEST(Http, EachFailureSaysWhatWentWrong) {
    RefusingPort refusing;
    ScriptedServer server;
    server.route("GET", "/silent", Reply::stalled());
    TLSFront front(server.port());
    TLSFront misnamed(server.port(), {"elsewhere.test"});
    TLSFront tlsOnly(server.port(), {"127.0.0.1"}, false, false);
    RawServer cutBody({"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nfive."});
    RawServer nothing(std::vector<std::string>{});
    RawServer cutHead({"HTTP/1.1 200 OK\r\nContent-"});
    RawServer cutStatusLine({"HTTP/1.1 2"});
    RawScript plainAnswer{{"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n"}};
    plainAnswer.unread = true;
    RawServer plain(plainAnswer);
    std::string interims;
    for (int i = 0; i < 100'000; ++i)
        interims += "HTTP/1.1 100 Continue\r\n\r\n";
    RawServer endlessInterims({interims + "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"});
    const ScopedEnv noProxy("http_proxy", std::nullopt);
    const ScopedEnv noSecureProxy("https_proxy", std::nullopt);
    struct Case {
        std::string name;
        std::string url;
        std::optional<std::string> trust; // the bundle file, else the system's
        std::string text;
    };
    const std::vector<Case> cases = {
        {"refused", refusing.url(), {}, "cannot reach 127.0.0.1: Connection refused"},
        {"unknown host",
         "http://nosuch.invalid/",
         {},
         "cannot reach nosuch.invalid: no address found for that name"},
        {"timeout", server.url("/silent"), {}, "127.0.0.1 did not answer in time"},
        {"untrusted certificate",
         front.url("/"),
         {},
         "exchange with 127.0.0.1 failed: its certificate is not trusted (SSL certificate problem: "
         "self-signed certificate)"},
        {"name mismatch", misnamed.url("/"), misnamed.trustFile(),
         "exchange with 127.0.0.1 failed: its certificate is for another name than 127.0.0.1"},
        {"unreadable trust", front.url("/"), "/nonexistent/trusted.pem",
         "exchange with 127.0.0.1 failed: the trusted certificates in /nonexistent/trusted.pem cannot be "
         "read"},
        {"https to a plain port",
         plain.url("/", "https"),
         {},
         "exchange with 127.0.0.1 failed: it does not speak https on that port"},
        {"plain http to a TLS port",
         tlsOnly.url("/", "http"),
         {},
         "exchange with 127.0.0.1 failed: it broke the connection off without a reply; it may want https"},
        {"cut body", cutBody.url(), {}, "exchange with 127.0.0.1 failed: reply cut short"},
        {"no reply",
         nothing.url(),
         {},
         "exchange with 127.0.0.1 failed: it closed the connection without a whole reply"},
        {"cut status line",
         cutStatusLine.url(),
         {},
         "exchange with 127.0.0.1 failed: it closed the connection without a whole reply"},
        {"cut head", cutHead.url(), {}, "exchange with 127.0.0.1 failed: reply cut short"},
        {"endless interim replies",
         endlessInterims.url(),
         {},
         "exchange with 127.0.0.1 failed: its reply's head is too large"},
    };
    for (const auto& c : cases) {
        const ScopedEnv trust("SSL_CERT_FILE", c.trust);
        HttpRequest request = requestFor(c.url);
        // Short for the silent server only: reading a certificate bundle is no answer, and may take long.
        request.idleTimeout = c.name == "timeout" ? 300ms : 60s;
        EXPECT_EQ(failureText(request), c.text) << c.name;
    }
    server.release();
}

TEST(Http, ExchangesWithOneOriginShareAConnection) {
    ScriptedServer server;
    server.route("GET", "/n", Reply::text("n"));
    TLSFront front(server.port());
    const ScopedEnv trust("SSL_CERT_FILE", front.trustFile());
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(httpFetch(requestFor(front.url("/n"))).body, "n");
    EXPECT_EQ(front.connections(), 1);

    // Calls on several threads at once each have a connection of their own, and leave them for the next.
    std::vector<std::future<std::string>> calls;
    for (int i = 0; i < 4; ++i)
        calls.push_back(std::async(std::launch::async, [&] {
            std::string bodies;
            for (int j = 0; j < 5; ++j)
                bodies += httpFetch(requestFor(front.url("/n"))).body;
            return bodies;
        }));
    for (auto& call : calls)
        EXPECT_EQ(call.get(), "nnnnn");
    EXPECT_LE(front.connections(), 5);
}

TEST(Http, TheCertificateAuthoritiesAreReadOnceForAllConnections) {
    ScriptedServer server;
    server.route("GET", "/n", Reply::text("n"));
    server.route("GET", "/held", Reply::stalled());
    TLSFront front(server.port());
    test::TempDir folder;
    const auto bundle = folder.path() / "trusted.pem";
    std::filesystem::copy_file(front.trustFile(), bundle);
    const ScopedEnv trust("SSL_CERT_FILE", bundle.string());
    EXPECT_EQ(httpFetch(requestFor(front.url("/n"))).body, "n");
    std::filesystem::remove(bundle);

    // More calls at once than pairs of handles wait idle: some pairs are new, and read no bundle.
    std::vector<std::future<int>> calls;
    for (int i = 0; i < 10; ++i)
        calls.push_back(
            std::async(std::launch::async, [&] { return httpFetch(requestFor(front.url("/held"))).status; }));
    EXPECT_TRUE(server.waitForRequests(11));
    server.release();
    for (auto& call : calls)
        EXPECT_EQ(call.get(), 200);
}

TEST(Http, AnIdleConnectionIsLetGoWithoutAnotherCall) {
    RawServer server(RawScript{{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"}, true});
    EXPECT_EQ(httpFetch(requestFor(server.url())).body, "ok");
    // No call comes to let the waiting pair go.
    bool closed = false;
    for (int i = 0; i < 300 && !(closed = server.heldClosedByClient()); ++i)
        std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(closed);
}
