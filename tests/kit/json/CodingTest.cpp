#include "service/Coding.h"
#include "service/Card.h"
#include "service/JSONValue.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

using namespace vesk;

namespace {

enum class Grade { again, hard, bySentence };
constexpr auto enumCases(Grade) {
    return std::array{std::pair{Grade::again, std::string_view("again")},
                      std::pair{Grade::hard, std::string_view("hard")},
                      std::pair{Grade::bySentence, std::string_view("by sentence")}};
}

struct Goal {
    std::string lang;
    std::optional<std::string> level;
    std::optional<std::string> exam;
    static constexpr auto coding() {
        return record("Goal", field("lang", &Goal::lang), field("level", &Goal::level),
                      field("exam", &Goal::exam));
    }
    bool operator==(const Goal&) const = default;
};

struct Verdict {
    std::string given;
    std::optional<bool> correct;
    std::optional<std::int64_t> answer;
    static constexpr auto coding() {
        return record("Verdict", field("given", &Verdict::given), nullable("correct", &Verdict::correct),
                      field("answer", &Verdict::answer));
    }
    bool operator==(const Verdict&) const = default;
};

struct PassageAnchor {
    std::string id;
    std::int64_t start = 0;
    static constexpr auto coding() {
        return record("PassageAnchor", tag("in", "passage"), field("id", &PassageAnchor::id),
                      field("start", &PassageAnchor::start));
    }
    bool operator==(const PassageAnchor&) const = default;
};

struct QuoteAnchor {
    std::string text;
    // The tag need not come first.
    static constexpr auto coding() {
        return record("QuoteAnchor", field("text", &QuoteAnchor::text), tag("in", "quote"));
    }
    bool operator==(const QuoteAnchor&) const = default;
};

struct Anchor : std::variant<PassageAnchor, QuoteAnchor> {
    using variant::variant;
    static constexpr std::string_view unionName = "Anchor";
    static constexpr std::string_view tagKey = "in";
};

struct QuestionTarget {
    std::string question;
    static constexpr auto coding() {
        return record("QuestionTarget", field("question", &QuestionTarget::question));
    }
    bool operator==(const QuestionTarget&) const = default;
};

struct QuizTarget {
    std::string message;
    std::int64_t widget = 0;
    static constexpr auto coding() {
        return record("QuizTarget", field("message", &QuizTarget::message),
                      field("widget", &QuizTarget::widget));
    }
    bool operator==(const QuizTarget&) const = default;
};

struct AnswerTarget : std::variant<QuestionTarget, QuizTarget> {
    using variant::variant;
    static constexpr std::string_view unionName = "AnswerTarget";
};

// One record with a field of every kind the coding knows.
struct Sheet {
    std::string say;
    std::int64_t count = 0;
    std::int32_t small = 0;
    double weight = 0;
    bool hard = false;
    Grade grade = Grade::again;
    std::vector<Goal> goals;
    JSONValue input;
    std::optional<Verdict> verdict;
    std::optional<Anchor> anchor;
    std::optional<AnswerTarget> target;
    std::optional<std::vector<std::int64_t>> mark;
    static constexpr auto coding() {
        return record(
            "Sheet", field("say", &Sheet::say), field("count", &Sheet::count), field("small", &Sheet::small),
            field("weight", &Sheet::weight), field("hard", &Sheet::hard), field("grade", &Sheet::grade),
            field("goals", &Sheet::goals), field("input", &Sheet::input), field("verdict", &Sheet::verdict),
            field("anchor", &Sheet::anchor), field("target", &Sheet::target), field("mark", &Sheet::mark));
    }
    bool operator==(const Sheet&) const = default;
};

// Maps, unsigned integers beyond the signed range, and keys that need escaping in one writer's form.
struct Tally {
    std::map<std::string, std::int64_t> counts;
    std::uint64_t total = 0;
    std::optional<std::vector<Grade>> grades;
    std::optional<double> perDay;
    static constexpr auto coding() {
        return record("Tally", field("counts", &Tally::counts), field("total", &Tally::total),
                      field("grades", &Tally::grades), nullable("per/day", &Tally::perDay));
    }
    bool operator==(const Tally&) const = default;
};

// Texts with every kind of byte a writer treats apart, in runs of many lengths: escapes, slashes,
// multi-byte characters and (as only code can build them) ill-formed UTF-8.
std::string randomText(std::mt19937& rng) {
    static const std::string pieces[] = {"a", "Straße", "猫",       "😀",    "\"",          "\\",
                                         "/", "\n",     "\t",       "\x01", "\x1f",        "\x7f",
                                         " ", "\xFF",   "\xE7\x8C", "\xC3", "plain words "};
    std::string out;
    for (int n = static_cast<int>(rng() % 24); n > 0; --n)
        out += pieces[rng() % std::size(pieces)];
    if (rng() % 4 == 0)
        out += std::string(rng() % 40, 'x');
    return out;
}

// A valid sheet with one member replaced (or removed, for an absent replacement).
std::string sheetWith(const std::string& key, std::optional<std::string> json) {
    auto v = JSONValue::parse(R"({"say": "hi", "count": 3, "small": 4, "weight": 0.5, "hard": false,
        "grade": "hard", "goals": [{"lang": "de", "level": "B1"}, {"lang": "ja"}], "input": {"a": [1]},
        "verdict": {"given": "1", "correct": null}, "anchor": {"in": "passage", "id": "p1", "start": 2},
        "target": {"question": "q1"}, "mark": [0, 4]})");
    if (json)
        v.objectValue()->set(key, JSONValue::parse(*json));
    else
        v.objectValue()->erase(key);
    return v.write();
}

