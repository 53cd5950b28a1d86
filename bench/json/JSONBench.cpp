// Reading and writing service-sized JSON, four documents of about 2 MB: a bag of 10,000 cards, a long
// material, the word timings of a long speech (numbers) and a chat history of code and quotes (escapes);
// and reading four of the same size written elsewhere (Corpus.h), of numbers and escapes in other shapes.
// nlohmann::json, RapidJSON and simdjson's DOM run on the same bytes as yardsticks.
//
//   build/bench/json/bench_json

#include "Corpus.h"

#include "service/Card.h"
#include "service/Image.h"
#include "service/JSONValue.h"
#include "service/Material.h"
#include "service/Message.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <simdjson.h>

#include <algorithm>
#include <malloc.h>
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

// A long text: passages of eight sentences, with their sentence spans, until the text reaches 1.5 MB.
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
    for (int p = 0; total < 1'500'000; ++p) {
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
        total += passage.text.size();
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

// Numbers: the word timings of a long spoken text, times in seconds with a fraction.
SpeechResponse makeSpeech() {
    std::mt19937 rng(13);
    SpeechResponse speech;
    speech.audioUrl = "https://example.org/audio/long.ogg";
    std::int64_t at = 0;
    double t = 0;
    for (int i = 0; i < 40000; ++i) {
        SpokenWord word;
        word.start = at;
        word.end = at + 2 + static_cast<std::int64_t>(rng() % 12);
        at = word.end + 1;
        word.t0 = t + static_cast<double>(rng() % 200) / 1000;
        word.t1 = word.t0 + 0.05 + static_cast<double>(rng() % 700) / 1000;
        t = word.t1;
        speech.words.push_back(word);
    }
    return speech;
}

// Escapes: tutor replies full of code, quotes, paths, tabs and line breaks, with the ask as given.
History makeHistory() {
    std::mt19937 rng(17);
    constexpr const char* pieces[] = {"\"Straße\"",
                                      "\\n",
                                      "C:\\Users\\lena\\",
                                      "/usr/share/vesk/",
                                      "\n",
                                      "\t",
                                      "say(\"hi\")",
                                      "{\"k\": [1]}",
                                      "\\\"quoted\\\"",
                                      "über",
                                      "text",
                                      "\r\n",
                                      "猫",
                                      "a/b/c",
                                      "\x01",
                                      "<b>bold</b>",
                                      "'single'",
                                      "back\\slash"};
    auto text = [&](int count) {
        std::string out;
        for (int i = 0; i < count; ++i) {
            if (i)
                out += ' ';
            out += pieces[rng() % std::size(pieces)];
        }
        return out;
    };
    History history;
    for (int i = 0; i < 1600; ++i) {
        Message m;
        m.id = fmt::format("msg-{:05}", i);
        m.at = fmt::format("2026-03-{:02}T10:{:02}:00Z", 1 + i % 28, i % 60);
        if (i % 2 == 0) {
            m.role = Message::Role::learner;
            m.text = text(30);
        } else {
            m.role = Message::Role::tutor;
            TurnContent content;
            content.ask = text(60);
            content.parts.push_back(TextPart{text(120)});
            JSONObject input{{"path", text(4)}, {"quote", text(8)}};
            content.parts.push_back(ToolPart{fmt::format("tool-{}", i), "show", JSONValue(std::move(input)),
                                             JSONValue(text(12)), std::nullopt});
            m.content = std::move(content);
        }
        history.messages.push_back(std::move(m));
    }
    return history;
}

// A document written elsewhere, as text alone.
struct Text {
    std::string bytes;
};

template <std::string (*Make)()> const Text& text() {
    static const Text t{Make()};
    return t;
}

template <class Record> struct Document {
    Record record;
    std::string bytes; // the service's bytes: the default writer, as a reply body would come
};

template <class Record, Record (*Make)()> const Document<Record>& document() {
    static const Document<Record> d = [] {
        Record r = Make();
        std::string bytes = encodeJSON(r);
        return Document<Record>{std::move(r), std::move(bytes)};
    }();
    return d;
}

const Document<Bag>& bag() {
    return document<Bag, makeBag>();
}
const Document<Material>& material() {
    return document<Material, makeMaterial>();
}
const Document<SpeechResponse>& speech() {
    return document<SpeechResponse, makeSpeech>();
}
const Document<History>& history() {
    return document<History, makeHistory>();
}

void countBytes(benchmark::State& state, std::size_t size) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
    state.counters["MB"] = static_cast<double>(size) / 1e6;
}

