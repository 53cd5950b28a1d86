#include "models/MCPServer.h"
#include "models/ModelError.h"
#include "support/ThreadCount.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <fmt/format.h>
#include <future>
#include <iostream>
#include <map>
#include <mutex>

using namespace vesk;

namespace {

const std::string token(64, 'a');

// A raw loopback client: what is sent is exactly what the test writes.
class Client {
public:
    explicit Client(std::uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        timeval limit{30, 0}; // a broken server fails the test instead of hanging it
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~Client() { ::close(fd_); }
    bool connected() const { return connected_; }

    void send(std::string_view bytes) {
        while (!bytes.empty()) {
            ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0)
                return;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
    }

    struct Answer {
        int status = 0;
        std::map<std::string, std::string> headers;
        std::string body;
    };

    // The next whole response, or nothing when the server closed the connection first.
    std::optional<Answer> receive() {
        std::size_t end;
        while ((end = buffer_.find("\r\n\r\n")) == std::string::npos)
            if (!more())
                return std::nullopt;
        Answer a;
        std::string head = buffer_.substr(0, end);
        buffer_.erase(0, end + 4);
        a.status = std::stoi(head.substr(9, 3));
        std::size_t at = head.find("\r\n");
        while (at != std::string::npos) {
            std::size_t next = head.find("\r\n", at + 2);
            std::string line =
                head.substr(at + 2, next == std::string::npos ? std::string::npos : next - at - 2);
            auto colon = line.find(": ");
            a.headers[line.substr(0, colon)] = line.substr(colon + 2);
            at = next;
        }
        std::size_t length = std::stoul(a.headers.at("Content-Length"));
        while (buffer_.size() < length)
            if (!more())
                return std::nullopt;
        a.body = buffer_.substr(0, length);
        buffer_.erase(0, length);
        return a;
    }

    // True when the server closed the connection with nothing more to read.
    bool closedByServer() { return buffer_.empty() && !more(); }

private:
    bool more() {
        char chunk[65536];
        ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0)
            return false;
        buffer_.append(chunk, static_cast<std::size_t>(n));
        return true;
    }

    int fd_;
    bool connected_ = false;
    std::string buffer_;
};

std::string post(std::uint16_t port, const std::string& body, const std::string& extraHeaders = {}) {
    return fmt::format("POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nAuthorization: Bearer {}\r\n{}"
                       "Content-Length: {}\r\n\r\n{}",
                       port, token, extraHeaders, body.size(), body);
}

struct Calls {
    std::mutex mutex;
    std::vector<std::pair<std::string, JSONValue>> seen;
    std::vector<std::string> fatal;
};

class MCPServerTest : public testing::Test {
protected:
    void SetUp() override {
        std::vector<JSONValue> tools = {
            JSONObject{{"name", "show_quiz"},
                       {"description", "A quiz"},
                       {"input_schema", JSONObject{{"type", "object"}}}},
            JSONObject{{"name", "lookup"}},
            JSONValue("not an object"),
        };
        server = MCPServer::start(
            token, tools,
            [calls = calls](const std::string& name, const JSONValue& arguments) {
                {
                    std::lock_guard lock(calls->mutex);
                    calls->seen.emplace_back(name, arguments);
                }
                if (name == "broken")
                    throw ModelError("the service refused the card");
                return ToolResult{"ran " + name, name == "lookup"};
            },
            [calls = calls](std::exception_ptr error) {
                try {
                    std::rethrow_exception(error);
                } catch (const std::exception& e) {
                    std::lock_guard lock(calls->mutex);
                    calls->fatal.push_back(e.what());
                }
            });
    }

    Client::Answer exchange(const std::string& request) {
        Client c(server->port());
        c.send(request);
        auto answer = c.receive();
        EXPECT_TRUE(answer) << request;
        return answer.value_or(Client::Answer{});
    }

    std::shared_ptr<Calls> calls = std::make_shared<Calls>();
    std::unique_ptr<MCPServer> server;
};

} // namespace