std::string decodingError(const std::string& json) {
    try {
        decodeJSON<Sheet>(json);
    } catch (const DecodingError& e) {
        return e.what();
    }
    return "(read)";
}

} // namespace

TEST(Coding, ReadsAValidRecord) {
    Sheet s = decodeJSON<Sheet>(sheetWith("extra", R"({"unknown keys": "are ignored"})"));
    EXPECT_EQ(s.say, "hi");
    EXPECT_EQ(s.count, 3);
    EXPECT_EQ(s.grade, Grade::hard);
    ASSERT_EQ(s.goals.size(), 2u);
    EXPECT_EQ(s.goals[0], (Goal{"de", "B1", std::nullopt}));
    EXPECT_EQ(s.goals[1], (Goal{"ja", std::nullopt, std::nullopt}));
    EXPECT_EQ(s.input, JSONValue::parse(R"({"a": [1]})"));
    EXPECT_EQ(s.verdict, (Verdict{"1", std::nullopt, std::nullopt}));
    EXPECT_EQ(s.anchor, Anchor(PassageAnchor{"p1", 2}));
    EXPECT_EQ(s.target, AnswerTarget(QuestionTarget{"q1"}));
    EXPECT_EQ(s.mark, (std::vector<std::int64_t>{0, 4}));
    EXPECT_EQ(decodeJSON<Sheet>(encodeJSON(s)), s);
}

