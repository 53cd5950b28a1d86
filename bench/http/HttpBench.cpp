// https exchanges in a row to a loopback TLS server, against the curl tool making the same requests in one
// process, and how soon a stop ends an exchange in each of its phases.
//
// BM_HttpsInARow counters (milliseconds):
//   kit_median_ms   the median of 50 exchanges after the first, one call each;
//   curl_median_ms  the same 50 requests by `curl URL URL ...` (its own figure for each transfer);
//   kit_first_ms, curl_first_ms  the first exchange (connection, handshake, certificate bundle).
// BM_StopLatency counters (milliseconds): PHASE_p50_ms, PHASE_p99_ms, PHASE_max_ms, from a stop request
// until the call returned, over 100 stops in each phase:
//   connect    the connection not taken (a port whose queue is full);
//   handshake  a new pair of handles, its TLS handshake unanswered (the pairs waiting idle all busy);
//   upload     a large body being sent to a server that reads none of it;
//   reply      the request in, its reply not;
//   body       a body streaming in;
//   stream     an event stream open and quiet after its first line.
// The server's certificate is trusted through a bundle made of the system's and its own, given to the
// kit as SSL_CERT_FILE and to curl as --cacert.
//
//   build/bench/http/bench_http   (in a build with the tests; needs the curl tool)

#include "platform/Cancelled.h"
#include "platform/Http.h"
#include "support/ScriptedServer.h"
#include "support/TLSFront.h"
#include "support/TempDir.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <sstream>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace vesk {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int exchanges = 50;

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Each transfer's total time, in milliseconds, as the curl tool reports it.
std::vector<double> curlTimes(const std::string& url, const std::string& bundle) {
    std::string command = "timeout 60 curl -s --cacert '" + bundle + "' -w '%{time_total}\\n'";
    for (int i = 0; i < exchanges; ++i)
        command += " -o /dev/null '" + url + "'";
    std::vector<double> times;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return times;
    char line[64];
    while (std::fgets(line, sizeof line, pipe))
        times.push_back(std::stod(line) * 1000);
    ::pclose(pipe);
    return times;
}

void BM_HttpsInARow(benchmark::State& state) {
    test::ScriptedServer server;
    server.route("GET", "/n", test::Reply::text("n"));
    server.route("GET", "/stall", test::Reply::stalled());
    test::TLSFront front(server.port(), {"127.0.0.1"}, true);
    const test::ScopedEnv trust("SSL_CERT_FILE", front.trustFile());
    const std::string url = front.url("/n");

    for (auto _ : state) {
        std::vector<double> kit;
        for (int i = 0; i < exchanges; ++i) {
            const auto start = Clock::now();
            HttpRequest request;
            request.url = url;
            benchmark::DoNotOptimize(httpFetch(request));
            kit.push_back(millisecondsSince(start));
        }
        const std::vector<double> curl = curlTimes(url, front.trustFile());
        if (curl.size() != static_cast<std::size_t>(exchanges)) {
            state.SkipWithError("the curl tool did not make its requests");
            return;
        }

        state.counters["kit_first_ms"] = kit.front();
        state.counters["kit_median_ms"] = median({kit.begin() + 1, kit.end()});
        state.counters["curl_first_ms"] = curl.front();
        state.counters["curl_median_ms"] = median({curl.begin() + 1, curl.end()});
    }
    server.release();
}
BENCHMARK(BM_HttpsInARow)->Iterations(1)->Unit(benchmark::kMillisecond);

// A loopback port that takes connections and neither reads nor answers; with `full`, its queue is filled
// and it takes none, so that a connection to it waits.
class SilentPort {
public:
    explicit SilentPort(bool full = false) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(fd_, full ? 0 : 64);
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        if (full) {
            for (int i = 0; i < 2; ++i) {
                const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
                ::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
                held_.push_back(filler);
            }
            return;
        }
        acceptor_ = std::thread([this] {
            for (int client; (client = ::accept(fd_, nullptr, nullptr)) >= 0;) {
                const std::lock_guard lock(mutex_);
                held_.push_back(client);
                ++taken_;
            }
        });
    }
    ~SilentPort() {
        ::shutdown(fd_, SHUT_RDWR);
        if (acceptor_.joinable())
            acceptor_.join();
        ::close(fd_);
        for (int fd : held_)
            ::close(fd);
    }
    int port() const { return port_; }
    int taken() const { return taken_; }
    void waitUntilTaken(int count) const {
        while (taken_ < count)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    std::string url(const char* scheme) const {
        return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_) + "/";
    }

private:
    int fd_ = -1;
    int port_ = 0;
    std::mutex mutex_;
    std::vector<int> held_;
    std::atomic<int> taken_ = 0;
    std::thread acceptor_;
};

double percentile(std::vector<double> values, double share) {
    std::sort(values.begin(), values.end());
    // The nearest rank: of 100 values, the 99th is the p99.
    const auto rank = static_cast<std::size_t>(std::ceil(share * static_cast<double>(values.size())));
    const auto at = std::clamp<std::size_t>(rank, 1, values.size()) - 1;
    return values[at];
}

