// GET cards (with filters) and POST cards/{id}/review against a real vesk-server holding 10,000 cards,
// driven over loopback by several client threads. Reports p50 and p99 latency in ms per benchmark.

#include "platform/Process.h"
#include "service/JSONValue.h"

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr int cardCount = 10000;

struct Service {
    std::filesystem::path folder;
    std::unique_ptr<vesk::Process> process;
    int port = 0;
    std::string token;
    std::vector<std::string> cards;

    ~Service() {
        if (process) {
            process->terminate();
            process->wait();
        }
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
};

std::string run(const std::vector<std::string>& args) {
    vesk::Process process(vesk::Process::Options{VESK_SERVER_PROGRAM, args, {}, {}, true, false});
    auto line = process.readLine();
    if (process.wait() != 0 || !line)
        throw std::runtime_error("vesk-server " + args.back() + " failed");
    return *line;
}

httplib::Result call(httplib::Client& client, const std::string& method, const std::string& path,
                     const std::string& token, const std::string& body = {}) {
    httplib::Headers headers{{"Authorization", "Bearer " + token}};
    auto result =
        method == "GET" ? client.Get(path, headers) : client.Post(path, headers, body, "application/json");
    if (!result || result->status != 200)
        throw std::runtime_error(method + " " + path + " failed");
    return result;
}

// One server for the whole program, filled once.
Service& service() {
    static std::unique_ptr<Service> started = [] {
        auto started = std::make_unique<Service>();
        Service& s = *started;
        s.folder =
            std::filesystem::temp_directory_path() / ("vesk-bench-" + std::to_string(std::random_device()()));
        std::filesystem::create_directories(s.folder);
        std::string db = (s.folder / "v.db").string();
        s.token = run({"--db", db, "--mint-token", "Bench"});
        s.process = std::make_unique<vesk::Process>(vesk::Process::Options{
            VESK_SERVER_PROGRAM, {"--port", "0", "--db", db, "--no-starters"}, {}, {}, true, false});
        auto ready = s.process->readLine();
        if (!ready)
            throw std::runtime_error("vesk-server did not start");
        s.port = std::atoi(ready->c_str() + ready->rfind(':') + 1);

        httplib::Client client("127.0.0.1", s.port);
        auto material = vesk::JSONValue::parse(
            call(client, "POST", "/api/materials", s.token,
                 R"({"kind":"text","via":"paste","pages":["Het huis is groot. De boom is oud."]})")
                ->body);
        std::string chat = *material.member("chat")->stringValue();
        std::string tutor = *vesk::JSONValue::parse(
                                 call(client, "POST", "/api/chats/" + chat + "/turns", s.token, "{}")->body)
                                 .member("tutor")
                                 ->member("id")
                                 ->stringValue();
        for (int batch = 0; batch < cardCount / 50; ++batch) {
            std::string ops;
            for (int i = 0; i < 50; ++i) {
                int n = batch * 50 + i;
                ops += std::string(i ? "," : "") + R"({"op":"add","lang":")" + (n % 3 ? "nl" : "de") +
                       R"(","kind":"word","key":"woord)" + std::to_string(n) + R"(","front":"woord )" +
                       std::to_string(n) + R"(","back":"word","example":)" +
                       (n % 10 ? "\"\"" : "\"Het huis is groot.\"") + (n % 7 ? "" : R"(,"hard":true)") + "}";
            }
            auto added = vesk::JSONValue::parse(call(client, "POST", "/api/messages/" + tutor + "/cards",
                                                     s.token, R"({"cards":[)" + ops + "]}")
                                                    ->body);
            for (const auto& card : *added.member("added")->arrayValue())
                s.cards.push_back(*card.member("id")->stringValue());
        }
        return started;
    }();
    return *started;
}

// p50 and p99 of this thread's requests; with several threads the counters are their averages.
void report(benchmark::State& state, std::vector<double>& ms) {
    if (ms.empty())
        return;
    std::sort(ms.begin(), ms.end());
    auto percentile = [&](double p) {
        return ms[static_cast<std::size_t>(p * static_cast<double>(ms.size() - 1))];
    };
    state.counters["p50_ms"] = benchmark::Counter(percentile(0.50), benchmark::Counter::kAvgThreads);
    state.counters["p99_ms"] = benchmark::Counter(percentile(0.99), benchmark::Counter::kAvgThreads);
}

template <class Request> void measure(benchmark::State& state, Request request) {
    Service& s = service();
    httplib::Client client("127.0.0.1", s.port);
    client.set_keep_alive(true);
    client.set_tcp_nodelay(true); // a POST goes out as head and body: no Nagle delay between them
    std::mt19937 random(static_cast<unsigned>(state.thread_index()));
    std::vector<double> mine;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        request(client, s, random);
        mine.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    report(state, mine);
}

void BM_BagFiltered(benchmark::State& state) {
    const char* queries[] = {"/api/cards?lang=de&q=woord12", "/api/cards?hard=1&lang=nl&q=woord9",
                             "/api/cards?due=1&q=woord77", "/api/cards?lang=nl&due=1&hard=1&q=woord5"};
    measure(state, [&](httplib::Client& client, Service& s, std::mt19937& random) {
        benchmark::DoNotOptimize(call(client, "GET", queries[random() % 4], s.token));
    });
}

void BM_BagWhole(benchmark::State& state) {
    measure(state, [&](httplib::Client& client, Service& s, std::mt19937&) {
        benchmark::DoNotOptimize(call(client, "GET", "/api/cards?due=1", s.token));
    });
}

void BM_Review(benchmark::State& state) {
    measure(state, [&](httplib::Client& client, Service& s, std::mt19937& random) {
        const std::string& card = s.cards[random() % s.cards.size()];
        benchmark::DoNotOptimize(call(client, "POST", "/api/cards/" + card + "/review", s.token,
                                      R"({"grade":)" + std::to_string(1 + random() % 4) + "}"));
    });
}

BENCHMARK(BM_BagFiltered)->Threads(1)->Threads(4)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BagWhole)->Threads(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Review)->Threads(1)->Threads(4)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
