// The model gateway against a scripted upstream: streams relayed unchanged and whole, the upstream key
// sent in place of the session token, spend charged from the reply's usage, the allowance, a slow client,
// and the failures that cannot be relayed.

#include "Scenario.h"

#include "platform/Http.h"
#include "support/ScriptedServer.h"
#include "support/SilentUpstream.h"
#include "support/TempDir.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

namespace vesk::test {
namespace {

const char* const streamed =
    R"({"model":"m1","max_tokens":50,"stream":true,"messages":[{"role":"user","content":"hi"}]})";

std::string configFile(const TempDir& dir, const std::string& json) {
    auto path = dir.path() / "config.json";
    std::ofstream(path) << json;
    return path.string();
}

// A server whose upstream is `url` (none: no upstream at all), with Ada signed in.
struct GatewayAt {
    explicit GatewayAt(const std::optional<std::string>& url)
        : url("VESK_UPSTREAM_URL", url),
          key("VESK_UPSTREAM_KEY", url ? std::optional<std::string>("sk-x") : std::nullopt),
          server(serverProgram, dir, {"--config", configFile(dir, "{}")}),
          ada(server, signIn(server, "Ada")) {}

    ScopedEnv url, key;
    TempDir dir;
    LocalService server;
    Api ada;
};

TEST(Gateway, WithoutUpstream) {
    GatewayAt gateway(std::nullopt);
    const Api& ada = gateway.ada;
    auto reply = ada.post("model/messages", streamed);
    EXPECT_EQ(reply.status, 503);
    EXPECT_EQ(text(reply.json(), "error"), "no_model_upstream");
    EXPECT_NE(text(reply.json(), "detail").find("VESK_UPSTREAM_URL"), std::string::npos);
    EXPECT_EQ(ada.post("model/messages", R"({"model":"m","messages":[]})").status, 400);
    EXPECT_EQ(ada.post("model/messages", R"({"model":"m","messages":{},"max_tokens":1})").status, 400);
    EXPECT_EQ(Api(gateway.server).post("model/messages", streamed).status, 401);
}

const std::vector<std::string> events = {
    "event: message_start\ndata: "
    "{\"type\":\"message_start\",\"message\":{\"id\":\"msg_1\",\"usage\":{\"input_tokens\":1000,"
    "\"cache_creation_input_tokens\":100,\"cache_read_input_tokens\":1000,\"output_tokens\":1}}}\n\n",
    "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":0,",
    "\"delta\":{\"type\":\"text_delta\",\"text\":\"Hallo\"}}\n\nevent: message_delta\ndata: "
    "{\"type\":\"message_delta\","
    "\"delta\":{\"stop_reason\":\"end_turn\"},\"usage\":{\"output_tokens\":150}}\n\n",
    "event: message_delta\ndata: "
    "{\"type\":\"message_delta\",\"delta\":{},\"usage\":{\"output_tokens\":200}}\r\n\r\n",
    "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n",
};

std::string joined(const std::vector<std::string>& pieces) {
    std::string out;
    for (const auto& piece : pieces)
        out += piece;
    return out;
}

class GatewayUpstream : public testing::Test {
protected:
    void start(const std::string& config = "{}") {
        url.emplace("VESK_UPSTREAM_URL", upstream.url("/v1"));
        key.emplace("VESK_UPSTREAM_KEY", "sk-upstream-secret");
        server = std::make_unique<LocalService>(
            serverProgram, dir, std::vector<std::string>{"--config", configFile(dir, config)});
        token = signIn(*server, "Ada");
    }
    Api ada() const { return Api(*server, token); }

    TempDir dir;
    ScriptedServer upstream;
    std::optional<ScopedEnv> url, key;
    std::unique_ptr<LocalService> server;
    std::string token;
};

TEST_F(GatewayUpstream, RelaysUnchangedAndCharges) {
    const std::string rateLimited =
        R"({"type":"error","error":{"type":"rate_limit_error","message":"slow down"}})";
    auto cut = Reply::stream({"event: content_block_delta\ndata: {\"type\":\"content_block_delta\"}\n\n"});
    cut.dropAfterChunks = true;
    upstream.routeSequence("POST", "/v1/messages",
                           {Reply::stream(events), Reply::json(rateLimited, 429), cut});
    start(R"({"model_map":{"m1":"upstream-model"}})");

    auto reply = ada().post("model/messages", streamed,
                            {{"anthropic-version", "2023-06-01"}, {"anthropic-beta", "b1"}});
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.header("Content-Type").rfind("text/event-stream", 0), 0u);
    EXPECT_EQ(reply.body, joined(events));

