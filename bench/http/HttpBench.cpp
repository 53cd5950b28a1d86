// https exchanges in a row to a loopback TLS server, against the curl tool making the same requests in one
// process, and how soon a stop ends an exchange.
//
// Counters (milliseconds):
//   kit_median_ms   the median of 50 exchanges after the first, one call each;
//   curl_median_ms  the same 50 requests by `curl URL URL ...` (its own figure for each transfer);
//   kit_first_ms, curl_first_ms  the first exchange (connection, handshake, certificate bundle);
//   stop_median_ms, stop_worst_ms  from a stop request during an exchange (the request in, its reply
//                   not) until the call returned, over 20 stops.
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

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <sstream>
#include <stop_token>
#include <string>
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

        std::vector<double> stops;
        for (int i = 0; i < 20; ++i) {
            server.clearRequests();
            std::stop_source stop;
            auto call = std::async(std::launch::async, [&] {
                HttpRequest request;
                request.url = front.url("/stall");
                try {
                    httpFetch(request, stop.get_token());
                } catch (const Cancelled&) {
                }
            });
            server.waitForRequests(1);
            const auto start = Clock::now();
            stop.request_stop();
            call.get();
            stops.push_back(millisecondsSince(start));
        }

        state.counters["kit_first_ms"] = kit.front();
        state.counters["kit_median_ms"] = median({kit.begin() + 1, kit.end()});
        state.counters["curl_first_ms"] = curl.front();
        state.counters["curl_median_ms"] = median({curl.begin() + 1, curl.end()});
        state.counters["stop_median_ms"] = median(stops);
        state.counters["stop_worst_ms"] = *std::max_element(stops.begin(), stops.end());
    }
    server.release();
}
BENCHMARK(BM_HttpsInARow)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace vesk

BENCHMARK_MAIN();