// ---- Reading

template <auto Doc> void ParseJSONValue(benchmark::State& state) {
    const std::string& bytes = Doc().bytes;
    for (auto _ : state) {
        JSONValue v = JSONValue::parse(bytes);
        benchmark::DoNotOptimize(v);
    }
    countBytes(state, bytes.size());
}

template <auto Doc> void DecodeRecord(benchmark::State& state) {
    const auto& d = Doc();
    using Record = std::decay_t<decltype(d.record)>;
    for (auto _ : state) {
        Record r = decodeJSON<Record>(d.bytes);
        benchmark::DoNotOptimize(r);
    }
    countBytes(state, d.bytes.size());
}

template <auto Doc> void ParseNlohmann(benchmark::State& state) {
    const std::string& bytes = Doc().bytes;
    for (auto _ : state) {
        auto v = nlohmann::json::parse(bytes);
        benchmark::DoNotOptimize(v);
    }
    countBytes(state, bytes.size());
}

template <auto Doc, unsigned Flags> void ParseRapidJSON(benchmark::State& state) {
    const std::string& bytes = Doc().bytes;
    for (auto _ : state) {
        rapidjson::Document v;
        v.Parse<Flags>(bytes.data(), bytes.size());
        if (v.HasParseError())
            state.SkipWithError("RapidJSON could not parse the document");
        benchmark::DoNotOptimize(v);
    }
    countBytes(state, bytes.size());
}

// The parser is kept from one document to the next, as simdjson advises; the padded copy is made once.
template <auto Doc> void ParseSimdjson(benchmark::State& state) {
    const std::string& bytes = Doc().bytes;
    simdjson::padded_string padded(bytes);
    simdjson::dom::parser parser;
    for (auto _ : state) {
        simdjson::dom::element v;
        if (parser.parse(padded).get(v))
            state.SkipWithError("simdjson could not parse the document");
        benchmark::DoNotOptimize(v);
    }
    countBytes(state, bytes.size());
}

// ---- Writing

// Times one way of writing a text from source.
template <class Source, class Write>
void timeWriting(benchmark::State& state, const Source& source, Write write) {
    std::size_t size = 0;
    for (auto _ : state) {
        std::string text = write(source);
        size = text.size();
        benchmark::DoNotOptimize(text);
    }
    countBytes(state, size);
}

// The record streamed to jsonString's text, as models and tools get it.
template <auto Doc> void RecordToText(benchmark::State& state) {
    timeWriting(state, Doc().record, [](const auto& r) { return toJSONString(r); });
}

// The record streamed to the service's text (a request body).
template <auto Doc> void RecordToBody(benchmark::State& state) {
    timeWriting(state, Doc().record, [](const auto& r) { return encodeJSON(r); });
}

// The same text through a JSONValue tree.
template <auto Doc> void RecordThroughTree(benchmark::State& state) {
    timeWriting(state, Doc().record, [](const auto& r) { return jsonString(toJSON(r)); });
}

template <auto Doc> void WriteJSONValue(benchmark::State& state) {
    timeWriting(state, JSONValue::parse(Doc().bytes), [](const JSONValue& v) { return jsonString(v); });
}

template <auto Doc> void WriteNlohmann(benchmark::State& state) {
    timeWriting(state, nlohmann::json::parse(Doc().bytes), [](const nlohmann::json& v) { return v.dump(); });
}

// RapidJSON's Writer over its parsed document into a fresh StringBuffer, left there (no copy out).
template <auto Doc> void WriteRapidJSON(benchmark::State& state) {
    rapidjson::Document v;
    v.Parse(Doc().bytes.data(), Doc().bytes.size());
    std::size_t size = 0;
    for (auto _ : state) {
        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        v.Accept(writer);
        size = buffer.GetSize();
        benchmark::DoNotOptimize(buffer.GetString());
    }
    countBytes(state, size);
}