    RecordedRequest sent = upstream.requests().at(0);
    EXPECT_EQ(sent.path, "/v1/messages");
    EXPECT_EQ(sent.header("x-api-key"), "sk-upstream-secret");
    EXPECT_FALSE(sent.header("authorization"));
    EXPECT_EQ(sent.header("anthropic-version"), "2023-06-01");
    EXPECT_EQ(sent.header("anthropic-beta"), "b1");
    std::string expectedBody = streamed;
    expectedBody.replace(expectedBody.find("\"m1\""), 4, "\"upstream-model\"");
    EXPECT_EQ(sent.body, expectedBody);

    // 1000·3 + 100·3.75 + 1000·0.3 + 200·15 millionths of a dollar.
    EXPECT_EQ(at(ada().get("account").json(), "usage"), json(R"({"spent":6675,"allowance":5000000})"));

    auto limited = ada().post("model/messages", streamed);
    EXPECT_EQ(limited.status, 429);
    EXPECT_EQ(limited.body, rateLimited);

    auto stopped = ada().post("model/messages", streamed);
    EXPECT_EQ(stopped.status, 200);
    EXPECT_NE(
        stopped.body.find("event: error\ndata: {\"type\":\"error\",\"error\":{\"type\":\"upstream_error\""),
        std::string::npos)
        << stopped.body;
    EXPECT_EQ(server->log().find("sk-upstream-secret"), std::string::npos);
}

TEST_F(GatewayUpstream, AllowanceSpent) {
    upstream.route(
        "POST", "/v1/messages",
        Reply::json(R"({"type":"message","content":[],"usage":{"input_tokens":1,"output_tokens":1}})"));
    start(R"({"allowance":1})");
    auto first = ada().post("model/messages", R"({"model":"m","max_tokens":5,"messages":[]})");
    ASSERT_EQ(first.status, 200) << first.body;
    auto second = ada().post("model/messages", streamed);
    EXPECT_EQ(second.status, 402);
    EXPECT_EQ(second.json(),
              json(R"({"error":"allowance_spent","detail":"Your test credit of $0.00 is used up.",)"
                   R"("spent":18,"allowance":1})"));
    EXPECT_EQ(upstream.requestCount(), 1u);
}

TEST_F(GatewayUpstream, OtherCallsGoOnWhileAStreamIsOpen) {
    auto open = Reply::stream({events[0]});
    open.stallAfterBody = true;
    upstream.route("POST", "/v1/messages", open);
    start();
    std::atomic<bool> done{false};
    int status = 0;
    std::thread stream([&] {
        status = ada().post("model/messages", streamed).status;
        done = true;
    });
    ASSERT_TRUE(upstream.waitForRequests(1));
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(ada().get("account").status, 200);
    EXPECT_FALSE(done);
    upstream.release();
    stream.join();
    EXPECT_EQ(status, 200);
}

// A reply sent as fast as the upstream can, in many small pieces: its end (the last usage and
// message_stop) comes right before the exchange finishes.
TEST_F(GatewayUpstream, BurstsArriveWhole) {
    std::vector<std::string> burst = {
        "event: message_start\ndata: {\"type\":\"message_start\",\"message\":{\"usage\":"
        "{\"input_tokens\":10,\"output_tokens\":1}}}\n\n"};
    for (int i = 0; i < 200; ++i)
        burst.push_back("event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":0,"
                        "\"delta\":{\"type\":\"text_delta\",\"text\":\"w" +
                        std::to_string(i) + " \"}}\n\n");
    burst.push_back("event: message_delta\ndata: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":"
                    "\"end_turn\"},\"usage\":{\"output_tokens\":100}}\n\n");
    burst.push_back("event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n");
    upstream.route("POST", "/v1/messages", Reply::stream(burst));
    start();

    const std::string whole = joined(burst);
    const int bursts = 30;
    for (int i = 0; i < bursts; ++i) {
        auto reply = ada().post("model/messages", streamed);
        ASSERT_EQ(reply.status, 200) << reply.body;
        ASSERT_EQ(reply.body.size(), whole.size()) << "burst " << i;
        ASSERT_EQ(reply.body, whole) << "burst " << i;
    }
    // Each: 10·3 + 100·15 millionths of a dollar.
    EXPECT_EQ(integer(ada().get("account").json(), "usage.spent"), bursts * 1530);
}

// A client that reads a large reply slowly: the upstream is held back, the client still gets every
// byte, and one that leaves while the upstream is held back ends its exchange.
TEST_F(GatewayUpstream, ASlowClientHoldsTheUpstreamBack) {
    const std::string event = "event: content_block_delta\ndata: {\"type\":\"content_block_delta\","
                              "\"delta\":{\"type\":\"text_delta\",\"text\":\"" +
                              std::string(16000, 'a') + "\"}}\n\n";
    const std::uint64_t count = 60'000'000 / event.size();
    auto large = Reply::stream({events[0]});
    large.filler = event;
    large.fillerCount = count;
    upstream.route("POST", "/v1/messages", large);
    start();
    const std::uint64_t total = events[0].size() + count * event.size();

    // The upstream's sending settles once what lies between it and the client is full.
    auto settled = [&] {
        std::uint64_t last = upstream.bytesSent();
        for (int quiet = 0; quiet < 5;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            std::uint64_t now = upstream.bytesSent();
            quiet = now == last ? quiet + 1 : 0;
            last = now;
        }
        return last;
    };

    for (bool leave : {false, true}) {
        SCOPED_TRACE(leave ? "the client leaves" : "the client reads on");
        std::mutex mutex;
        std::condition_variable changed;
        bool stalled = false, go = false;
        std::uint64_t received = 0;
        std::string tail;
        upstream.closeConnections(); // the kept ones: the only one left is then the reply's
        ASSERT_TRUE(upstream.waitForNoConnections());
        const std::uint64_t sentBefore = upstream.bytesSent();
        std::thread client([&] {
            httplib::Client http("127.0.0.1", server->port());
            http.set_read_timeout(60);
            httplib::Request request;
            request.method = "POST";
            request.path = "/api/model/messages";
            request.headers = {{"Authorization", "Bearer " + token}, {"Content-Type", "application/json"}};
            request.body = streamed;
            request.content_receiver = [&](const char* data, std::size_t size, std::uint64_t, std::uint64_t) {
                std::unique_lock lock(mutex);
                received += size;
                tail.append(data, size);
                if (tail.size() > 100)
                    tail.erase(0, tail.size() - 100);
                if (received >= 64 * 1024 && !stalled) {
                    stalled = true;
                    changed.notify_all();
                    changed.wait(lock, [&] { return go; }); // reads nothing meanwhile
                    return !leave;
                }
                return true;
            };
            http.send(request);
            const std::lock_guard lock(mutex);
            stalled = true; // also when the reply ended before
            changed.notify_all();
        });
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return stalled; });
        }
        const std::uint64_t held = settled() - sentBefore;
        EXPECT_LT(held, total / 2) << "the upstream sent " << held << " of " << total << " bytes";
        {
            const std::lock_guard lock(mutex);
            go = true;
        }
        changed.notify_all();
        client.join();
        if (!leave) {
            EXPECT_EQ(received, total);
            EXPECT_EQ(tail, event.substr(event.size() - 100));
        } else {
            EXPECT_TRUE(upstream.waitForNoConnections()) << "the upstream exchange goes on";
        }
    }
    EXPECT_EQ(ada().get("account").status, 200);
}