TEST_F(MCPServerTest, AnswersTheJSONRPCMethods) {
    struct Case {
        std::string body;
        std::string expected; // the JSON-RPC answer as compact sorted JSON
    };
    std::vector<Case> cases = {
        {R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05"}})",
         R"({"id":1,"jsonrpc":"2.0","result":{"capabilities":{"tools":{}},"protocolVersion":"2024-11-05","serverInfo":{"name":"vesk","version":"1"}}})"},
        {R"({"id":"a","method":"initialize"})",
         R"({"id":"a","jsonrpc":"2.0","result":{"capabilities":{"tools":{}},"protocolVersion":"2025-06-18","serverInfo":{"name":"vesk","version":"1"}}})"},
        {R"({"id":null,"method":"ping"})", R"({"id":null,"jsonrpc":"2.0","result":{}})"},
        {R"({"id":2,"method":"tools/list"})",
         R"({"id":2,"jsonrpc":"2.0","result":{"tools":[{"description":"A quiz","inputSchema":{"type":"object"},"name":"show_quiz"},{"description":null,"inputSchema":null,"name":"lookup"},{"description":null,"inputSchema":null,"name":null}]}})"},
        {R"({"id":3,"method":"tools/call","params":{"name":"show_quiz","arguments":{"q":"a/b"}}})",
         R"({"id":3,"jsonrpc":"2.0","result":{"content":[{"text":"ran show_quiz","type":"text"}],"isError":false}})"},
        {R"({"id":4,"method":"tools/call","params":{"name":"lookup"}})",
         R"({"id":4,"jsonrpc":"2.0","result":{"content":[{"text":"ran lookup","type":"text"}],"isError":true}})"},
        {R"({"id":5,"method":"tools/call","params":{"name":7}})",
         R"({"error":{"code":-32602,"message":"tools/call needs a name"},"id":5,"jsonrpc":"2.0"})"},
        {R"({"id":6,"method":"resources/list"})",
         R"({"error":{"code":-32601,"message":"no method resources/list"},"id":6,"jsonrpc":"2.0"})"},
        {R"({"id":7,"method":)",
         R"({"error":{"code":-32700,"message":"parse error"},"id":null,"jsonrpc":"2.0"})"},
    };
    for (const auto& c : cases) {
        auto answer = exchange(post(server->port(), c.body));
        EXPECT_EQ(answer.status, 200) << c.body;
        EXPECT_EQ(answer.headers["Content-Type"], "application/json");
        EXPECT_EQ(answer.body, c.expected) << c.body;
    }
    std::lock_guard lock(calls->mutex);
    ASSERT_EQ(calls->seen.size(), 2u);
    EXPECT_EQ(calls->seen[0].second, JSONValue(JSONObject{{"q", "a/b"}}));
    EXPECT_EQ(calls->seen[1].second, JSONValue(JSONObject{})); // no "arguments": an empty object
}

TEST_F(MCPServerTest, StatusCodesThatKeepTheConnection) {
    auto p = server->port();
    auto host = fmt::format("Host: 127.0.0.1:{}\r\n", p);
    struct Case {
        std::string request;
        int status;
    };
    std::vector<Case> cases = {
        {"POST / HTTP/1.1\r\n" + host + "Content-Length: 0\r\n\r\n", 404},
        {"POST /mcp?x=1 HTTP/1.1\r\n" + host + "Authorization: Bearer " + token +
             "\r\nContent-Length: 0\r\n\r\n",
         404},
        {"GET /mcp HTTP/1.1\r\n" + host + "\r\n", 401},
        {"POST /mcp HTTP/1.1\r\n" + host + "Authorization: bearer " + token + "\r\nContent-Length: 0\r\n\r\n",
         401},
        {"POST /mcp HTTP/1.1\r\n" + host + "Authorization: Bearer " + token +
             "x\r\nContent-Length: 0\r\n\r\n",
         401},
        {"GET /mcp HTTP/1.1\r\n" + host + "Authorization: Bearer " + token + "\r\n\r\n", 405},
        {post(p, "[]"), 202},
        {post(p, R"({"jsonrpc":"2.0","method":"notifications/initialized"})"), 202},
        {post(p, R"({"id":1,"method":5})"), 202},
        // The header name is matched without case; one with a blank before its colon is another header.
        {"POST /mcp HTTP/1.1\r\nHOST: 127.0.0.1:" + std::to_string(p) + "\r\nAUTHORIZATION: Bearer " + token +
             "\r\nCONTENT-LENGTH: 24\r\n\r\n{\"id\":1,\"method\":\"ping\"}",
         200},
    };
    for (const auto& c : cases) {
        Client client(p);
        client.send(c.request);
        auto answer = client.receive();
        ASSERT_TRUE(answer) << c.request;
        EXPECT_EQ(answer->status, c.status) << c.request;
        if (c.status != 200) {
            EXPECT_EQ(answer->body, "") << c.request;
        }
        if (c.status == 405) {
            EXPECT_EQ(answer->headers["Allow"], "POST");
        }
        // Still open: a second request on the same connection is answered.
        client.send(post(p, R"({"id":9,"method":"ping"})"));
        auto next = client.receive();
        ASSERT_TRUE(next) << c.request;
        EXPECT_EQ(next->body, R"({"id":9,"jsonrpc":"2.0","result":{}})") << c.request;
    }

    Client spaced(p);
    spaced.send("POST /mcp HTTP/1.1\r\n" + host + "Authorization: Bearer " + token +
                "\r\nContent-Length : 5\r\n\r\n");
    auto answer = spaced.receive();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->body, R"({"error":{"code":-32700,"message":"parse error"},"id":null,"jsonrpc":"2.0"})");
}

