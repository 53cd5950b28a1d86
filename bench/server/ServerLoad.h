#pragma once

// Loopback load on a running vesk-server, shared by the server benchmarks. Each run opens new keep-alive
// connections, one per client, as a client program would: every request counts, the first one with its
// connect. Figures: p50 and p99 in ms over all requests, and the server's peak resident memory during
// the run.

#include "support/LocalService.h"

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vesk::bench {

// The server program: VESK_BENCH_SERVER when set (to compare another build on the same machine state),
// else the one built beside the benchmark.
inline std::string serverProgram(const char* built) {
    const char* other = std::getenv("VESK_BENCH_SERVER");
    return other && *other ? other : built;
}

// A client's reply buffer, made ready before its first request: the bench's own first touch of a few MB
// (tens of ms on a virtual machine, and serialised across the client threads of this one process) is the
// client's cost, not the server's.
inline std::string& replyBuffer() {
    thread_local std::string buffer;
    return buffer;
}

inline void prepareReplyBuffer() {
    constexpr std::size_t largestReply = 8 * 1024 * 1024;
    auto& buffer = replyBuffer();
    buffer.assign(largestReply, '\0');
    buffer.clear();
}

// GET `path` into the reply buffer; throws unless the answer is 200.
inline std::string_view get(httplib::Client& client, const std::string& path,
                            const httplib::Headers& headers) {
    auto& body = replyBuffer();
    body.clear();
    auto result = client.Get(path, headers, [&](const char* data, std::size_t size) {
        body.append(data, size);
        return true;
    });
    if (!result)
        throw std::runtime_error("GET " + path + ": " + httplib::to_string(result.error()));
    if (result->status != 200)
        throw std::runtime_error("GET " + path + ": status " + std::to_string(result->status));
    return body;
}

// One request on the client's connection; throws when it fails.
using Request = std::function<void(httplib::Client& client, int clientIndex, int requestIndex)>;

// Starts the server's peak resident memory afresh from its current size.
inline void resetPeakMemory(pid_t pid) {
    std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5";
}

// A size field of the process's status ("VmHWM", "VmRSS") in MB.
inline double memoryMB(pid_t pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with(field + ":"))
            return std::stod(line.substr(field.size() + 1)) / 1024.0;
    throw std::runtime_error("no " + field + " for process " + std::to_string(pid));
}

// VmHWM of the process in MB.
inline double peakMemoryMB(pid_t pid) {
    return memoryMB(pid, "VmHWM");
}

// `clients` connections at once, `perClient` requests each; every latency in ms.
inline std::vector<double> runClients(int port, int clients, int perClient, const Request& request) {
    std::vector<std::vector<double>> latencies(static_cast<std::size_t>(clients));
    std::exception_ptr failure;
    std::mutex failureMutex;
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c)
        threads.emplace_back([&, c] {
            try {
                httplib::Client client("127.0.0.1", port);
                client.set_keep_alive(true);
                client.set_tcp_nodelay(true); // a POST goes out as head and body: no Nagle delay
                client.set_read_timeout(60);
                prepareReplyBuffer();
                for (int i = 0; i < perClient; ++i) {
                    auto begin = std::chrono::steady_clock::now();
                    request(client, c, i);
                    latencies[static_cast<std::size_t>(c)].push_back(
                        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin)
                            .count());
                }
            } catch (...) {
                std::lock_guard lock(failureMutex);
                if (!failure)
                    failure = std::current_exception();
            }
        });
    for (auto& thread : threads)
        thread.join();
    if (failure)
        std::rethrow_exception(failure);
    std::vector<double> all;
    for (const auto& mine : latencies)
        all.insert(all.end(), mine.begin(), mine.end());
    return all;
}

// The port of a LocalService's url.
inline int portOf(const vesk::test::LocalService& service) {
    return std::stoi(service.url().substr(service.url().rfind(':') + 1));
}

// Runs the load with state.range(0) clients, about `perRun` requests in all, once per benchmark iteration
// against the server `start` gives (the first call starts it), and reports p50_ms, p99_ms, requests and
// peak_rss_mb (the server's, during these runs). A server that cannot start or a failed request ends the
// benchmark with its error.
inline void measureLoad(benchmark::State& state,
                        const std::function<const vesk::test::LocalService&()>& start, int perRun,
                        const Request& request) {
    int clients = static_cast<int>(state.range(0));
    std::vector<double> all;
    pid_t server = -1;
    try {
        const auto& service = start();
        server = service.pid();
        resetPeakMemory(server);
        for (auto _ : state) {
            auto round = runClients(portOf(service), clients, std::max(perRun / clients, 10), request);
            all.insert(all.end(), round.begin(), round.end());
        }
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
        return;
    }
    std::sort(all.begin(), all.end());
    auto quantile = [&](double q) {
        return all[static_cast<std::size_t>(q * static_cast<double>(all.size() - 1))];
    };
    state.counters["clients"] = clients;
    state.counters["p50_ms"] = quantile(0.50);
    state.counters["p99_ms"] = quantile(0.99);
    state.counters["requests"] = static_cast<double>(all.size());
    state.counters["peak_rss_mb"] = peakMemoryMB(server);
}

// 1, 4 and 16 clients, one run each.
inline void withClients(benchmark::internal::Benchmark* b) {
    b->ArgName("clients")
        ->Arg(1)
        ->Arg(4)
        ->Arg(16)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
}

} // namespace vesk::bench
