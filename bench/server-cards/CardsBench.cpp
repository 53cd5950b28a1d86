// GET cards (whole and with filters) and POST cards/{id}/review with 1, 4 and 16 keep-alive clients
// against a real vesk-server holding 10,000 cards, over loopback, and the server's peak memory meanwhile.
//
//   build/bench/server-cards/bench_server_cards   (starts its own vesk-server)

#include "ServerLoad.h"

#include "service/JSONValue.h"
#include "support/LocalService.h"

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr int cardCount = 10000;

httplib::Result post(httplib::Client& client, const std::string& path, const std::string& token,
                     const std::string& body) {
    auto result =
        client.Post(path, httplib::Headers{{"Authorization", "Bearer " + token}}, body, "application/json");
    if (!result)
        throw std::runtime_error("POST " + path + ": " + httplib::to_string(result.error()));
    if (result->status != 200)
        throw std::runtime_error("POST " + path + ": status " + std::to_string(result->status));
    return result;
}

// One server for the whole program, filled once; stopped and its folder removed when the program ends.
struct Service {
    vesk::test::LocalService service{vesk::bench::serverProgram(VESK_SERVER_PROGRAM)};
    std::string token = service.mintToken("Bench");
    std::vector<std::string> cards;

    Service() {
        httplib::Client client("127.0.0.1", vesk::bench::portOf(service));
        auto material = vesk::JSONValue::parse(
            post(client, "/api/materials", token,
                 R"({"kind":"text","via":"paste","pages":["Het huis is groot. De boom is oud."]})")
                ->body);
        std::string chat = *material.member("chat")->stringValue();
        std::string tutor =
            *vesk::JSONValue::parse(post(client, "/api/chats/" + chat + "/turns", token, "{}")->body)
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
            auto added = vesk::JSONValue::parse(
                post(client, "/api/messages/" + tutor + "/cards", token, R"({"cards":[)" + ops + "]}")->body);
            for (const auto& card : *added.member("added")->arrayValue())
                cards.push_back(*card.member("id")->stringValue());
        }
    }
};

Service& service() {
    static Service instance;
    return instance;
}

constexpr int requestsPerRun = 200;

std::string_view get(httplib::Client& client, const std::string& path) {
    return vesk::bench::get(client, path, httplib::Headers{{"Authorization", "Bearer " + service().token}});
}

void run(benchmark::State& state, int perRun, const vesk::bench::Request& request) {
    vesk::bench::measureLoad(
        state, []() -> const vesk::test::LocalService& { return service().service; }, perRun, request);
}

void BM_BagFiltered(benchmark::State& state) {
    const char* queries[] = {"/api/cards?lang=de&q=woord12", "/api/cards?hard=1&lang=nl&q=woord9",
                             "/api/cards?due=1&q=woord77", "/api/cards?lang=nl&due=1&hard=1&q=woord5"};
    run(state, requestsPerRun, [&](httplib::Client& client, int c, int i) {
        benchmark::DoNotOptimize(get(client, queries[(c + i) % 4]));
    });
}

// The whole bag of 10,000 cards: the largest reply of the service.
void BM_BagWhole(benchmark::State& state) {
    run(state, requestsPerRun,
        [&](httplib::Client& client, int, int) { benchmark::DoNotOptimize(get(client, "/api/cards")); });
}

void BM_Review(benchmark::State& state) {
    run(state, 4 * requestsPerRun, [&](httplib::Client& client, int c, int i) {
        std::mt19937 random(static_cast<unsigned>(c * 100003 + i));
        const auto& cards = service().cards;
        const std::string& card = cards[random() % cards.size()];
        benchmark::DoNotOptimize(post(client, "/api/cards/" + card + "/review", service().token,
                                      R"({"grade":)" + std::to_string(1 + random() % 4) + "}"));
    });
}

BENCHMARK(BM_BagWhole)->Apply(vesk::bench::withClients);
BENCHMARK(BM_BagFiltered)->Apply(vesk::bench::withClients);
BENCHMARK(BM_Review)->Apply(vesk::bench::withClients);

} // namespace

BENCHMARK_MAIN();