// What a reply the gateway cannot relay whole becomes, read by the kit's client as the app reads it: a 502
// that says why, or a reply that does not end as a success (an error event in a stream, else a cut body).
TEST_F(GatewayUpstream, FailuresSayWhatHappened) {
    const std::string block(1 << 20, 'x');
    auto sseFlood = Reply::flood(events[0], std::nullopt, true);
    sseFlood.headers = {{"Content-Type", "text/event-stream"}};
    auto cutJSON =
        Reply::stream({R"({"type":"message","content":[{"type":"text","text":"Hal)"}, "application/json");
    cutJSON.dropAfterChunks = true;
    struct Case {
        const char* name;
        Reply reply;
        int status;
        std::string error; // the 502's code, empty for a relayed reply
        std::string says;  // in the 502's detail, or in the relayed body's last event
        bool cut = false;  // the relayed body does not end as a body does
    };
    const Case cases[] = {
        {"a length over the limit", Reply::flood(block, 200, false), 502, "upstream_too_large",
         "The model upstream at 127.0.0.1 sent a reply larger than 64 MiB."},
        {"JSON without a length past the limit", Reply::flood(block, std::nullopt, true), 200, "", "", true},
        {"events past the limit", sseFlood, 200, "", "sent a reply larger than 64 MiB."},
        {"JSON cut short", cutJSON, 200, "", "", true},
        {"a redirect", Reply::redirect("https://elsewhere.example/v1/messages", 307), 502,
         "upstream_redirect",
         "The model upstream at 127.0.0.1 answered with a redirect (307 to elsewhere.example), which the "
         "gateway does not follow."},
        {"a redirect without an address", Reply::withStatus(308), 502, "upstream_redirect",
         "answered with a redirect (308)"},
    };
    start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        upstream.route("POST", "/v1/messages", c.reply);
        HttpRequest request;
        request.method = "POST";
        request.url = server->apiBase() + "model/messages";
        request.headers = {{"Authorization", "Bearer " + token}, {"Content-Type", "application/json"}};
        request.body = streamed;
        request.maxBodyBytes = std::size_t(1) << 30;
        int status = 0;
        std::string tail;
        bool cut = false;
        try {
            httpFetchChunks(
                request, {}, [&](const HttpHead& head) { status = head.status; },
                [&](std::string_view bytes) {
                    tail.append(bytes);
                    if (tail.size() > 4096)
                        tail.erase(0, tail.size() - 4096);
                });
        } catch (const HttpError&) {
            cut = true;
        }
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(cut, c.cut);
        if (!c.error.empty()) {
            auto reply = json(tail);
            EXPECT_EQ(text(reply, "error"), c.error);
            EXPECT_NE(text(reply, "detail").find(c.says), std::string::npos) << text(reply, "detail");
            EXPECT_EQ(tail.find("sk-upstream-secret"), std::string::npos);
        } else if (!c.says.empty()) {
            auto event = tail.rfind("event: error\ndata: ");
            ASSERT_NE(event, std::string::npos) << tail;
            EXPECT_NE(tail.find(c.says, event), std::string::npos) << tail.substr(event);
        }
    }
    EXPECT_EQ(ada().get("account").status, 200);
}

