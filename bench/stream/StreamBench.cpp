// A streamed tutor reply through a provider's stream reader and the shared tool loop.
//
// Two shapes, at 1x, 4x and 16x their size:
//   - text: 20,000 text deltas and 50 tool calls (4 input deltas each);
//   - input: one tool call whose input arrives in 16,000 small deltas.
// Counters:
//   cpu_ns_per_delta  CPU time of the reading thread and the loop's thread, per delta;
//   settle_us         from the last line of round 1 to the request of round 2 (tool results ready);
//   finish_us         from the last line of the last round to the end of the reply.
// FinishGrowth: the finish at 1x, 4x, 16x and 64x the input shape in one row, and x64 over x1.
// (Both with the loop caught up when the last line arrives, as behind a real network.)
// OverHTTP: the same stream over loopback from a local server (process CPU, the server's included).
// Linear growth shows as a flat cpu_ns_per_delta across the sizes.
//
//   build/bench/stream/bench_stream   (OverHTTP only in a build with the tests)

#include "harness/Harness.h"
#include "models/AnthropicMessages.h"
#include "models/OpenAIChat.h"
#include "models/ToolLoop.h"
#include "service/JSONValue.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#ifdef VESK_BENCH_HTTP
#include "support/ScriptedServer.h"
#endif

#include <atomic>
#include <chrono>
#include <ctime>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace vesk {
namespace {

using Clock = std::chrono::steady_clock;

double threadCPUSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

struct Shape {
    int texts = 0;
    int tools = 0;
    int inputPieces = 0;
    int deltas() const { return texts + tools * inputPieces; }
};

Shape shape(bool inputHeavy, int scale) {
    if (inputHeavy)
        return {0, 1, 16000 * scale};
    return {20000 * scale, 50 * scale, 4};
}

std::string toolInputText(int pieces) {
    std::string text = "{\"items\":[";
    for (int i = 0; i < pieces; ++i)
        text += fmt::format("{}\"w{}\"", i ? "," : "", i);
    return text + "]}";
}

// `count` pieces of about equal size.
std::vector<std::string> split(const std::string& text, int count) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (int i = 1; i <= count; ++i) {
        const std::size_t end = text.size() * static_cast<std::size_t>(i) / static_cast<std::size_t>(count);
        pieces.push_back(text.substr(start, end - start));
        start = end;
    }
    return pieces;
}

std::string data(const JSONValue& event) {
    return "data: " + jsonString(event);
}

std::vector<std::string> anthropicLines(const Shape& s) {
    std::vector<std::string> lines;
    auto event = [&](const std::string& type, JSONObject rest) {
        rest.set("type", type);
        lines.push_back("event: " + type);
        lines.push_back(data(rest));
        lines.emplace_back();
    };
    event("message_start", {{"message", JSONObject{{"id", "m"}, {"content", JSONValue::Array{}}}}});
    int index = 0;
    if (s.texts > 0) {
        event("content_block_start",
              {{"index", index}, {"content_block", JSONObject{{"type", "text"}, {"text", ""}}}});
        for (int i = 0; i < s.texts; ++i)
            event("content_block_delta",
                  {{"index", index},
                   {"delta", JSONObject{{"type", "text_delta"}, {"text", fmt::format("word{} ", i)}}}});
        event("content_block_stop", {{"index", index}});
        ++index;
    }
    const std::string input = toolInputText(s.inputPieces);
    for (int t = 0; t < s.tools; ++t, ++index) {
        event("content_block_start", {{"index", index},
                                      {"content_block", JSONObject{{"type", "tool_use"},
                                                                   {"id", fmt::format("toolu_{}", t)},
                                                                   {"name", "show_examples"},
                                                                   {"input", JSONObject{}}}}});
        for (const auto& piece : split(input, s.inputPieces))
            event("content_block_delta",
                  {{"index", index},
                   {"delta", JSONObject{{"type", "input_json_delta"}, {"partial_json", piece}}}});
        event("content_block_stop", {{"index", index}});
    }
    event("message_delta", {{"delta", JSONObject{{"stop_reason", s.tools ? "tool_use" : "end_turn"}}}});
    event("message_stop", {});
    return lines;
}

