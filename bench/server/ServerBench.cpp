// Latency of GET materials and GET materials/{id} under a loopback load of 8 keep-alive connections,
// against the real vesk-server on a database filled beforehand (libraries of 1,000 and 10,000 materials,
// and one material of 200,000 characters). Reports p50 and p99 in ms as counters.

#include "routes/Auth.h"
#include "store/Database.h"
#include "routes/Materials.h"
#include "store/Schema.h"

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <thread>

extern char** environ;

using namespace vesk::server;

namespace {

constexpr int connections = 8;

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

// A database with one account, `size` library rows of a few sentences each, and one long material.
struct Fixture {
    std::filesystem::path dir;
    std::string token;
    std::string longMaterial;
    std::vector<std::string> materials;
    pid_t pid = -1;
    int port = 0;

    explicit Fixture(int size) {
        dir = std::filesystem::temp_directory_path() /
              ("vesk-server-bench-" + std::to_string(getpid()) + "-" + std::to_string(size));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        {
            Database db(dir / "v.db");
            migrate(db);
            Transaction transaction(db, Transaction::Kind::write);
            std::string problem;
            std::string account = *findOrCreateAccount(db, "Bench", 0, problem);
            token = openSession(db, account, 0);
            for (int i = 0; i < size; ++i) {
                NewMaterial material;
                material.title = "Text " + std::to_string(i);
                material.kind = "text";
                material.via = "paste";
                material.passages.emplace_back(sentenceText(i, 400), std::nullopt);
                material.passages.emplace_back(sentenceText(i + 1, 300), std::nullopt);
                materials.push_back(insertMaterial(db, account, material, 1000 + i));
            }
            NewMaterial big;
            big.title = "Long text";
            big.kind = "text";
            big.via = "paste";
            std::string text = sentenceText(-1, 200000);
            for (std::size_t at = 0; at < text.size(); at += 2000)
                big.passages.emplace_back(text.substr(at, 2000), std::nullopt);
            longMaterial = insertMaterial(db, account, big, 0);
            transaction.commit();
        }
        start();
    }

    void start() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        int log = open((dir / "log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_adddup2(&actions, log, 2);
        std::string db = (dir / "v.db").string();
        std::vector<std::string> args{VESK_SERVER_PROGRAM, "--port", "0", "--db", db, "--no-starters"};
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn(&pid, VESK_SERVER_PROGRAM, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        close(log);
        std::string line;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n')
            line += c;
        close(fds[0]);
        port = std::atoi(line.c_str() + line.rfind(':') + 1);
        if (port <= 0)
            throw std::runtime_error("vesk-server did not start: " + line);
    }

    ~Fixture() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        std::filesystem::remove_all(dir);
    }
};

Fixture& fixture(int size) {
    static std::map<int, std::unique_ptr<Fixture>> fixtures;
    auto& slot = fixtures[size];
    if (!slot)
        slot = std::make_unique<Fixture>(size);
    return *slot;
}

// Runs `perConnection` requests on each of 8 connections at once; returns every latency in ms.
std::vector<double> load(const Fixture& f, const std::function<std::string(int, int)>& path,
                         int perConnection) {
    std::vector<std::vector<double>> latencies(connections);
    std::vector<std::thread> threads;
    for (int c = 0; c < connections; ++c)
        threads.emplace_back([&, c] {
            httplib::Client client("127.0.0.1", f.port);
            client.set_keep_alive(true);
            client.set_read_timeout(60);
            httplib::Headers headers{{"Authorization", "Bearer " + f.token}};
            for (int i = 0; i < perConnection; ++i) {
                auto begin = std::chrono::steady_clock::now();
                auto reply = client.Get(path(c, i), headers);
                auto end = std::chrono::steady_clock::now();
                if (!reply || reply->status != 200)
                    throw std::runtime_error("request failed");
                latencies[c].push_back(std::chrono::duration<double, std::milli>(end - begin).count());
            }
        });
    for (auto& t : threads)
        t.join();
    std::vector<double> all;
    for (auto& l : latencies)
        all.insert(all.end(), l.begin(), l.end());
    std::sort(all.begin(), all.end());
    return all;
}

void report(benchmark::State& state, const std::vector<double>& sorted) {
    auto quantile = [&](double q) {
        return sorted[static_cast<std::size_t>(q * static_cast<double>(sorted.size() - 1))];
    };
    state.counters["p50_ms"] = quantile(0.50);
    state.counters["p99_ms"] = quantile(0.99);
    state.counters["requests"] = static_cast<double>(sorted.size());
}

void libraryRead(benchmark::State& state) {
    Fixture& f = fixture(static_cast<int>(state.range(0)));
    int perConnection = state.range(0) >= 10000 ? 25 : 100;
    std::vector<double> all;
    for (auto _ : state) {
        auto round = load(
            f, [](int, int) { return std::string("/api/materials"); }, perConnection);
        all.insert(all.end(), round.begin(), round.end());
    }
    std::sort(all.begin(), all.end());
    report(state, all);
}

void materialRead(benchmark::State& state, bool longOne) {
    Fixture& f = fixture(static_cast<int>(state.range(0)));
    std::vector<double> all;
    for (auto _ : state) {
        auto round = load(
            f,
            [&](int c, int i) {
                const std::string& id =
                    longOne ? f.longMaterial
                            : f.materials[static_cast<std::size_t>(c * 1000 + i) % f.materials.size()];
                return "/api/materials/" + id;
            },
            longOne ? 25 : 100);
        all.insert(all.end(), round.begin(), round.end());
    }
    std::sort(all.begin(), all.end());
    report(state, all);
}

} // namespace

BENCHMARK(libraryRead)->Arg(1000)->Arg(10000)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(materialRead, small, false)
    ->Arg(1000)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(materialRead, long200k, true)
    ->Arg(1000)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