// An upstream whose connects hang (its queue of connections is full) is given up after the connect
// limit, long before the idle limit.
TEST(Gateway, AConnectThatHangsIsGivenUp) {
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 0), 0);
    socklen_t size = sizeof address;
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
    // Never accepted: they fill the queue, and the kernel drops the gateway's connect from then on.
    std::vector<int> fillers;
    for (int i = 0; i < 2; ++i) {
        fillers.push_back(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        connect(fillers.back(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    GatewayAt gateway("http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/v1");
    auto reply = gateway.ada.post("model/messages", streamed);
    EXPECT_EQ(reply.status, 502);
    EXPECT_EQ(text(reply.json(), "error"), "upstream_unreachable");
    EXPECT_EQ(text(reply.json(), "detail"), "The model upstream at 127.0.0.1 could not be reached.");
    for (int fd : fillers)
        close(fd);
    close(listener);
}

TEST(Gateway, AClientThatLeavesEndsTheUpstreamTransfer) {
    SilentUpstream upstream;
    GatewayAt gateway(upstream.url("/v1"));
    const LocalService& server = gateway.server;
    const std::string& token = gateway.ada.token();

    httplib::Client client("127.0.0.1", server.port());
    httplib::Request request;
    request.method = "POST";
    request.path = "/api/model/messages";
    request.headers = {{"Authorization", "Bearer " + token}, {"Content-Type", "application/json"}};
    request.body = streamed;
    request.content_receiver = [&](const char*, std::size_t, std::uint64_t, std::uint64_t) {
        return false; // the first event is enough: hang up
    };
    client.send(request);
    client.stop();
    ASSERT_EQ(upstream.answered(), 1u);
    EXPECT_TRUE(upstream.waitForEnd(1)) << "the gateway kept the upstream open";
    // The service answers on.
    EXPECT_EQ(Api(server, token).get("account").status, 200);
}

TEST(Gateway, UnreachableUpstream) {
    GatewayAt gateway("http://127.0.0.1:1/v1?secret=q");
    auto reply = gateway.ada.post("model/messages", streamed);
    EXPECT_EQ(reply.status, 502);
    EXPECT_EQ(text(reply.json(), "error"), "upstream_unreachable");
    EXPECT_NE(text(reply.json(), "detail").find("127.0.0.1"), std::string::npos);
    EXPECT_EQ(reply.body.find("secret"), std::string::npos);
    EXPECT_EQ(reply.body.find("sk-x"), std::string::npos);
}

} // namespace
} // namespace vesk::test