TEST(Coding, AcceptedValues) {
    struct Case {
        const char* key;
        const char* json;
    };
    for (auto [key, json] : {
             Case{"count", "2.0"},
             Case{"count", "-9223372036854775808"},
             Case{"count", "9223372036854775807"},
             Case{"count", "1e18"},
             Case{"count", "-0"},
             Case{"small", "-2147483648"},
             Case{"weight", "7"},
             Case{"weight", "-1.25e-3"},
             Case{"grade", "\"by sentence\""},
             Case{"input", "null"},
             Case{"goals", "[]"},
             Case{"verdict", "null"},
             Case{"verdict", "{\"given\": \"2\", \"correct\": true}"},
             Case{"anchor", R"({"in": "quote", "text": "x", "start": "ignored"})"},
             Case{"target", R"({"message": "m", "widget": 1})"},
             Case{"target", R"({"question": "q", "widget": "x"})"},
             Case{"mark", "null"},
             Case{"say", "\"\""},
         }) {
        SCOPED_TRACE(std::string(key) + ": " + json);
        EXPECT_NO_THROW(decodeJSON<Sheet>(sheetWith(key, json)));
    }
    EXPECT_EQ(decodeJSON<Sheet>(sheetWith("count", "9223372036854775807")).count,
              std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(decodeJSON<Sheet>(sheetWith("count", "9007199254740993")).count, 9007199254740993);
    EXPECT_EQ(decodeJSON<Sheet>(sheetWith("target", R"({"message": "m", "widget": 1})")).target,
              AnswerTarget(QuizTarget{"m", 1}));
    Sheet absent = decodeJSON<Sheet>(sheetWith("verdict", std::nullopt));
    EXPECT_EQ(absent.verdict, std::nullopt);
    EXPECT_EQ(decodeJSON<Sheet>(sheetWith("verdict", "null")), absent);
}

TEST(Coding, ErrorsNameTheirKindAndPlace) {
    struct Case {
        const char* key;
        std::optional<std::string> json; // nothing: the key is removed
        const char* error;
    };
    const Case cases[] = {
        {"say", std::nullopt, "missing \"say\" at the top"},
        {"say", "null", "null at say: expected String"},
        {"say", "3", "wrong type at say: expected String"},
        {"count", "1.5", "wrong type at count: expected Int"},
        {"count", "\"2\"", "wrong type at count: expected Int"},
        {"count", "true", "wrong type at count: expected Int"},
        {"count", "9223372036854775808", "wrong type at count: expected Int"},
        {"count", "1e300", "wrong type at count: expected Int"},
        {"count", "null", "null at count: expected Int"},
        {"small", "2147483648", "wrong type at small: expected Int"},
        {"weight", "\"0.5\"", "wrong type at weight: expected Double"},
        {"hard", "1", "wrong type at hard: expected Bool"},
        {"hard", "\"true\"", "wrong type at hard: expected Bool"},
        {"grade", "\"good\"", "unknown value \"good\" at grade"},
        {"grade", "\"Hard\"", "unknown value \"Hard\" at grade"},
        {"grade", "1", "wrong type at grade: expected String"},
        {"goals", "{}", "wrong type at goals: expected Array"},
        {"goals", "null", "null at goals: expected Array"},
        {"goals", R"([{"lang": "de"}, {"level": "A1"}])", "missing \"lang\" at goals.1"},
        {"goals", R"([{"lang": "de", "level": 2}])", "wrong type at goals.0.level: expected String"},
        {"goals", "[null]", "null at goals.0: expected Goal"},
        {"input", std::nullopt, "missing \"input\" at the top"},
        {"verdict", R"({"given": "1"})", "missing \"correct\" at verdict"},
        {"verdict", R"({"given": "1", "correct": "yes"})", "wrong type at verdict.correct: expected Bool"},
        {"verdict", "[]", "wrong type at verdict: expected Verdict"},
        {"anchor", R"({"id": "p1", "start": 0})", "missing \"in\" at anchor"},
        {"anchor", R"({"in": null, "id": "p1", "start": 0})", "null at anchor.in: expected String"},
        {"anchor", R"({"in": 1, "id": "p1", "start": 0})", "wrong type at anchor.in: expected String"},
        {"anchor", R"({"in": "foo", "id": "p1", "start": 0})", "unknown in: foo at anchor.in"},
        {"anchor", R"({"in": "Passage", "id": "p1", "start": 0})", "unknown in: Passage at anchor.in"},
        {"anchor", R"({"in": "passage", "start": 0})", "missing \"id\" at anchor"},
        {"anchor", R"({"in": "quote"})", "missing \"text\" at anchor"},
        {"anchor", R"("passage")", "wrong type at anchor: expected Anchor"},
        {"target", R"({"message": "m", "widget": 1.5})", "no case of AnswerTarget matches at target"},
        {"target", R"({})", "no case of AnswerTarget matches at target"},
        {"target", R"([{"question": "q"}])", "no case of AnswerTarget matches at target"},
        {"mark", "[0, null]", "null at mark.1: expected Int"},
        {"mark", "[0, 0.5]", "wrong type at mark.1: expected Int"},
    };
    for (const auto& [key, json, error] : cases) {
        SCOPED_TRACE(std::string(key) + ": " + json.value_or("(removed)"));
        EXPECT_EQ(decodingError(sheetWith(key, json)), error);
    }
    // Written back by a JSONValue this number would become the double -2^63: check the text itself.
    std::string beyond = sheetWith("count", "0");
    beyond.replace(beyond.find("\"count\":0"), 9, "\"count\":-9223372036854775809");
    EXPECT_EQ(decodingError(beyond), "wrong type at count: expected Int");
    EXPECT_EQ(decodingError("[]"), "wrong type at the top: expected Sheet");
    EXPECT_EQ(decodingError("null"), "null at the top: expected Sheet");
    EXPECT_EQ(decodingError("{\"say\": }"), "not valid JSON: unexpected character (line 1, column 9) at say");
}

TEST(Coding, ErrorsCarryKindPathAndParts) {
    auto error = [](const std::string& json) {
        try {
            decodeJSON<Sheet>(json);
        } catch (const DecodingError& e) {
            return e;
        }
        throw std::runtime_error("read");
    };
    auto missing = error(sheetWith("goals", R"([{"lang": "de"}, {}])"));
    EXPECT_EQ(missing.kind(), DecodingError::Kind::keyNotFound);
    EXPECT_EQ(missing.path(), (CodingPath{std::string("goals"), std::size_t{1}}));
    EXPECT_EQ(missing.key(), "lang");

    auto null = error(sheetWith("say", "null"));
    EXPECT_EQ(null.kind(), DecodingError::Kind::valueNotFound);
    EXPECT_EQ(null.path(), (CodingPath{std::string("say")}));
    EXPECT_EQ(null.expectedType(), "String");

    auto wrong = error(sheetWith("count", "1.5"));
    EXPECT_EQ(wrong.kind(), DecodingError::Kind::typeMismatch);
    EXPECT_EQ(wrong.expectedType(), "Int");

    auto unknown = error(sheetWith("anchor", R"({"in": "foo"})"));
    EXPECT_EQ(unknown.kind(), DecodingError::Kind::dataCorrupted);
    EXPECT_EQ(unknown.path(), (CodingPath{std::string("anchor"), std::string("in")}));
    EXPECT_EQ(unknown.description(), "unknown in: foo");

    auto none = error(sheetWith("target", "[]"));
    EXPECT_EQ(none.kind(), DecodingError::Kind::dataCorrupted);
    EXPECT_EQ(none.description(), "no case of AnswerTarget matches");
}

TEST(Coding, CaseRecordsCheckTheirOwnTag) {
    EXPECT_EQ(fromJSON<PassageAnchor>(JSONValue::parse(R"({"in": "passage", "id": "p", "start": 1})")),
              (PassageAnchor{"p", 1}));
    struct Case {
        const char* json;
        const char* error;
    };
    for (auto [json, error] :
         {Case{R"({"in": "quote", "id": "p", "start": 1})", "expected passage at in"},
          Case{R"({"id": "p", "start": 1})", "missing \"in\" at the top"},
          Case{R"({"in": 7, "id": "p", "start": 1})", "wrong type at in: expected String"}}) {
        try {
            fromJSON<PassageAnchor>(JSONValue::parse(json));
            ADD_FAILURE() << json;
        } catch (const DecodingError& e) {
            EXPECT_EQ(std::string(e.what()), error);
        }
    }
}

TEST(Coding, WritesPresenceAndTags) {
    EXPECT_EQ(encodeJSON(Goal{"de", std::nullopt, std::nullopt}), R"({"lang":"de"})");
    EXPECT_EQ(decodeJSON<Goal>(R"({"lang":"de"})"), (Goal{"de", std::nullopt, std::nullopt}));
    EXPECT_EQ(decodeJSON<Goal>(R"({"lang":"de","level":null})"), (Goal{"de", std::nullopt, std::nullopt}));
    EXPECT_EQ(encodeJSON(Verdict{"1", std::nullopt, std::nullopt}), R"({"correct":null,"given":"1"})");
    EXPECT_EQ(encodeJSON(Verdict{"1", false, 2}), R"({"answer":2,"correct":false,"given":"1"})");
    EXPECT_EQ(encodeJSON(Anchor(QuoteAnchor{"a/b"})), R"({"in":"quote","text":"a\/b"})");
    EXPECT_EQ(jsonString(toJSON(Anchor(PassageAnchor{"p", 3}))), R"({"id":"p","in":"passage","start":3})");
    EXPECT_EQ(encodeJSON(AnswerTarget(QuizTarget{"m", 2})), R"({"message":"m","widget":2})");
    EXPECT_EQ(encodeJSON(Grade::bySentence), R"("by sentence")");
    EXPECT_EQ(encodeJSON(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");

    Sheet s{"x",
            std::numeric_limits<std::int64_t>::max(),
            -5,
            1e-9,
            true,
            Grade::bySentence,
            {{"de", "A1", "TestDaF"}},
            JSONValue::parse(R"({"k": [null, 2.5]})"),
            Verdict{"0", true, 0},
            Anchor(QuoteAnchor{"q"}),
            AnswerTarget(QuizTarget{"m", 7}),
            std::vector<std::int64_t>{}};
    Sheet back = decodeJSON<Sheet>(encodeJSON(s));
    EXPECT_EQ(back, s);
    EXPECT_EQ(hashValue(back), hashValue(s));
}

// The text streamed from a record is the text of its tree, byte for byte, in both writers' forms.
TEST(Coding, StreamedTextIsTheTreesText) {
    auto expectSame = [](const auto& value) {
        JSONValue tree = toJSON(value);
        EXPECT_EQ(toJSONString(value), jsonString(tree));
        EXPECT_EQ(encodeJSON(value), tree.write());
    };
    std::mt19937 rng(5);
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        Bag bag;
        for (int i = static_cast<int>(rng() % 12); i > 0; --i) {
            CardSummary card{
                randomText(rng), "de",           randomText(rng), randomText(rng), randomText(rng),
                randomText(rng), randomText(rng)};
            card.state = static_cast<CardSummary::State>(rng() % 4);
            card.seen = static_cast<std::int64_t>(rng()) - (1 << 30);
            card.hard = rng() % 2;
            if (rng() % 2)
                card.image = randomText(rng);
            bag.cards.push_back(std::move(card));
        }
        bag.all = static_cast<std::int64_t>(bag.cards.size());
        expectSame(bag);

        Tally tally;
        for (int i = static_cast<int>(rng() % 5); i > 0; --i)
            tally.counts[randomText(rng)] = static_cast<std::int64_t>(rng());
        tally.total = (std::uint64_t{rng()} << 32 | rng()) >> (rng() % 2);
        if (rng() % 2)
            tally.grades = std::vector<Grade>{Grade::hard, Grade::bySentence};
        if (rng() % 2)
            tally.perDay = static_cast<double>(rng()) / 7 - 1e6;
        expectSame(tally);

        Sheet sheet{randomText(rng),
                    std::numeric_limits<std::int64_t>::min() + round,
                    round,
                    -0.0,
                    true,
                    Grade::bySentence,
                    {{randomText(rng), randomText(rng), std::nullopt}},
                    JSONValue::parse(R"({"k": [null, 2.5, 1e300, "x/y"]})")};
        if (rng() % 2)
            sheet.verdict = Verdict{randomText(rng), std::nullopt, std::nullopt};
        if (rng() % 2)
            sheet.anchor = Anchor(QuoteAnchor{randomText(rng)});
        else
            sheet.anchor = Anchor(PassageAnchor{randomText(rng), round});
        sheet.target = AnswerTarget(QuizTarget{randomText(rng), round});
        expectSame(sheet);
    }
    // A number that cannot be written fails the same way in both.
    Tally infinite;
    infinite.perDay = std::numeric_limits<double>::infinity();
    EXPECT_THROW(toJSONString(infinite), EncodingError);
    EXPECT_THROW(encodeJSON(infinite), EncodingError);
    // A writer appends to what its string holds, and a string kept from one text to the next keeps its
    // buffer.
    std::string text = "[";
    {
        JSONWriter out(text, JSONWriter::plain);
        writeJSON(out, Tally{{{"a/b", 1}}, 2, std::nullopt, std::nullopt});
        out.put(',');
        writeJSON(out, std::vector<std::string>(100, "filler"));
        out.finish();
    }
    EXPECT_EQ(text.substr(0, 56), R"([{"counts":{"a/b":1},"per/day":null,"total":2},["filler")");
    text.clear();
    const void* buffer = text.data();
    {
        JSONWriter out(text, {});
        writeJSON(out, Tally{{{"a/b", 1}}, 2, std::nullopt, 0.5});
        out.finish();
    }
    EXPECT_EQ(text, R"({"counts":{"a\/b":1},"per\/day":0.5,"total":2})");
    EXPECT_EQ(static_cast<const void*>(text.data()), buffer);
}

TEST(Coding, EqualRecordsHashAlike) {
    Sheet a = decodeJSON<Sheet>(sheetWith("input", R"({"x": 0, "y": [1, 2]})"));
    Sheet b = decodeJSON<Sheet>(sheetWith("input", R"({"y": [1, 2.0], "x": -0.0})"));
    EXPECT_EQ(a, b);
    EXPECT_EQ(hashValue(a), hashValue(b));
    // The case is part of a union's value.
    EXPECT_NE(Anchor(QuoteAnchor{"p"}), Anchor(PassageAnchor{"p", 0}));
    EXPECT_NE(hashValue(AnswerTarget(QuestionTarget{"q"})), hashValue(AnswerTarget(QuizTarget{"q", 0})));
}

TEST(Coding, DecodeTurnsAValueIntoARecord) {
    JSONValue v = JSONValue::parse(R"({"lang": "de", "level": "B2", "other": [1, 2]})");
    EXPECT_EQ(decode<Goal>(v), (Goal{"de", "B2", std::nullopt}));
    EXPECT_EQ(
        decode<Verdict>(JSONValue(JSONObject{{"given", "1"}, {"correct", nullptr}, {"answer", 2.0}})).answer,
        2);
    EXPECT_THROW(decode<Goal>(JSONValue(JSONObject{{"level", "B2"}})), DecodingError);
    // A value that cannot be written fails as the writer does, even in a member the record ignores.
    EXPECT_THROW(decode<Goal>(JSONValue(JSONObject{{"lang", "de"}, {"junk", std::nan("")}})), EncodingError);
}

// A value kept in a record owns its storage: it does not hold on to the document it was read from.
// A record owns all it read: its texts and values outlive the bytes and hold nothing of their document.
TEST(Coding, KeptValuesLetTheirDocumentGo) {
    const std::string plain(40, 'p'), escaped = R"(a \"quoted\" text\\ long enough to leave its string)";
    auto bytes = std::make_unique<std::string>(fmt::format(
        R"({{"say":"{0}","count":1,"small":2,"weight":0.5,"hard":true,"grade":"hard","goals":[],)"
        R"("input":{{"a":[1,{{"b":"{0}"}}],"c":"{1}","d":"{0}"}}}})",
        plain, escaped));
    const std::size_t before = JSONArena::live();
    Sheet sheet = decodeJSON<Sheet>(*bytes);
    std::fill(bytes->begin(), bytes->end(), 'Z');
    bytes.reset();
    EXPECT_EQ(JSONArena::live(), before);
    EXPECT_EQ(sheet.say, plain);
    EXPECT_EQ(sheet.input.write(),
              fmt::format(R"({{"a":[1,{{"b":"{0}"}}],"c":"{1}","d":"{0}"}})", plain, escaped));
    auto& members = sheet.input.objectValue()->unsortedMembers();
    EXPECT_EQ(members.get_allocator().arena(), nullptr);
    EXPECT_EQ(members[0].second.arrayValue()->get_allocator().arena(), nullptr);
    EXPECT_TRUE(members[2].second.stringValue()->ownsText());
}

TEST(Coding, Enumerations) {
    EXPECT_EQ(rawValue(Grade::bySentence), "by sentence");
    EXPECT_EQ(enumFromRaw<Grade>("hard"), Grade::hard);
    EXPECT_EQ(enumFromRaw<Grade>("bySentence"), std::nullopt);
    EXPECT_EQ(allCases<Grade>(), (std::vector<Grade>{Grade::again, Grade::hard, Grade::bySentence}));
}