// Starts `call` (which runs an exchange with the stop token it is given), waits for `ready`, requests the
// stop and times it until the call returned.
double stopLatency(const std::function<void(std::stop_token)>& call, const std::function<void()>& ready) {
    std::stop_source stop;
    auto running = std::async(std::launch::async, [&] {
        try {
            call(stop.get_token());
        } catch (const Cancelled&) {
        }
    });
    ready();
    const auto start = Clock::now();
    stop.request_stop();
    running.get();
    return millisecondsSince(start);
}

void BM_StopLatency(benchmark::State& state) {
    constexpr int stops = 100;
    test::ScriptedServer server;
    server.route("GET", "/stall", test::Reply::stalled());
    server.route("GET", "/flood", test::Reply::flood(std::string(16384, 'x'), std::nullopt, true));
    test::Reply open = test::Reply::stream({"data: one\n"});
    open.stallAfterBody = true;
    server.route("GET", "/open", open);
    test::TLSFront front(server.port(), {"127.0.0.1"}, true);
    SilentPort unread;
    test::TLSFront unreadFront(unread.port(), {"127.0.0.1"});
    SilentPort silent;
    SilentPort full(true);
    SilentPort busy;
    // The system's authorities and both fronts' certificates.
    test::TempDir folder;
    const std::string bundle = (folder.path() / "trusted.pem").string();
    {
        std::ofstream out(bundle, std::ios::binary);
        for (const std::string& part : {front.trustFile(), unreadFront.trustFile()})
            out << std::ifstream(part, std::ios::binary).rdbuf();
    }
    const test::ScopedEnv trust("SSL_CERT_FILE", bundle);
    // A first exchange, as in a running program.
    {
        HttpRequest request;
        request.url = front.url("/none");
        (void)httpFetch(request);
    }

    const auto fetch = [](std::string url) {
        return [url](std::stop_token stop) {
            HttpRequest request;
            request.url = url;
            (void)httpFetch(request, stop);
        };
    };
    HttpRequest uploading;
    uploading.method = "POST";
    uploading.url = unreadFront.url("/upload");
    uploading.body = std::string(std::size_t(64) << 20, 'u');
    const auto upload = [&](std::stop_token stop) { (void)httpFetch(uploading, stop); };
    std::atomic<bool> flowing = false;
    const auto body = [&](std::stop_token stop) {
        HttpRequest request;
        request.url = front.url("/flood");
        request.maxBodyBytes = std::size_t(1) << 40;
        (void)httpFetchChunks(request, stop, {}, [&](std::string_view) { flowing = true; });
    };
    const auto stream = [&](std::stop_token stop) {
        HttpRequest request;
        request.url = front.url("/open");
        (void)httpFetchLines(request, stop, {}, [&](std::string_view) { flowing = true; });
    };
    const auto untilFlowing = [&] {
        while (!flowing)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        flowing = false;
    };

    for (auto _ : state) {
        std::vector<std::pair<std::string, std::vector<double>>> phases;
        const auto measure = [&](std::string name, const auto& once) {
            std::vector<double> latencies;
            for (int i = 0; i < stops; ++i)
                latencies.push_back(once());
            phases.emplace_back(std::move(name), std::move(latencies));
        };
        measure("connect", [&] {
            return stopLatency(fetch(full.url("https")),
                               [] { std::this_thread::sleep_for(std::chrono::milliseconds(5)); });
        });
        measure("handshake", [&] {
            // Eight calls hold the pairs that wait idle: the measured one makes a new pair.
            std::stop_source holding;
            std::vector<std::future<void>> held;
            const int before = busy.taken();
            for (int i = 0; i < 8; ++i)
                held.push_back(std::async(std::launch::async, [&] {
                    try {
                        fetch(busy.url("http"))(holding.get_token());
                    } catch (const Cancelled&) {
                    }
                }));
            busy.waitUntilTaken(before + 8);
            const int taken = silent.taken();
            const double latency =
                stopLatency(fetch(silent.url("https")), [&] { silent.waitUntilTaken(taken + 1); });
            holding.request_stop();
            for (auto& call : held)
                call.get();
            return latency;
        });
        measure("upload", [&] {
            const int taken = unread.taken();
            return stopLatency(upload, [&] {
                unread.waitUntilTaken(taken + 1);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            });
        });
        measure("reply", [&] {
            server.clearRequests();
            return stopLatency(fetch(front.url("/stall")), [&] { server.waitForRequests(1); });
        });
        measure("body", [&] { return stopLatency(body, untilFlowing); });
        measure("stream", [&] { return stopLatency(stream, untilFlowing); });
        for (const auto& [name, latencies] : phases) {
            state.counters[name + "_p50_ms"] = percentile(latencies, 0.5);
            state.counters[name + "_p99_ms"] = percentile(latencies, 0.99);
            state.counters[name + "_max_ms"] = *std::max_element(latencies.begin(), latencies.end());
        }
    }
    server.release();
}
BENCHMARK(BM_StopLatency)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace vesk

BENCHMARK_MAIN();
