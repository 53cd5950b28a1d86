// Start-up, refused starts, the Host check, routing errors, logs, stop and restart.

#include "server/harness/ApiClient.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

using namespace vesk;
using namespace vesk::test;

namespace {

TEST(Lifecycle, ReadyLineThenCleanStop) {
    TempDir dir;
    LocalService server(serverProgram, dir);
    EXPECT_EQ(server.readyLine(),
              "vesk-server listening on http://127.0.0.1:" + std::to_string(server.port()) + "/");
    EXPECT_GT(server.port(), 0);
    EXPECT_EQ(Api(server).get("account").status, 401);
    EXPECT_EQ(server.stop(), 0);
    EXPECT_EQ(server.laterOutput(), "") << "nothing but the ready line goes to stdout";

    // The database and its folder are private.
    struct stat info {};
    ASSERT_EQ(stat(LocalService::database(dir).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(stat((dir.path() / "files" / "images").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST(Lifecycle, RefusedStarts) {
    TempDir dir;
    auto config = [&](const std::string& name, const std::string& content, mode_t mode) {
        auto path = dir.path() / name;
        std::ofstream(path) << content;
        chmod(path.c_str(), mode);
        return path.string();
    };
    std::string db = LocalService::database(dir).string();
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string message;
    };
    std::vector<Case> cases{
        {{"--db", db, "--bind", "0.0.0.0", "--port", "0"}, 1, "--allow-remote"},
        {{"--db", db, "--bind", "not-an-address"}, 1, "not an IPv4 or IPv6 address"},
        {{"--db", db, "--port", "70000"}, 1, "--port"},
        {{"--db", db, "--frobnicate"}, 1, "unknown option"},
        {{"--db", db, "--config", (dir.path() / "missing.json").string()}, 1, "does not exist"},
        {{"--db", db, "--config", config("typo.json", R"({"allowanse": 5})", 0600)},
         1,
         "unknown key \"allowanse\""},
        {{"--db", db, "--config", config("open.json", R"({"upstream_key": "k"})", 0644)},
         1,
         "config file holds a key and is readable by others: chmod 600 it"},
        {{"--db", db, "--config", config("plain.json", R"({"upstream_url": "http://example.test"})", 0600)},
         1,
         "https://"},
    };
    for (const Case& c : cases) {
        auto finished = LocalService::run(serverProgram, c.args);
        EXPECT_EQ(finished.exitCode, c.exitCode) << c.args.back() << ": " << finished.err;
        EXPECT_NE(finished.err.find(c.message), std::string::npos) << finished.err;
        EXPECT_TRUE(finished.out.empty());
        EXPECT_EQ(finished.err.find("\"k\""), std::string::npos);
    }
}

TEST(Lifecycle, BusyPortAndNewerSchemaExitTwo) {
    TempDir dir, other;
    LocalService first(serverProgram, dir);
    auto second = LocalService::run(serverProgram, {"--db", LocalService::database(other).string(), "--port",
                                                    std::to_string(first.port())});
    EXPECT_EQ(second.exitCode, 2) << second.err;

    first.stop();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(LocalService::database(dir).c_str(), &db), SQLITE_OK);
    sqlite3_exec(db, "UPDATE meta SET value = '1000' WHERE key = 'schema_version'", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    auto newer =
        LocalService::run(serverProgram, {"--db", LocalService::database(dir).string(), "--port", "0"});
    EXPECT_EQ(newer.exitCode, 2);
    EXPECT_NE(newer.err.find("newer"), std::string::npos) << newer.err;
}

TEST(Lifecycle, HostHeaderMustNameThisService) {
    TempDir dir;
    LocalService server(serverProgram, dir);
    std::string token = signIn(server, "Ada");
    std::string port = std::to_string(server.port());
    struct Case {
        std::string host;
        int status;
    };
    for (const Case& c : std::vector<Case>{{"127.0.0.1:" + port, 200},
                                           {"localhost:" + port, 200},
                                           {"LOCALHOST", 200},
                                           {"[::1]:" + port, 200},
                                           {"127.0.0.1", 200},
                                           {"127.0.0.1:1", 403},
                                           {"evil.test", 403},
                                           {"localhost.evil.test:" + port, 403}}) {
        auto reply = Api(server, token).get("account", {{"Host", c.host}});
        EXPECT_EQ(reply.status, c.status) << c.host;
        if (c.status == 403) {
            EXPECT_EQ(reply.json(), json(R"({"error":"bad_host",
                "detail":"This service answers only on its own address."})"));
        }
    }
    EXPECT_EQ(Api(server)
                  .send("GET", std::string("/signin?challenge=") + pkceChallenge, {}, {{"Host", "evil.test"}})
                  .status,
              403);
    // HTTP/1.0 may leave Host out; HTTP/1.1 must send it, and no request may send two.
    std::string good = "Host: 127.0.0.1\r\n", evil = "Host: evil.test\r\n";
    for (const auto& [head, status] : std::vector<std::pair<std::string, std::string>>{
             {"HTTP/1.0\r\n", "200"},
             {"HTTP/1.1\r\n", "400"},
             {"HTTP/1.1\r\n" + good + good, "400"},
             {"HTTP/1.1\r\n" + good + evil, "400"},
             {"HTTP/1.0\r\n" + good + evil, "400"}}) {
        auto reply = rawExchange(server.port(), "GET /api/account " + head + "Authorization: Bearer " + token +
                                                    "\r\nConnection: close\r\n\r\n");
        EXPECT_EQ(reply.rfind("HTTP/1.1 " + status, 0), 0u) << head << reply;
        if (status == "400") {
            EXPECT_NE(reply.find(R"("error":"bad_request")"), std::string::npos) << reply;
        }
    }
}

TEST(Lifecycle, ErrorsMadeByTheHttpLayerCarryAnApiError) {
    TempDir dir;
    LocalService server(serverProgram, dir);
    auto garbage = rawExchange(server.port(), "NONSENSE\r\n\r\n");
    EXPECT_EQ(garbage.rfind("HTTP/1.1 400", 0), 0u) << garbage;
    EXPECT_NE(garbage.find(R"("error":"bad_request")"), std::string::npos) << garbage;
    auto longTarget = rawExchange(server.port(), "GET /api/" + std::string(9000, 'a') +
                                                     " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_NE(longTarget.find("\"error\":"), std::string::npos) << longTarget.substr(0, 200);
}

int connectTo(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("cannot connect");
    timeval timeout{30, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    return fd;
}

// True once the server has closed the connection (end of stream or reset), waiting up to `bound`.
bool closedByServer(int fd, std::chrono::milliseconds bound) {
    pollfd entry{fd, POLLIN, 0};
    if (poll(&entry, 1, static_cast<int>(bound.count())) <= 0)
        return false;
    char byte;
    return recv(fd, &byte, 1, MSG_DONTWAIT) <= 0;
}

TEST(Lifecycle, SlowClientsHoldNoWorker) {
    TempDir dir;
    LocalService server(serverProgram, dir);
    Api api(server, signIn(server, "Ada"));

    // 200 heads that arrive one byte a second, a few connections that send nothing and two kept open
    // after a request.
    const std::string head =
        "GET /api/account HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + std::string(64, 'a');
    std::vector<int> drippers, idle;
    for (int i = 0; i < 200; ++i)
        drippers.push_back(connectTo(server.port()));
    for (int i = 0; i < 5; ++i)
        idle.push_back(connectTo(server.port()));
    for (int i = 0; i < 2; ++i) {
        int fd = connectTo(server.port());
        std::string request =
            "GET /api/account HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + api.token() + "\r\n\r\n";
        send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        std::string answer;
        char buffer[4096];
        while (answer.empty() || answer.back() != '}') {
            ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            ASSERT_GT(n, 0) << answer;
            answer.append(buffer, static_cast<std::size_t>(n));
        }
        EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
        idle.push_back(fd);
    }
    std::jthread drip([&](std::stop_token stop) {
        for (std::size_t at = 0; !stop.stop_requested() && at < head.size(); ++at) {
            for (int fd : drippers)
                send(fd, &head[at], 1, MSG_NOSIGNAL);
            for (int i = 0; i < 10 && !stop.stop_requested(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });

    // Meanwhile a client's requests keep being answered.
    std::vector<double> times;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < until) {
        auto start = std::chrono::steady_clock::now();
        auto reply = api.get("account");
        times.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        ASSERT_EQ(reply.status, 200) << reply.body;
    }
    std::sort(times.begin(), times.end());
    double p99 = times[std::min(times.size() - 1, times.size() * 99 / 100)];
    std::printf("GET /api/account beside 200 dripping connections: %zu requests, p50 %.2f ms, p99 %.2f ms\n",
                times.size(), times[times.size() / 2], p99);
    RecordProperty("p99_ms", std::to_string(p99));

    // Heads that never complete and connections that stay idle are closed after a bounded time.
    for (int fd : idle)
        EXPECT_TRUE(closedByServer(fd, std::chrono::seconds(10)));
    for (int fd : drippers)
        EXPECT_TRUE(closedByServer(fd, std::chrono::seconds(10)));
    drip.request_stop();
    drip.join();
    for (int fd : drippers)
        close(fd);
    for (int fd : idle)
        close(fd);
    EXPECT_EQ(api.get("account").status, 200);
}

TEST(Lifecycle, OversizeHeadsAndBodiesAreRefusedAtOnce) {
    TempDir dir;
    LocalService server(serverProgram, dir);
    std::string token = signIn(server, "Ada");
    std::string get =
        "GET /api/account HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token + "\r\n";
    auto lines = [](int count) {
        std::string out;
        for (int i = 0; i < count; ++i)
            out += "X-Line-" + std::to_string(i) + ": x\r\n";
        return out;
    };
    auto post = [&](const std::string& path, const std::string& framing) {
        return "POST /api/" + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token +
               "\r\n" + framing + "\r\n";
    };
    struct Case {
        std::string label;
        std::string request; // sent whole; a refused body is never sent
        std::string status;
        std::string detail; // "" when only the status is checked
    };
    const std::string headRefused = "The request head is larger than 64 KiB or has more than 100 lines.";
    const std::vector<Case> cases{
        {"head just under 64 KiB",
         get + "X-Pad: " + std::string(64 * 1024 - 200 - token.size(), 'p') + "\r\n\r\n", "200", ""},
        {"head over 64 KiB", get + "X-Pad: " + std::string(64 * 1024, 'p') + "\r\n\r\n", "431", headRefused},
        {"head over 64 KiB without its end", get + "X-Pad: " + std::string(70 * 1024, 'p'), "431",
         headRefused},
        {"100 header lines", get + lines(98) + "\r\n", "200", ""},
        {"101 header lines", get + lines(99) + "\r\n", "431", headRefused},
        {"200000 header lines", get + lines(200000) + "\r\n", "431", headRefused},
        {"announced body of 1e11 bytes", post("materials", "Content-Length: 100000000000\r\n"), "413",
         "The request body is larger than 8 MiB."},
        {"gateway body over 32 MiB", post("model/messages", "Content-Length: 33554433\r\n"), "413",
         "The request body is larger than 32 MiB."},
        {"chunk over the limit", post("materials", "Transfer-Encoding: chunked\r\n") + "FFFFFFFFFF\r\n",
         "413", ""},
        {"signed length", post("materials", "Content-Length: +2\r\n") + "{}", "400", ""},
        {"two lengths", post("materials", "Content-Length: 2\r\nContent-Length: 3\r\n") + "{}", "400", ""},
        {"length and chunks", post("materials", "Content-Length: 2\r\nTransfer-Encoding: chunked\r\n") + "{}",
         "400", ""},
    };
    for (const Case& c : cases) {
        std::string answer = rawExchange(server.port(), c.request);
        EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 " + c.status) << c.label << ": " << answer.substr(0, 300);
        if (!c.detail.empty()) {
            EXPECT_NE(answer.find("\"detail\":\"" + c.detail + "\""), std::string::npos)
                << c.label << ": " << answer;
        }
    }
    // A chunked body within the limit is read whole.
    std::string put = "PUT /api/settings HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token +
                      "\r\nTransfer-Encoding: chunked\r\n\r\n";
    std::string chunked = rawExchange(
        server.port(), put + "6\r\n{\"igno\r\n9;x=y\r\nre\":[\"de\"\r\n2\r\n]}\r\n0\r\nX-T: 1\r\n\r\n");
    EXPECT_NE(chunked.find("\r\n\r\n{\"ignore\":[\"de\"]}"), std::string::npos) << chunked;
}

TEST(Lifecycle, KeepAliveAnswersPipelinedRequestsInOrder) {
    TempDir dir;
    LocalService server(serverProgram, dir);
    std::string token = signIn(server, "Ada");
    std::string request = "GET /api/account HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token + "\r\n\r\n";
    int fd = connectTo(server.port());
    std::string both = request + "GET /api/nothing HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" + request;
    send(fd, both.data(), both.size(), MSG_NOSIGNAL);
    std::string answers;
    char buffer[4096];
    auto replies = [&] {
        std::size_t count = 0;
        for (auto at = answers.find("HTTP/1.1 "); at != std::string::npos;
             at = answers.find("HTTP/1.1 ", at + 1))
            ++count;
        return count;
    };
    while (replies() < 3 || answers.back() != '}') {
        pollfd entry{fd, POLLIN, 0};
        ASSERT_GT(poll(&entry, 1, 30000), 0) << answers;
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        ASSERT_GT(n, 0) << answers;
        answers.append(buffer, static_cast<std::size_t>(n));
    }
    auto first = answers.find("HTTP/1.1 200"), second = answers.find("HTTP/1.1 404"),
         third = answers.find("HTTP/1.1 200", first + 1);
    EXPECT_TRUE(first < second && second < third && third != std::string::npos) << answers;
    close(fd);
}

// One reply read from a connection: its head, then as many body bytes as its Content-Length says.
struct RawReply {
    std::string head, body;
};

RawReply readReply(int fd, std::string& pending) {
    char buffer[4096];
    auto more = [&] {
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            throw std::runtime_error("connection ended: " + pending.substr(0, 200));
        pending.append(buffer, static_cast<std::size_t>(n));
    };
    while (pending.find("\r\n\r\n") == std::string::npos)
        more();
    RawReply reply;
    std::size_t headEnd = pending.find("\r\n\r\n") + 4;
    reply.head = pending.substr(0, headEnd);
    auto at = reply.head.find("Content-Length: ");
    if (at == std::string::npos)
        throw std::runtime_error("no Content-Length: " + reply.head);
    std::size_t length = std::stoul(reply.head.substr(at + 16));
    while (pending.size() < headEnd + length)
        more();
    reply.body = pending.substr(headEnd, length);
    pending.erase(0, headEnd + length);
    return reply;
}

// The library's kept text goes out whole with its length, also when the client reads slowly and the
// event thread writes what the socket did not take at once; a change is in the next reply.
TEST(Lifecycle, KeptRepliesGoOutWholeAndFollowChanges) {
    TempDir dir;
    LocalService server(serverProgram, dir);
    Api api(server, signIn(server, "Ada"));
    std::string first;
    for (int i = 0; i < 40; ++i) {
        auto made =
            api.post("materials", R"({"kind":"text","via":"paste","title":")" + std::string(150, 'a') +
                                      std::to_string(i) + R"(","pages":["Een zin."]})");
        ASSERT_EQ(made.status, 200) << made.body;
        first = text(made.json(), "id");
    }
    std::string expected = api.get("materials").body;
    ASSERT_GT(expected.size(), 8000u);

    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int small = 4096;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(server.port()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    timeval timeout{30, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::string request = "GET /api/materials HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + api.token() + "\r\n\r\n";
    std::string twice = request + request;
    send(fd, twice.data(), twice.size(), MSG_NOSIGNAL);
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // the server meets a full socket
    std::string pending;
    for (int i = 0; i < 2; ++i) {
        RawReply reply = readReply(fd, pending);
        EXPECT_EQ(reply.head.rfind("HTTP/1.1 200", 0), 0u) << reply.head;
        EXPECT_EQ(reply.head.find("Transfer-Encoding"), std::string::npos) << reply.head;
        EXPECT_EQ(reply.body, expected) << i;
    }

    ASSERT_EQ(api.patch("materials/" + first, R"({"title":"Changed"})").status, 200);
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    RawReply changed = readReply(fd, pending);
    EXPECT_EQ(changed.body, api.get("materials").body);
    EXPECT_NE(changed.body.find(R"("title":"Changed")"), std::string::npos);
    EXPECT_NE(changed.body, expected);
    close(fd);
}

TEST(Lifecycle, UnknownRoutesMethodsAndOptions) {
    TempDir dir;
    LocalService server(serverProgram, dir);
    Api api(server, signIn(server, "Ada"));
    for (std::string target : {"/api/nothing", "/api/materials/", "/api/", "/elsewhere", "/api/account/x"}) {
        auto reply = api.send("GET", target, {}, {});
        EXPECT_EQ(reply.status, 404) << target;
        EXPECT_EQ(text(reply.json(), "error"), "not_found") << target;
    }
    auto patch = api.send("PATCH", "/api/materials", "{}", {});
    EXPECT_EQ(patch.status, 405);
    EXPECT_EQ(patch.header("Allow"), "GET, POST");
    EXPECT_EQ(patch.json(), json(R"({"error":"method_not_allowed","detail":"PATCH is not allowed here."})"));
    auto options = api.send("OPTIONS", "/api/materials", {}, {});
    EXPECT_EQ(options.status, 405);
    EXPECT_EQ(options.header("Access-Control-Allow-Origin"), "");
}

TEST(Lifecycle, LogsHoldNoSecrets) {
    TempDir dir;
    LocalService server(serverProgram, dir);
    std::string code = signinCode(server, "Ada");
    auto reply = Api(server).post("auth/token", std::string(R"({"code":")") + code + R"(","verifier":")" +
                                                    pkceVerifier + R"("})");
    std::string token = text(reply.json(), "token");
    Api api(server, token);
    api.post("materials", R"({"kind":"text","via":"paste","pages":["Geheime tekst."]})");
    api.get("materials?secret=query-value");
    server.stop();
    std::string log = server.log();
    EXPECT_NE(log.find("POST /api/auth/token 200"), std::string::npos) << log;
    EXPECT_NE(log.find("GET /api/materials 200"), std::string::npos) << log;
    for (const std::string& secret :
         {token, code, std::string(pkceChallenge), std::string(pkceVerifier), std::string("query-value"),
          std::string("Geheime"), std::string("Bearer")})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

TEST(Lifecycle, RestartKeepsEveryRecord) {
    TempDir dir;
    std::string token, material, library, profile, settings, account;
    {
        LocalService server(serverProgram, dir);
        token = signIn(server, "Ada");
        Api api(server, token);
        material = api.post("materials", R"({"kind":"text","via":"paste","pages":["Een. Twee."]})").body;
        ASSERT_EQ(api.put("profile", R"({"support":"en","voice":"x","languages":[{"lang":"nl"}]})").status,
                  200);
        ASSERT_EQ(api.put("settings", R"({"ignore":["de"]})").status, 200);
        api.post("places/capture",
                 R"({"app":"Firefox","title":"T","url":"https://ex.test/","text":"Hoi.","via":"ax"})");
        library = api.get("materials").body;
        profile = api.get("profile").body;
        settings = api.get("settings").body;
        account = api.get("account").body;
        EXPECT_EQ(server.stop(), 0);
    }
    LocalService again(serverProgram, dir);
    Api api(again, token);
    EXPECT_EQ(api.get("materials").body, library);
    EXPECT_EQ(api.get("profile").body, profile);
    EXPECT_EQ(api.get("settings").body, settings);
    EXPECT_EQ(api.get("account").body, account);
    std::string id = text(json(material), "id");
    auto reread = api.get("materials/" + id).json();
    EXPECT_EQ(at(reread, "passages"), at(json(material), "passages"));
}

} // namespace
