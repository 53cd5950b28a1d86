// One scripted tutor turn of N text deltas and 10 widget calls, end to end: the engine opens the turn at a
// real vesk-server, streams the reply from a scripted Anthropic model on loopback, shows the widgets and
// stores the reply. The same stream read by the provider alone is the baseline: the counters give the
// client's CPU per turn, the part of it the engine adds beyond the model's stream, and the latency the
// engine adds per event.
//
//   build/bench/turn/turn_bench   (starts its own vesk-server and model server)

#include "support/ModelServer.h"

#include "engine/Engine.h"
#include "models/ModelConnection.h"
#include "support/LocalService.h"
#include "support/TempDir.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <memory>

namespace vesk {
namespace {

constexpr int widgetCalls = 10;

double processCPUSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The first answer: N deltas in ten runs, each run followed by a widget call.
// The Anthropic event stream of one scripted reply.
test::Reply streamedReply(const JSONValue& reply) {
    test::RecordedRequest request;
    request.method = "POST";
    request.path = request.target = "/v1/messages";
    request.body = R"({"stream":true})";
    return test::renderModelReply(reply, request);
}

test::Reply bigReply(int deltas) {
    JSONValue::Array steps;
    for (int w = 0; w < widgetCalls; ++w) {
        JSONValue::Array pieces;
        for (int i = 0; i < deltas / widgetCalls; ++i)
            pieces.push_back(JSONValue(fmt::format("wort{} ", i)));
        steps.push_back(JSONValue(JSONObject{{"text", JSONValue(std::move(pieces))}}));
        steps.push_back(JSONValue::parse(fmt::format(
            R"({{"tool":{{"id":"tu{}","name":"show_explain","input":{{"title":"Punkt {}","kind":"grammar","points":["Verb second."]}}}},"pieces":4}})",
            w, w)));
    }
    test::Reply reply = streamedReply(JSONValue(JSONObject{{"steps", JSONValue(std::move(steps))}}));
    // Larger writes keep the scripted server's own share of the CPU small.
    std::vector<std::string> blocks;
    for (auto& chunk : *reply.chunks) {
        if (blocks.empty() || blocks.back().size() > 16384)
            blocks.emplace_back();
        blocks.back() += chunk;
    }
    reply.chunks = std::move(blocks);
    return reply;
}

struct World {
    World()
        : service(VESK_SERVER_PATH), token(service.mintToken("bench")),
          api(std::make_shared<VeskAPI>(
              service.apiBase(), [t = token] { return std::optional(t); }, temp.path() / "audio",
              temp.path() / "images")) {
        finalReply = streamedReply(JSONValue::parse(R"({"steps":[{"text":"Fertig."}]})"));
        model.route("POST", "/v1/messages", [this](const test::RecordedRequest& request) {
            if (request.body.find("tool_result") != std::string::npos)
                return finalReply;
            std::lock_guard lock(mutex);
            return firstReply;
        });
        profile = api->saveProfile(Profile{"en", "Anna", {LanguageGoal{"de", "B1", std::nullopt}}});
        provider = makeProvider(ModelConnection::make(ModelMode::claudeAPI, std::nullopt, "claude-bench",
                                                      std::nullopt, "high", std::nullopt),
                                "key", *api, ModelEndpoints{.anthropicAPI = model.url("/v1")});
    }

    void setDeltas(int deltas) {
        std::lock_guard lock(mutex);
        firstReply = bigReply(deltas);
    }

    test::ScriptedServer model;
    test::LocalService service;
    test::TempDir temp;
    std::string token;
    std::shared_ptr<VeskAPI> api;
    std::shared_ptr<const ModelProvider> provider;
    Profile profile;
    std::mutex mutex;
    test::Reply firstReply;
    test::Reply finalReply;
};

// Made by the first benchmark; main ends it (its vesk-server, model server and folders) after the last.
std::unique_ptr<World> instance;

World& world() {
    if (!instance)
        instance = std::make_unique<World>();
    return *instance;
}

// The stream alone: the provider with callbacks that do nothing but answer the widget calls.
void streamOnly(World& w) {
    ModelTurn turn;
    turn.system = "s";
    turn.subject = "subject";
    turn.ask = "ask";
    turn.tools = Harness::bundled().toolsForSubject(ChatSubject::Kind::material);
    turn.text = [](const std::string& delta) { benchmark::DoNotOptimize(delta.data()); };
    turn.started = [](const std::string&) {};
    turn.call = [](const std::string&, const JSONValue&) { return ToolTask::finished({"shown", false}); };
    w.provider->reply(turn, {});
}

void turnEndToEnd(benchmark::State& state) {
    World* started = nullptr;
    try {
        started = &world();
    } catch (const std::exception& error) { // main still ends what was started
        state.SkipWithError(error.what());
        return;
    }
    World& w = *started;
    const int deltas = static_cast<int>(state.range(0));
    w.setDeltas(deltas);
    MaterialNew text;
    text.pages = {"Der Fuchs schläft. Er träumt von Hühnern."};

    double turnCPU = 0, turnWall = 0, streamCPU = 0, streamWall = 0;
    std::size_t events = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Material material = w.api->createMaterial(text);
        double cpu = processCPUSeconds(), wall = now();
        streamOnly(w);
        streamCPU += processCPUSeconds() - cpu;
        streamWall += now() - wall;
        Engine engine(w.api, bundledHarness(), w.provider, w.profile);
        state.ResumeTiming();

        cpu = processCPUSeconds();
        wall = now();
        auto stream = engine.turn(material, TurnStart{.text = "Erkläre."});
        std::size_t count = 0;
        bool finished = false;
        while (auto event = stream.receive()) {
            ++count;
            finished = std::holds_alternative<TurnUpdate::Finished>(*event);
        }
        turnCPU += processCPUSeconds() - cpu;
        turnWall += now() - wall;
        events = count;
        if (!finished)
            state.SkipWithError("the turn did not finish");
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["events"] = static_cast<double>(events);
    state.counters["client_cpu_ms"] = turnCPU / n * 1e3;
    state.counters["stream_cpu_ms"] = streamCPU / n * 1e3;
    state.counters["engine_cpu_ms"] = (turnCPU - streamCPU) / n * 1e3;
    state.counters["added_us_per_event"] = (turnWall - streamWall) / n / static_cast<double>(events) * 1e6;
    state.counters["client_cpu_us_per_event"] = turnCPU / n / static_cast<double>(events) * 1e6;
}

BENCHMARK(turnEndToEnd)
    ->Arg(1250)
    ->Arg(2500)
    ->Arg(5000)
    ->Arg(10000)
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
} // namespace vesk

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    vesk::instance.reset();
    return 0;
}