std::vector<std::string> openAILines(const Shape& s) {
    std::vector<std::string> lines;
    auto chunk = [&](JSONObject delta, JSONValue finish = nullptr) {
        lines.push_back(data(JSONObject{
            {"id", "c"},
            {"choices", JSONValue::Array{JSONObject{
                            {"index", 0}, {"delta", std::move(delta)}, {"finish_reason", finish}}}}}));
        lines.emplace_back();
    };
    for (int i = 0; i < s.texts; ++i)
        chunk({{"content", fmt::format("word{} ", i)}});
    const std::string input = toolInputText(s.inputPieces);
    for (int t = 0; t < s.tools; ++t) {
        chunk({{"tool_calls",
                JSONValue::Array{JSONObject{{"index", t},
                                            {"id", fmt::format("call_{}", t)},
                                            {"function", JSONObject{{"name", "show_examples"}}}}}}});
        for (const auto& piece : split(input, s.inputPieces))
            chunk({{"tool_calls", JSONValue::Array{JSONObject{
                                      {"index", t}, {"function", JSONObject{{"arguments", piece}}}}}}});
    }
    chunk({}, s.tools ? "tool_calls" : "stop");
    lines.push_back("data: [DONE]");
    return lines;
}

struct Timing {
    Clock::time_point lastLine;
    double readerCPU = 0;
};

// Events handed on by the reader and taken by the loop. Before the last line the reader waits for the loop
// to catch up, as it would behind a network that is slower than both: so the finish is measured from the
// last byte, not from the end of a backlog that no real stream builds.
struct Progress {
    std::atomic<long> emitted = 0;
    std::atomic<long> consumed = 0;
};

// A stream that reads prepared lines on its own thread, as a provider reads its socket.
template <class Reader>
ModelStream lineStream(const std::vector<std::string>& lines, Timing& timing, Progress& progress) {
    return ModelStream::start([&lines, &timing, &progress](Channel<ModelEvent>& out, std::stop_token) {
        std::size_t finalLine = lines.size() - 1;
        while (finalLine > 0 && !lines[finalLine].starts_with("data:"))
            --finalLine;
        double start = threadCPUSeconds();
        Reader reader;
        const auto emit = [&](ModelEvent event) {
            ++progress.emitted;
            out.send(std::move(event));
        };
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (i == finalLine) {
                timing.readerCPU += threadCPUSeconds() - start;
                while (progress.consumed.load() < progress.emitted.load())
                    std::this_thread::yield();
                start = threadCPUSeconds();
                timing.lastLine = Clock::now();
            }
            if (auto message = reader.handleLine(lines[i], emit)) {
                out.send(std::move(*message));
                break;
            }
        }
        timing.readerCPU += threadCPUSeconds() - start;
    });
}

ModelTurn benchTurn(std::string& shown, Progress& progress) {
    ToolSpec examples;
    examples.name = "show_examples";
    examples.kind = ToolSpec::Kind::widget;
    examples.widget = "examples";
    examples.description = "Shows examples.";
    examples.inputSchema = JSONObject{{"type", "object"}};
    ModelTurn turn;
    turn.system = "You are a tutor.";
    turn.subject = "<material>Text</material>";
    turn.ask = "<ask>Explain.</ask>";
    turn.tools = {examples};
    turn.text = [&shown, &progress](const std::string& text) {
        shown += text;
        if (text != "\n") // the separator between rounds is the loop's own
            ++progress.consumed;
    };
    turn.started = [&progress](const std::string&) { ++progress.consumed; };
    turn.call = [&progress](const std::string&, const JSONValue&) {
        ++progress.consumed;
        return ToolTask::finished({"shown", false});
    };
    return turn;
}

// The times of one reply, in seconds: CPU of both threads, settle and finish.
struct ReplyTimes {
    double cpu = 0;
    double settle = 0;
    double finish = 0;
};

template <class Reader>
ReplyTimes runReply(const std::vector<std::string>& first, const std::vector<std::string>& last) {
    std::string shown;
    Progress progress;
    ModelTurn turn = benchTurn(shown, progress);
    Timing round1, round2;
    Clock::time_point secondRequest;
    int requests = 0;
    const double loopStart = threadCPUSeconds();
    toolLoop(turn,
             [&](const std::string&, std::vector<JSONValue>, const std::vector<JSONValue>&) {
                 if (requests++ == 0)
                     return lineStream<Reader>(first, round1, progress);
                 secondRequest = Clock::now();
                 return lineStream<Reader>(last, round2, progress);
             },
             {});
    const auto end = Clock::now();
    benchmark::DoNotOptimize(shown);
    return {threadCPUSeconds() - loopStart + round1.readerCPU + round2.readerCPU,
            std::chrono::duration<double>(secondRequest - round1.lastLine).count(),
            std::chrono::duration<double>(end - round2.lastLine).count()};
}

