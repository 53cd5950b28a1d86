// The model gateway of vesk-server against a scripted upstream on loopback.
//
//   ClientLeaves  a client closes in the middle of a streamed reply, while the upstream is silent (/0) or
//                 while it sends without end (/1): the time from its close to the end of the upstream's
//                 connection (the gateway stopped the exchange); mean, p50, max.
//   SlowClient    a client reads a 60 MB streamed reply at 64 KiB/s for 10 s: the server's resident memory
//                 before (rss_before_mb) and at its peak (rss_peak_mb), what the client read (read_mb) and
//                 what the upstream could send meanwhile (upstream_sent_mb).
//
//   build/bench/server/bench_gateway   (VESK_BENCH_SERVER=PATH compares another build of vesk-server)

#include "ServerLoad.h"

#include "support/ScriptedServer.h"
#include "support/SilentUpstream.h"
#include "support/TempDir.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using vesk::test::Reply;

const std::string event = "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"delta\":"
                          "{\"type\":\"text_delta\",\"text\":\"" +
                          std::string(16000, 'a') + "\"}}\n\n";

// A streamed reply of `count` events, endless without.
Reply events(std::optional<std::uint64_t> count) {
    Reply reply = Reply::flood(event, count, true);
    reply.headers = {{"Content-Type", "text/event-stream"}};
    return reply;
}

// vesk-server with the upstream at `upstreamURL`, and a token.
struct Gateway {
    explicit Gateway(const std::string& upstreamURL) {
        std::ofstream(dir.path() / "config.json") << "{}";
        url.emplace("VESK_UPSTREAM_URL", upstreamURL);
        key.emplace("VESK_UPSTREAM_KEY", "sk-bench");
        service = std::make_unique<vesk::test::LocalService>(
            vesk::bench::serverProgram(VESK_SERVER_PROGRAM), dir,
            std::vector<std::string>{"--config", (dir.path() / "config.json").string()});
        token = service->mintToken("ada");
    }

    // A connection with a streamed request sent on it.
    int open() const {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(service->port()));
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("cannot connect to vesk-server");
        const std::string body = R"({"model":"m","max_tokens":5,"stream":true,"messages":[]})";
        const std::string request =
            fmt::format("POST /api/model/messages HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer {}\r\n"
                        "Content-Type: application/json\r\nContent-Length: {}\r\n\r\n{}",
                        token, body.size(), body);
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
            throw std::runtime_error("cannot send the request");
        return fd;
    }

    vesk::test::TempDir dir;
    std::optional<vesk::test::ScopedEnv> url, key;
    std::unique_ptr<vesk::test::LocalService> service;
    std::string token;
};

void ClientLeaves(benchmark::State& state) {
    const bool sending = state.range(0) == 1;
    vesk::test::SilentUpstream silent;
    vesk::test::ScriptedServer endless;
    endless.route("POST", "/v1/messages", events(std::nullopt));
    Gateway gateway(sending ? endless.url("/v1") : silent.url("/v1"));
    std::vector<double> times;
    char buffer[65536];
    for (auto _ : state) {
        int fd = gateway.open();
        if (::recv(fd, buffer, sizeof buffer, 0) <= 0)
            throw std::runtime_error("no reply");
        std::this_thread::sleep_for(std::chrono::milliseconds(20)); // the relay is under way, or waits
        auto left = Clock::now();
        ::close(fd);
        std::optional<Clock::time_point> ended;
        if (!sending)
            ended = silent.waitForEnd(times.size() + 1);
        else if (endless.waitForNoConnections())
            ended = Clock::now();
        if (!ended)
            throw std::runtime_error("the upstream exchange went on");
        double ms = std::chrono::duration<double, std::milli>(*ended - left).count();
        times.push_back(ms);
        state.SetIterationTime(ms / 1000);
    }
    std::sort(times.begin(), times.end());
    state.counters["leave_p50_ms"] = times.at(times.size() / 2);
    state.counters["leave_max_ms"] = times.back();
}
BENCHMARK(ClientLeaves)->Arg(0)->Arg(1)->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);

void SlowClient(benchmark::State& state) {
    vesk::test::ScriptedServer upstream;
    upstream.route("POST", "/v1/messages", events(60'000'000 / event.size()));
    Gateway gateway(upstream.url("/v1"));
    const pid_t server = gateway.service->pid();
    for (auto _ : state) {
        upstream.closeConnections();
        upstream.waitForNoConnections();
        const double before = vesk::bench::memoryMB(server, "VmRSS");
        const std::uint64_t sentBefore = upstream.bytesSent();
        vesk::bench::resetPeakMemory(server);
        int fd = gateway.open();
        char buffer[8192];
        std::uint64_t read = 0;
        const auto start = Clock::now();
        while (Clock::now() - start < std::chrono::seconds(10)) {
            ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            read += static_cast<std::uint64_t>(n);
            std::this_thread::sleep_until(start + std::chrono::microseconds(read * 1'000'000 / (64 * 1024)));
        }
        state.counters["rss_before_mb"] = before;
        state.counters["rss_peak_mb"] = vesk::bench::peakMemoryMB(server);
        state.counters["read_mb"] = static_cast<double>(read) / 1e6;
        state.counters["upstream_sent_mb"] = static_cast<double>(upstream.bytesSent() - sentBefore) / 1e6;
        ::close(fd);
    }
}
BENCHMARK(SlowClient)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
