// Latency of GET materials and GET materials/{id} with 1, 4 and 16 keep-alive clients against the real
// vesk-server, on a database filled beforehand (libraries of 1,000 and 10,000 materials, and one material
// of 200,000 characters), and the server's peak memory meanwhile.
//
//   build/bench/server/server_bench   (starts its own vesk-server)

#include "ServerLoad.h"

#include "routes/Auth.h"
#include "routes/Materials.h"
#include "store/Database.h"
#include "support/LocalService.h"

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

using namespace vesk::server;

namespace {

std::string sentenceText(int seed, std::size_t units) {
    static const char* words[] = {"de",    "markt", "opent",  "om",      "acht",   "uur",
                                  "en",    "Anna",  "koopt",  "brood",   "kaas",   "vers",
                                  "fruit", "het",   "regent", "vandaag", "bakker", "zoet"};
    std::string text;
    std::mt19937 random(static_cast<unsigned>(seed));
    int inSentence = 0;
    while (text.size() < units) {
        text += words[random() % std::size(words)];
        if (++inSentence == 9) {
            text += ". ";
            inSentence = 0;
        } else {
            text += ' ';
        }
    }
    text.resize(units);
    return text;
}

struct Library {
    std::string token;
    std::vector<std::string> materials;
};

// An account with `size` library rows of a few sentences each; the long material goes to `longOne`.
Library fillLibrary(const vesk::test::LocalService& service, int size, std::string* longOne) {
    Library library;
    std::string name = "Bench" + std::to_string(size);
    library.token = service.mintToken(name);
    Database db(service.database());
    Transaction transaction(db, Transaction::Kind::write);
    std::string problem;
    std::string account = *findOrCreateAccount(db, name, 0, problem);
    for (int i = 0; i < size; ++i) {
        NewMaterial material;
        material.title = "Text " + std::to_string(i);
        material.kind = "text";
        material.via = "paste";
        material.passages.emplace_back(sentenceText(i, 400), std::nullopt);
        material.passages.emplace_back(sentenceText(i + 1, 300), std::nullopt);
        library.materials.push_back(insertMaterial(db, account, material, 1000 + i));
    }
    if (longOne) {
        NewMaterial big;
        big.title = "Long text";
        big.kind = "text";
        big.via = "paste";
        std::string text = sentenceText(-1, 200000);
        for (std::size_t at = 0; at < text.size(); at += 2000)
            big.passages.emplace_back(text.substr(at, 2000), std::nullopt);
        *longOne = insertMaterial(db, account, big, 0);
    }
    transaction.commit();
    return library;
}

// One server for the whole program, filled once; stopped and its folder removed when the program ends.
struct Fixture {
    vesk::test::LocalService service{vesk::bench::serverProgram(VESK_SERVER_PROGRAM)};
    std::string longMaterial;
    Library small = fillLibrary(service, 1000, &longMaterial);
    Library large = fillLibrary(service, 10000, nullptr);
};

Fixture& fixture() {
    static Fixture instance;
    return instance;
}

constexpr int requestsPerRun = 200;

void get(httplib::Client& client, const std::string& path, const std::string& token) {
    vesk::bench::get(client, path, httplib::Headers{{"Authorization", "Bearer " + token}});
}

void run(benchmark::State& state, const vesk::bench::Request& request) {
    vesk::bench::measureLoad(
        state, []() -> const vesk::test::LocalService& { return fixture().service; }, requestsPerRun,
        request);
}

void libraryRead(benchmark::State& state, bool large) {
    run(state, [large](httplib::Client& client, int, int) {
        get(client, "/api/materials", (large ? fixture().large : fixture().small).token);
    });
}

void materialRead(benchmark::State& state, bool longOne) {
    run(state, [longOne](httplib::Client& client, int c, int i) {
        Fixture& f = fixture();
        const std::string& id =
            longOne ? f.longMaterial
                    : f.small.materials[static_cast<std::size_t>(c * 1000 + i) % f.small.materials.size()];
        get(client, "/api/materials/" + id, f.small.token);
    });
}

} // namespace

BENCHMARK_CAPTURE(libraryRead, library1000, false)->Apply(vesk::bench::withClients);
BENCHMARK_CAPTURE(libraryRead, library10000, true)->Apply(vesk::bench::withClients);
BENCHMARK_CAPTURE(materialRead, small, false)->Apply(vesk::bench::withClients);
BENCHMARK_CAPTURE(materialRead, long200k, true)->Apply(vesk::bench::withClients);

BENCHMARK_MAIN();