template <class Reader>
void runStreamed(benchmark::State& state, std::vector<std::string> (*render)(const Shape&)) {
    const Shape s = shape(state.range(0) != 0, static_cast<int>(state.range(1)));
    const std::vector<std::string> first = render(s);
    const std::vector<std::string> last = render(Shape{1, 0, 0});
    double cpu = 0, settle = 0, finish = 0;
    for (auto _ : state) {
        const ReplyTimes times = runReply<Reader>(first, last);
        cpu += times.cpu;
        settle += times.settle;
        finish += times.finish;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["deltas"] = s.deltas();
    state.counters["cpu_ns_per_delta"] = cpu / n / s.deltas() * 1e9;
    state.counters["settle_us"] = settle / n * 1e6;
    state.counters["finish_us"] = finish / n * 1e6;
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * s.deltas());
}

// The finish of a reply whose one tool input is 1, 4, 16 and 64 times longer, side by side in one row;
// linear work there shows as growth_x64 near 64 or below (the finish also has a fixed part).
template <class Reader>
void runFinishGrowth(benchmark::State& state, std::vector<std::string> (*render)(const Shape&)) {
    constexpr int scales[] = {1, 4, 16, 64};
    std::vector<std::vector<std::string>> firsts;
    for (int scale : scales)
        firsts.push_back(render(shape(true, scale)));
    const std::vector<std::string> last = render(Shape{1, 0, 0});
    double finish[std::size(scales)] = {};
    for (auto _ : state)
        for (std::size_t i = 0; i < std::size(scales); ++i)
            finish[i] += runReply<Reader>(firsts[i], last).finish;
    const double n = static_cast<double>(state.iterations());
    for (std::size_t i = 0; i < std::size(scales); ++i)
        state.counters[fmt::format("finish_x{}_us", scales[i])] = finish[i] / n * 1e6;
    state.counters["growth_x64"] = finish[3] / finish[0];
}

void BM_AnthropicReply(benchmark::State& state) {
    runStreamed<AnthropicMessages::StreamReader>(state, anthropicLines);
}
void BM_OpenAIReply(benchmark::State& state) {
    runStreamed<OpenAIChat::StreamReader>(state, openAILines);
}

// Arguments: {0: many text deltas and 50 calls, 1: one call's input in many deltas} x {1, 4, 16}.
void sizes(benchmark::internal::Benchmark* b) {
    for (int heavy : {0, 1})
        for (int scale : {1, 4, 16})
            b->Args({heavy, scale});
    b->ArgNames({"input", "x"})->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_AnthropicReply)->Apply(sizes);
BENCHMARK(BM_OpenAIReply)->Apply(sizes);

void BM_AnthropicFinishGrowth(benchmark::State& state) {
    runFinishGrowth<AnthropicMessages::StreamReader>(state, anthropicLines);
}
void BM_OpenAIFinishGrowth(benchmark::State& state) {
    runFinishGrowth<OpenAIChat::StreamReader>(state, openAILines);
}
BENCHMARK(BM_AnthropicFinishGrowth)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenAIFinishGrowth)->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef VESK_BENCH_HTTP
// The whole road: loopback HTTP in network pieces of 1,400 bytes, curl, the line splitter, the reader and
// the loop. Process CPU time, the local server's included.
void BM_AnthropicReplyOverHTTP(benchmark::State& state) {
    const Shape s = shape(state.range(0) != 0, static_cast<int>(state.range(1)));
    auto piecesOf = [](const std::vector<std::string>& lines) {
        std::string body;
        for (const auto& line : lines)
            body += line + "\n";
        std::vector<std::string> pieces;
        for (std::size_t at = 0; at < body.size(); at += 1400)
            pieces.push_back(body.substr(at, 1400));
        return pieces;
    };
    test::ScriptedServer server;
    server.route("POST", "/v1/messages",
                 [first = test::Reply::stream(piecesOf(anthropicLines(s))),
                  last = test::Reply::stream(piecesOf(anthropicLines(Shape{1, 0, 0})))](
                     const test::RecordedRequest& request) {
                     return request.body.find("tool_result") == std::string::npos ? first : last;
                 });
    AnthropicMessages model(server.url("/v1"), {"x-api-key", "bench"}, "m", "f", "high");
    for (auto _ : state) {
        std::string shown;
        Progress progress;
        model.reply(benchTurn(shown, progress), {});
        benchmark::DoNotOptimize(shown);
    }
    state.counters["deltas"] = s.deltas();
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * s.deltas());
}
BENCHMARK(BM_AnthropicReplyOverHTTP)->Apply(sizes)->MeasureProcessCPUTime();
#endif

} // namespace
} // namespace vesk

BENCHMARK_MAIN();
