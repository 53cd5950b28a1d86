#include "platform/Http.h"
#include "platform/Cancelled.h"
#include "support/ScriptedServer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <stop_token>
#include <thread>

using namespace vesk;
using test::Reply;
using test::ScriptedServer;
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

HttpError::Kind fetchFailure(const HttpRequest& request) {
    try {
        httpFetch(request);
    } catch (const HttpError& e) {
        return e.kind();
    }
    ADD_FAILURE() << "the fetch did not fail";
    return HttpError::Kind::transfer;
}

} // namespace

TEST(Http, SendsMethodHeadersAndBodyAsGiven) {
    struct Case {
        std::string method;
        std::optional<std::string> body;
        HttpHeaders headers;
    };
    const std::vector<Case> cases = {
        {"GET", std::nullopt, {}},
        {"GET", std::nullopt, {{"Authorization", "Bearer t"}}},
        {"POST", R"({"a":1})", {{"Content-Type", "application/json"}}},
        {"POST", std::nullopt, {}},
        {"PUT", R"({"b":2})", {{"Content-Type", "application/json"}}},
        {"PATCH", "x", {}},
        {"DELETE", std::nullopt, {}},
    };
    ScriptedServer server;
    server.route("*", "/thing", Reply::json("{}"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.body.value_or("(no body)"));
        HttpRequest request = requestFor(server.url("/thing"), c.method);
        request.body = c.body;
        request.headers = c.headers;
        const HttpResponse response = httpFetch(request);
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.body, "{}");
        const auto seen = server.lastRequest();
        EXPECT_EQ(seen.method, c.method);
        EXPECT_EQ(seen.body, c.body.value_or(""));
        for (const auto& [name, value] : c.headers)
            EXPECT_EQ(seen.header(name), value);
        // curl's own additions that would change what the peer sees.
        if (c.headers.empty()) {
            EXPECT_FALSE(seen.header("Content-Type"));
        }
        EXPECT_FALSE(seen.header("Expect"));
        EXPECT_FALSE(seen.header("User-Agent"));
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