TEST_F(MCPServerTest, RefusalsThatCloseTheConnection) {
    auto p = server->port();
    auto host = fmt::format("Host: 127.0.0.1:{}\r\n", p);
    auto auth = "Authorization: Bearer " + token + "\r\n";
    struct Case {
        std::string request;
        int status;
    };
    std::vector<Case> cases = {
        {"POST /mcp\r\n" + host + "\r\n", 400},
        {"POST /mcp HTTP/1.1\r\n" + host + auth + "Content-Length: -1\r\n\r\n", 400},
        {"POST /mcp HTTP/1.1\r\n" + host + auth + "Content-Length: 12x\r\n\r\n", 400},
        {"POST /mcp HTTP/1.1\r\n" + host + auth + "Content-Length: 99999999999999999999\r\n\r\n", 400},
        {"POST /mcp HTTP/1.1\r\n" + host + auth + "Transfer-Encoding: chunked\r\n\r\n", 411},
        // Only the head is sent: the refusal comes before any of the body.
        {"POST /mcp HTTP/1.1\r\n" + host + auth + "Content-Length: 16777217\r\n\r\n", 413},
        {"POST /mcp HTTP/1.1\r\n" + host + "X-Filler: " + std::string(70000, 'x'), 431},
        // A page in a browser: an Origin, or the name it resolved as the Host (DNS rebinding).
        {post(p, R"({"id":1,"method":"ping"})", "Origin: http://example.test\r\n"), 403},
        {"POST /mcp HTTP/1.1\r\nHost: rebound.example.test:" + std::to_string(p) + "\r\n" + auth +
             "Content-Length: 0\r\n\r\n",
         403},
        {"POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:1\r\n" + auth + "Content-Length: 0\r\n\r\n", 403},
        {"POST /mcp HTTP/1.1\r\n" + auth + "Content-Length: 0\r\n\r\n", 403},
        // A length is digits only; a token or a length given twice is refused, whichever comes first.
        {"POST /mcp HTTP/1.1\r\n" + host + auth + "Content-Length: +2\r\n\r\n", 400},
        {"POST /mcp HTTP/1.1\r\n" + host + auth + "Content-Length: 0x2\r\n\r\n", 400},
        {"POST /mcp HTTP/1.1\r\n" + host + auth + "Content-Length: 2 \r\nContent-Length: 2\r\n\r\n", 400},
        {"POST /mcp HTTP/1.1\r\n" + host + auth + "Content-Length: 2\r\ncontent-length: 3\r\n\r\n", 400},
        {"POST /mcp HTTP/1.1\r\n" + host + auth + "Authorization: Bearer wrong\r\nContent-Length: 0\r\n\r\n",
         400},
        {"POST /mcp HTTP/1.1\r\n" + host + "Authorization: Bearer wrong\r\n" + auth +
             "Content-Length: 0\r\n\r\n",
         400},
        {"POST /mcp HTTP/1.1\r\n" + host + auth + auth + "Content-Length: 0\r\n\r\n", 400},
    };
    for (const auto& c : cases) {
        Client client(p);
        client.send(c.request);
        auto answer = client.receive();
        ASSERT_TRUE(answer) << c.request.substr(0, 120);
        EXPECT_EQ(answer->status, c.status) << c.request.substr(0, 120);
        EXPECT_EQ(answer->body, "");
        EXPECT_TRUE(client.closedByServer()) << c.request.substr(0, 120);
    }
    EXPECT_TRUE(calls->seen.empty());
}

TEST_F(MCPServerTest, RequestSentOneByteAtATimeIsAnsweredOnce) {
    Client client(server->port());
    std::string request =
        post(server->port(), R"({"id":1,"method":"tools/call","params":{"name":"show_quiz"}})");
    for (char byte : request)
        client.send(std::string(1, byte));
    auto answer = client.receive();
    ASSERT_TRUE(answer);
    EXPECT_EQ(
        answer->body,
        R"({"id":1,"jsonrpc":"2.0","result":{"content":[{"text":"ran show_quiz","type":"text"}],"isError":false}})");
    std::lock_guard lock(calls->mutex);
    EXPECT_EQ(calls->seen.size(), 1u);
}

