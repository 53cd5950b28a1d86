// Reading and writing service-sized JSON: a bag of 10,000 cards and a material of 200,000 characters,
// with nlohmann::json on the same bytes as the yardstick.
#include "service/Card.h"
#include "service/JSONValue.h"
#include "service/Material.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <random>
#include <string>

using namespace vesk;

namespace {

// Words of a few scripts, so that strings carry multi-byte UTF-8 as language texts do.
constexpr const char* words[] = {"Haus",   "Straße", "über", "the",      "quick", "猫",    "が",
                                 "走る",   "день",   "ночь", "déjà",     "vu",    "naïve", "ökonomisch",
                                 "tiempo", "año",    "/",    "\"said\"", "to",    "be"};

std::string phrase(std::mt19937& rng, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) {
        if (i)
            out += ' ';
        out += words[rng() % std::size(words)];
    }
    return out;
}

Bag makeBag() {
    std::mt19937 rng(7);
    constexpr const char* kinds[] = {"word", "phrase", "pattern", "rule"};
    Bag bag;
    for (int i = 0; i < 10000; ++i) {
        CardSummary card;
        card.id = fmt::format("card-{:06}", i);
        card.lang = i % 3 ? "de" : "ja";
        card.kind = kinds[rng() % 4];
        card.key = phrase(rng, 2);
        card.front = phrase(rng, 4);
        card.back = phrase(rng, 12);
        card.due = fmt::format("2026-{:02}-{:02}T12:{:02}:00Z", 1 + i % 12, 1 + i % 28, i % 60);
        card.state = static_cast<CardSummary::State>(rng() % 4);
        card.seen = rng() % 40;
        card.hard = rng() % 5 == 0;
        card.known = rng() % 3 == 0;
        if (i % 4 == 0)
            card.image = fmt::format("img-{:08x}", rng());
        bag.cards.push_back(std::move(card));
    }
    bag.due = 1234;
    bag.hard = 456;
    bag.all = 10000;
    return bag;
}

std::size_t characters(const std::string& text) {
    return static_cast<std::size_t>(std::count_if(
        text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// A long text: passages of eight sentences until the text holds 200,000 characters.
Material makeMaterial() {
    std::mt19937 rng(11);
    Material m;
    m.id = "m-1";
    m.chat = "chat-1";
    m.title = "Ein langer Text";
    m.kind = MaterialKind::web;
    m.path = {"de", "B2"};
    m.source = "https://example.org/a/long/text";
    m.languages = {"de", "en"};
    m.level = "B2";
    std::size_t total = 0;
    for (int p = 0; total < 200000; ++p) {
        Passage passage;
        passage.id = fmt::format("p-{}", p);
        passage.seq = p;
        passage.ref = fmt::format("§{}", p + 1);
        for (int s = 0; s < 8; ++s) {
            auto start = static_cast<std::int64_t>(passage.text.size());
            passage.text += phrase(rng, 6 + static_cast<int>(rng() % 10));
            passage.text += ". ";
            passage.sentences.push_back({start, static_cast<std::int64_t>(passage.text.size() - 1)});
            if (rng() % 3 == 0)
                m.digest.touched.push_back({passage.id, s});
        }
        total += characters(passage.text);
        m.passages.push_back(std::move(passage));
    }
    for (int q = 0; q < 10; ++q)
        m.questions.push_back(Question{fmt::format("q-{}", q),
                                       q + 1,
                                       phrase(rng, 10),
                                       {phrase(rng, 3), phrase(rng, 3), phrase(rng, 3)},
                                       AnswerResult{"1", q % 2 == 0, std::nullopt}});
    m.digest.cards = 120;
    m.digest.known = 40;
    m.digest.progress = 0.35;
    return m;
}

// The service's bytes for each: the default writer, as a reply body would come.
std::string bagBytes() {
    return encodeJSON(makeBag());
}
std::string materialBytes() {
    return encodeJSON(makeMaterial());
}

const std::string& bag() {
    static const std::string bytes = bagBytes();
    return bytes;
}

const std::string& material() {
    static const std::string bytes = materialBytes();
    return bytes;
}

template <const std::string& (*Bytes)()> void ParseJSONValue(benchmark::State& state) {
    const std::string& bytes = Bytes();
    for (auto _ : state) {
        JSONValue v = JSONValue::parse(bytes);
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

template <const std::string& (*Bytes)()> void ParseNlohmann(benchmark::State& state) {
    const std::string& bytes = Bytes();
    for (auto _ : state) {
        auto v = nlohmann::json::parse(bytes);
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

template <class Record, const std::string& (*Bytes)()> void DecodeRecord(benchmark::State& state) {
    const std::string& bytes = Bytes();
    for (auto _ : state) {
        Record r = decodeJSON<Record>(bytes);
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

template <class Record, const std::string& (*Bytes)()> void EncodeRecord(benchmark::State& state) {
    const Record r = decodeJSON<Record>(Bytes());
    std::size_t size = 0;
    for (auto _ : state) {
        std::string text = jsonString(toJSON(r));
        size = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

template <const std::string& (*Bytes)()> void WriteJSONString(benchmark::State& state) {
    JSONValue v = JSONValue::parse(Bytes());
    std::size_t size = 0;
    for (auto _ : state) {
        std::string text = jsonString(v);
        size = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

template <const std::string& (*Bytes)()> void WriteNlohmann(benchmark::State& state) {
    auto v = nlohmann::json::parse(Bytes());
    std::size_t size = 0;
    for (auto _ : state) {
        std::string text = v.dump();
        size = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

} // namespace

// Reading: JSONValue alone, then the record (parse and decode), against nlohmann's parse.
// Writing: jsonString of the JSONValue, then of the record (toJSON and jsonString), against nlohmann's dump.
BENCHMARK(ParseJSONValue<bag>)->Name("Bag/parse/JSONValue")->Unit(benchmark::kMillisecond);
BENCHMARK(DecodeRecord<Bag, bag>)->Name("Bag/parse/record")->Unit(benchmark::kMillisecond);
BENCHMARK(ParseNlohmann<bag>)->Name("Bag/parse/nlohmann")->Unit(benchmark::kMillisecond);
BENCHMARK(WriteJSONString<bag>)->Name("Bag/write/JSONValue")->Unit(benchmark::kMillisecond);
BENCHMARK(EncodeRecord<Bag, bag>)->Name("Bag/write/record")->Unit(benchmark::kMillisecond);
BENCHMARK(WriteNlohmann<bag>)->Name("Bag/write/nlohmann")->Unit(benchmark::kMillisecond);
BENCHMARK(ParseJSONValue<material>)->Name("Material/parse/JSONValue")->Unit(benchmark::kMillisecond);
BENCHMARK(DecodeRecord<Material, material>)->Name("Material/parse/record")->Unit(benchmark::kMillisecond);
BENCHMARK(ParseNlohmann<material>)->Name("Material/parse/nlohmann")->Unit(benchmark::kMillisecond);
BENCHMARK(WriteJSONString<material>)->Name("Material/write/JSONValue")->Unit(benchmark::kMillisecond);
BENCHMARK(EncodeRecord<Material, material>)->Name("Material/write/record")->Unit(benchmark::kMillisecond);
BENCHMARK(WriteNlohmann<material>)->Name("Material/write/nlohmann")->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