template <auto Doc> void WriteSimdjson(benchmark::State& state) {
    simdjson::padded_string padded(Doc().bytes);
    simdjson::dom::parser parser;
    simdjson::dom::element v;
    if (parser.parse(padded).get(v)) {
        state.SkipWithError("simdjson could not parse the document");
        return;
    }
    timeWriting(state, v, [](const simdjson::dom::element& e) { return simdjson::to_string(e); });
}

// Texts appended one by one to a reused string, as the server writes rows: each card's texts of the Bag.
void AppendStrings(benchmark::State& state) {
    const Bag& b = bag().record;
    std::string out;
    for (auto _ : state) {
        out.clear();
        for (const auto& card : b.cards) {
            for (const std::string* text : {&card.id, &card.key, &card.front, &card.back, &card.due}) {
                appendJSONString(out, *text, false);
                out += ',';
            }
        }
        benchmark::DoNotOptimize(out.data());
    }
    countBytes(state, out.size());
}

constexpr unsigned rapidValidating =
    rapidjson::kParseValidateEncodingFlag | rapidjson::kParseFullPrecisionFlag;

void add(const std::string& name, void (*run)(benchmark::State&)) {
    benchmark::RegisterBenchmark(name.c_str(), run)->Unit(benchmark::kMillisecond);
}

template <auto Doc> void registerParsers(const std::string& name) {
    add(name + "/parse/JSONValue", ParseJSONValue<Doc>);
    add(name + "/parse/nlohmann", ParseNlohmann<Doc>);
    add(name + "/parse/RapidJSON", ParseRapidJSON<Doc, rapidjson::kParseDefaultFlags>);
    add(name + "/parse/RapidJSON-validating", ParseRapidJSON<Doc, rapidValidating>);
    add(name + "/parse/simdjson", ParseSimdjson<Doc>);
}

template <auto Doc> void registerDocument(const std::string& name) {
    auto add = [&](const std::string& what, void (*run)(benchmark::State&)) {
        ::add(name + "/" + what, run);
    };
    add("parse/JSONValue", ParseJSONValue<Doc>);
    add("parse/record", DecodeRecord<Doc>);
    add("parse/nlohmann", ParseNlohmann<Doc>);
    add("parse/RapidJSON", ParseRapidJSON<Doc, rapidjson::kParseDefaultFlags>);
    add("parse/RapidJSON-validating", ParseRapidJSON<Doc, rapidValidating>);
    add("parse/simdjson", ParseSimdjson<Doc>);
    add("write/record", RecordToText<Doc>);
    add("write/record-body", RecordToBody<Doc>);
    add("write/record-tree", RecordThroughTree<Doc>);
    add("write/JSONValue", WriteJSONValue<Doc>);
    add("write/nlohmann", WriteNlohmann<Doc>);
    add("write/RapidJSON", WriteRapidJSON<Doc>);
    add("write/simdjson", WriteSimdjson<Doc>);
}

} // namespace

// Rows per document (the documents written elsewhere have the parse rows alone). parse: JSONValue, then the
// record (parse and decode), against nlohmann, RapidJSON in its default mode and validating UTF-8 with
// full-precision numbers, and simdjson's DOM. write: the record streamed (jsonString's text, then the
// service's), the record through a tree, a JSONValue tree, against nlohmann's dump, RapidJSON's Writer and
// simdjson's to_string, each of its own tree.
//
// Memory freed stays with the process (no trimming, no mmap for large blocks), as in a long-running one:
// otherwise every parser pays the page faults of fresh memory on each document, and how many depends on
// what ran before.
int main(int argc, char** argv) {
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    bag(), material(), speech(), history();
    text<corpus::coordinates>(), text<corpus::numberShapes>(), text<corpus::unicodeEscapes>(),
        text<corpus::shortEscapes>();
    registerDocument<bag>("Bag");
    registerDocument<material>("Material");
    registerDocument<speech>("Numbers");
    registerDocument<history>("Escapes");
    registerParsers<text<corpus::coordinates>>("Coordinates");
    registerParsers<text<corpus::numberShapes>>("NumberShapes");
    registerParsers<text<corpus::unicodeEscapes>>("UnicodeEscapes");
    registerParsers<text<corpus::shortEscapes>>("ShortEscapes");
    benchmark::RegisterBenchmark("Bag/append/strings", AppendStrings)->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