TEST_F(MCPServerTest, PipelinedRequestsAreAnsweredInOrder) {
    Client client(server->port());
    // A refused request with a large body between them: its body is read past, not taken as a request.
    std::string refused =
        fmt::format("POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nContent-Length: {}\r\n\r\n{}",
                    server->port(), 1 << 20, std::string(1 << 20, '{'));
    client.send(post(server->port(), R"({"id":1,"method":"ping"})") + refused +
                post(server->port(), R"({"id":2,"method":"tools/call","params":{"name":"show_quiz"}})"));
    auto first = client.receive();
    auto second = client.receive();
    auto third = client.receive();
    ASSERT_TRUE(first && second && third);
    EXPECT_EQ(first->body, R"({"id":1,"jsonrpc":"2.0","result":{}})");
    EXPECT_EQ(second->status, 401);
    EXPECT_NE(third->body.find(R"("id":2)"), std::string::npos);
}

TEST_F(MCPServerTest, FailingCallIsReportedAsFatalAndAnswered) {
    auto answer =
        exchange(post(server->port(), R"({"id":1,"method":"tools/call","params":{"name":"broken"}})"));
    EXPECT_EQ(answer.body,
              R"({"error":{"code":-32603,"message":"the service refused the card"},"id":1,"jsonrpc":"2.0"})");
    std::lock_guard lock(calls->mutex);
    EXPECT_EQ(calls->fatal, std::vector<std::string>{"the service refused the card"});
}

TEST(MCPServer, StopClosesConnectionsWithARunningCallAndRefusesNewOnes) {
    // The handler outlives this test's frame on the server's thread: it owns what it touches.
    auto entered = std::make_shared<std::promise<void>>();
    auto callStarted = entered->get_future();
    std::promise<void> release;
    auto released = release.get_future().share();
    auto server = MCPServer::start(
        token, {},
        [entered, released](const std::string&, const JSONValue&) {
            entered->set_value();
            released.wait();
            return ToolResult{"late", false};
        },
        [](std::exception_ptr) {});
    auto port = server->port();
    Client busy(port);
    busy.send(post(port, R"({"id":1,"method":"tools/call","params":{"name":"slow"}})"));
    callStarted.wait();
    Client idle(port);
    ASSERT_TRUE(idle.connected());

    // stop() joins the connection whose call still runs: the call is let go once both connections were
    // seen closed while stop() waits.
    std::thread clients([&] {
        EXPECT_TRUE(busy.closedByServer());
        EXPECT_TRUE(idle.closedByServer());
        release.set_value();
    });
    server->stop();
    clients.join();
    Client refused(port);
    EXPECT_FALSE(refused.connected());
    server.reset();
}

namespace {

std::unique_ptr<MCPServer> pingServer(MCPServer::Limits limits) {
    return MCPServer::start(
        token, {},
        [](const std::string&, const JSONValue&) {
            return ToolResult{"ran", false};
        },
        [](std::exception_ptr) {}, limits);
}

} // namespace

TEST(MCPServer, ConnectionsPastTheCapAreRefusedAndIdleOnesClosed) {
    {
        auto server = pingServer({.connections = 1});
        auto port = server->port();
        Client served(port);
        Client second(port);
        auto busy = second.receive();
        ASSERT_TRUE(busy);
        EXPECT_EQ(busy->status, 503);
        EXPECT_TRUE(second.closedByServer());
        served.send(post(port, R"({"id":1,"method":"ping"})"));
        auto answer = served.receive();
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 200);
    }
    // An idle connection is closed, and its place goes to the next one.
    auto server = pingServer({.connections = 1, .idle = std::chrono::milliseconds(200)});
    auto port = server->port();
    Client idle(port);
    EXPECT_TRUE(idle.closedByServer());
    Client next(port);
    next.send(post(port, R"({"id":1,"method":"ping"})"));
    auto answer = next.receive();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
}

TEST(MCPServer, IdleConnectionsHoldNoMoreThreadsThanTheCapAndStopJoinsThem) {
    const std::size_t before = test::settledThreadCount(1); // this program runs nothing else meanwhile
    auto server = pingServer({});
    const std::size_t cap = MCPServer::Limits{}.connections;
    auto port = server->port();
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < 300; ++i)
        clients.push_back(std::make_unique<Client>(port));
    // The listener takes connections in order: the first ones are served, every later one is refused.
    for (std::size_t i = cap; i < clients.size(); ++i) {
        auto answer = clients[i]->receive();
        ASSERT_TRUE(answer) << i;
        EXPECT_EQ(answer->status, 503) << i;
    }
    const std::size_t held = test::threadCount() - before;
    std::cout << "threads of the tool server with 300 idle connections: " << held << "\n";
    EXPECT_EQ(held, cap + 1); // the served connections and the listener

    // The served connections still answer.
    clients[0]->send(post(port, R"({"id":1,"method":"ping"})"));
    auto answer = clients[0]->receive();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);

    server->stop();
    EXPECT_EQ(test::settledThreadCount(before), before);
    EXPECT_TRUE(clients[1]->closedByServer());
}
