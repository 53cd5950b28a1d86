#pragma once

// A scripted HTTP/1.1 server on 127.0.0.1 (a free port) for tests: routes answer with fixed or computed
// replies, which may be streamed in chunks, paused, stalled until released, or dropped; every request is
// recorded exactly as it arrived (the target still percent-encoded).
//
//   vesk::test::ScriptedServer server;
//   server.route("GET", "/api/profile", Reply::json(R"({"support":"en"})"));
//   ... client calls server.url("/api/") ...
//   EXPECT_EQ(server.lastRequest().target, "/api/profile");

#include "platform/Http.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vesk::test {

struct RecordedRequest {
    std::string method;
    std::string target;               // as sent: path and query, still percent-encoded
    std::string path;                 // the target before "?"
    std::optional<std::string> query; // the target after "?", absent without a question mark
    HttpHeaders headers;
    std::string body;

    // The first header of that name, compared without case.
    std::optional<std::string> header(std::string_view name) const;
};

struct Reply {
    int status = 200;
    HttpHeaders headers; // Content-Length or Transfer-Encoding is added by the server
    std::string body;
    // When set, the body is sent with chunked encoding, one chunk per item, `pause` before each.
    std::optional<std::vector<std::string>> chunks;
    std::chrono::milliseconds pause{0};
    bool stallBeforeHead = false; // send nothing until release() or the server stops
    bool stallAfterBody = false;  // streamed only: keep the stream open after the chunks until release()
    bool drop = false;            // close the connection without any reply
    bool dropAfterChunks = false; // streamed only: close the connection after the chunks, body unfinished
    // After the body (or the chunks, one chunk each), `filler` is sent `fillerCount` times, or until the
    // client leaves when `fillerCount` is absent: large and endless replies without holding them.
    std::string filler;
    std::optional<std::uint64_t> fillerCount;

    static Reply json(std::string body, int status = 200);
    static Reply text(std::string body, int status = 200, std::string contentType = "text/plain");
    static Reply bytes(std::string body, std::string contentType);
    static Reply noContent(); // 204, empty body
    static Reply withStatus(int status, std::string body = {});
    static Reply stream(std::vector<std::string> chunks, std::string contentType = "text/event-stream",
                        std::chrono::milliseconds pause = {});
    static Reply stalled();
    static Reply dropped();
    static Reply redirect(std::string location, int status = 302);
    // `block` repeated `count` times (forever without `count`), with a Content-Length or chunked.
    static Reply flood(std::string block, std::optional<std::uint64_t> count, bool chunked);
};

class ScriptedServer {
public:
    using Handler = std::function<Reply(const RecordedRequest&)>;

    ScriptedServer(); // listening once constructed
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    int port() const { return port_; }
    std::string baseURL() const; // "http://127.0.0.1:PORT"
    std::string url(std::string_view path) const { return baseURL() + std::string(path); }

    // Method "*" matches any method; a path ending in "*" matches by prefix. A later route for the same
    // method and path replaces the earlier one. Unrouted requests get 404 "no route".
    void route(std::string method, std::string path, Reply reply);
    void route(std::string method, std::string path, Handler handler);
    // Answers the routed requests in turn; the last reply repeats.
    void routeSequence(std::string method, std::string path, std::vector<Reply> replies);

    std::vector<RecordedRequest> requests() const;
    std::size_t requestCount() const;
    RecordedRequest lastRequest() const; // fails the test program with an exception when there is none
    void clearRequests();
    // True once `count` requests arrived (a stalled one counts as soon as it was read).
    bool waitForRequests(std::size_t count,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

    // The bytes of replies the sockets took so far, on all connections.
    std::uint64_t bytesSent() const { return sent_; }

    // True once no connection is open, the kept ones included.
    bool waitForNoConnections(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

    // Lets every stalled reply, now and later, go on.
    void release();
    // Closes the connections still open, such as those a client keeps for its next requests; their
    // threads end.
    void closeConnections();

private:
    struct Route {
        std::string method;
        std::string path;
        Handler handler;
    };

    void acceptLoop();
    void serve(int fd);
    Reply answer(const RecordedRequest& request);
    bool waitReleasedOrStopped(std::optional<std::chrono::milliseconds> limit);
    bool writeReply(int fd, const Reply& reply);

    int listenFd_ = -1;
    int wakePipe_[2] = {-1, -1};
    int port_ = 0;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Route> routes_;
    std::vector<RecordedRequest> requests_;
    std::vector<int> connections_;
    std::vector<std::thread> workers_;
    std::atomic<std::uint64_t> sent_{0};
    bool released_ = false;
    bool stopping_ = false;
    std::thread acceptor_;
};

} // namespace vesk::test
