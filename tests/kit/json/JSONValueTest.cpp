#include "service/JSONValue.h"
#include "service/Coding.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace vesk;

namespace {

std::string parseError(std::string_view text) {
    try {
        JSONValue::parse(text);
    } catch (const DecodingError& e) {
        EXPECT_EQ(e.kind(), DecodingError::Kind::dataCorrupted);
        return e.what();
    }
    return "(parsed)";
}

} // namespace

TEST(JSONValue, ReadsEachKindByItsToken) {
    struct Case {
        const char* text;
        JSONValue::Kind kind;
    };
    for (auto [text, kind] : {Case{"1", JSONValue::Kind::number}, Case{"true", JSONValue::Kind::boolean},
                              Case{"\"1\"", JSONValue::Kind::string}, Case{"null", JSONValue::Kind::null},
                              Case{"[]", JSONValue::Kind::array}, Case{"{}", JSONValue::Kind::object},
                              Case{" \t\r\n-0.5e-3 ", JSONValue::Kind::number}}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(JSONValue::parse(text).kind(), kind);
    }
    EXPECT_EQ(*JSONValue::parse("1").numberValue(), 1.0);
    EXPECT_TRUE(JSONValue::parse("[]").arrayValue()->empty());
    EXPECT_TRUE(JSONValue::parse("{}").objectValue()->empty());
}

TEST(JSONValue, MixedArrayReadsAndWritesBack) {
    auto v = JSONValue::parse(R"([1, "s", null, {"k": [true]}])");
    ASSERT_TRUE(v.isArray());
    const auto& a = *v.arrayValue();
    ASSERT_EQ(a.size(), 4u);
    EXPECT_TRUE(a[0].isNumber());
    EXPECT_TRUE(a[1].isString());
    EXPECT_TRUE(a[2].isNull());
    ASSERT_TRUE(a[3].isObject());
    EXPECT_EQ(*a[3].member("k"), JSONValue(JSONValue::Array{true}));
    EXPECT_EQ(v.write(), R"([1,"s",null,{"k":[true]}])");
    EXPECT_EQ(jsonString(v), R"([1,"s",null,{"k":[true]}])");
}

TEST(JSONValue, Member) {
    auto v = JSONValue::parse(R"({"k": null, "n": 2})");
    ASSERT_NE(v.member("k"), nullptr);
    EXPECT_TRUE(v.member("k")->isNull());
    EXPECT_EQ(*v.member("n"), JSONValue(2));
    EXPECT_EQ(v.member("missing"), nullptr);
    EXPECT_EQ(JSONValue(JSONObject{}).member("k"), nullptr);
    EXPECT_EQ(JSONValue::parse(R"(["k"])").member("k"), nullptr);
    EXPECT_EQ(JSONValue("k").member("k"), nullptr);
}

TEST(JSONValue, JSONStringSortsKeysAndLeavesSlashesAndTextAlone) {
    EXPECT_EQ(jsonString(JSONValue::parse(R"({"b": 1, "a": {"z": 0, "y": "x/y"}, "c": 2.0, "d": 0.5})")),
              R"({"a":{"y":"x/y","z":0},"b":1,"c":2,"d":0.5})");
    JSONValue text("a/b \"q\" \\ \n\t\x01 Straße 猫");
    EXPECT_EQ(jsonString(text), "\"a/b \\\"q\\\" \\\\ \\n\\t\\u0001 Straße 猫\"");
    EXPECT_EQ(text.write(), "\"a\\/b \\\"q\\\" \\\\ \\n\\t\\u0001 Straße 猫\"");
    // Text built in code with broken UTF-8 comes out repaired.
    EXPECT_EQ(jsonString(JSONValue(std::string("a\xFF"))), "\"a\xEF\xBF\xBD\"");
    JSONValue broken(
        JSONObject{{std::string("k\xC3"), std::string("a long text with a bad byte \xE7\x8C at the end")}});
    EXPECT_EQ(jsonString(broken),
              "{\"k\xEF\xBF\xBD\":\"a long text with a bad byte \xEF\xBF\xBD at the end\"}");
}

// The writers scan eight bytes at a time: put each character that needs care at each place of texts of
// many lengths and compare with a plain character-by-character escaper.
TEST(JSONValue, WritersEscapeAtEveryPosition) {
    auto reference = [](const std::string& text, bool escapeSlashes) {
        std::string out = "\"";
        for (unsigned char c : text) {
            if (c == '"' || c == '\\' || (c == '/' && escapeSlashes))
                out += '\\', out += static_cast<char>(c);
            else if (c == '\n')
                out += "\\n";
            else if (c == '\r')
                out += "\\r";
            else if (c == '\t')
                out += "\\t";
            else if (c == '\b')
                out += "\\b";
            else if (c == '\f')
                out += "\\f";
            else if (c < 0x20)
                out += fmt::format("\\u{:04x}", c);
            else
                out += static_cast<char>(c);
        }
        return out + "\"";
    };
    const std::string specials[] = {"\"",   "\\", "/", "\n", "\x01", "\x1f", std::string(1, '\0'),
                                    "\x7f", "é",  "猫"};
    for (std::size_t length = 0; length <= 20; ++length) {
        for (const auto& special : specials) {
            for (std::size_t at = 0; at <= length; ++at) {
                std::string text(length, 'x');
                text.insert(at, special);
                SCOPED_TRACE(testing::PrintToString(text));
                EXPECT_EQ(jsonString(JSONValue(text)), reference(text, false));
                EXPECT_EQ(JSONValue(text).write(), reference(text, true));
                EXPECT_EQ(*JSONValue::parse(JSONValue(text).write()).stringValue(), text);
                for (bool escapeSlashes : {false, true}) {
                    std::string appended = "[1,";
                    appendJSONString(appended, text, escapeSlashes);
                    EXPECT_EQ(appended, "[1," + reference(text, escapeSlashes));
                }
            }
        }
    }
}

TEST(JSONValue, AppendersAddToWhatIsThere) {
    std::string out = "[";
    for (int i = 0; i < 1000; ++i) {
        appendJSONString(out, "a/\"" + std::to_string(i), i % 2 == 0);
        out += ',';
        appendJSONNumber(out, i + 0.5);
        out += ',';
    }
    out.back() = ']';
    auto v = JSONValue::parse(out);
    ASSERT_EQ(v.arrayValue()->size(), 2000u);
    EXPECT_EQ(v.arrayValue()->at(1998), JSONValue("a/\"999"));
    EXPECT_EQ(v.arrayValue()->at(1999), JSONValue(999.5));
    EXPECT_EQ(out.substr(0, 14), R"(["a\/\"0",0.5,)");
    std::string kept = "12";
    EXPECT_THROW(appendJSONNumber(kept, std::nan("")), EncodingError);
    EXPECT_EQ(kept, "12");
}

TEST(JSONValue, NumbersWriteShortestAndWholeNumbersAsIntegers) {
    struct Case {
        JSONValue value;
        const char* text;
    };
    const Case cases[] = {
        {2.0, "2"},
        {0.5, "0.5"},
        {-0.0, "-0"},
        {0.1, "0.1"},
        {1e6, "1000000"},
        {1e18, "1000000000000000000"},
        {1e21, "1e+21"},
        {1e-7, "1e-07"},
        {-1.5e300, "-1.5e+300"},
        {std::numeric_limits<double>::min(), "2.2250738585072014e-308"},
        {std::int64_t{9007199254740993}, "9007199254740993"},
        {std::numeric_limits<std::int64_t>::max(), "9223372036854775807"},
        {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
        {std::numeric_limits<std::uint64_t>::max(),
         "18446744073709551616"}, // beyond the integer range: a double
    };
    for (const auto& [value, text] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(jsonString(value), text);
        // And each reads back to the same double.
        EXPECT_EQ(*JSONValue::parse(text).numberValue(), *value.numberValue());
    }
}

TEST(JSONValue, NonFiniteNumbersCannotBeWritten) {
    for (double d :
         {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
        JSONValue nested(JSONObject{{"a", JSONValue::Array{1, d}}});
        EXPECT_THROW(jsonString(nested), EncodingError);
        EXPECT_THROW(nested.write(), EncodingError);
        EXPECT_THROW(decode<JSONValue>(nested), EncodingError);
    }
    try {
        jsonString(JSONValue(std::nan("")));
        FAIL();
    } catch (const EncodingError& e) {
        EXPECT_NE(std::string(e.what()).find("nan"), std::string::npos) << e.what();
    }
}

TEST(JSONValue, IntegersKeepTheirExactValue) {
    auto big = JSONValue::parse(
        "[9007199254740993, 9223372036854775807, -9223372036854775808, 9223372036854775808]");
    const auto& a = *big.arrayValue();
    EXPECT_EQ(a[0].integerValue(), 9007199254740993);
    EXPECT_EQ(a[1].integerValue(), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(a[2].integerValue(), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(a[3].integerValue(), std::nullopt); // 2^63 is beyond the range
    EXPECT_EQ(jsonString(big),
              "[9007199254740993,9223372036854775807,-9223372036854775808,9223372036854775808]");
    // Still one number case: equality sees doubles only.
    EXPECT_EQ(JSONValue::parse("9007199254740993"), JSONValue::parse("9007199254740992"));
    EXPECT_EQ(JSONValue::parse("3"), JSONValue(3.0));
    EXPECT_EQ(JSONValue(3.0).integerValue(), 3);
    EXPECT_EQ(JSONValue(1e18).integerValue(), 1000000000000000000);
    EXPECT_EQ(JSONValue(1.5).integerValue(), std::nullopt);
    EXPECT_EQ(JSONValue(9223372036854775808.0).integerValue(), std::nullopt);
    EXPECT_EQ(JSONValue(std::nan("")).integerValue(), std::nullopt);
    EXPECT_EQ(JSONValue("3").integerValue(), std::nullopt);
}

TEST(JSONValue, ReadsNumbersAtTheEdges) {
    struct Case {
        const char* text;
        double value;
    };
    for (auto [text, value] :
         {Case{"-0", -0.0}, Case{"0e10", 0}, Case{"1E2", 100}, Case{"1e+2", 100}, Case{"12.5e-1", 1.25},
          Case{"1e-400", 0}, Case{"-1e-400", -0.0}, Case{"0.0000000000000000000000000000001e-400", 0},
          Case{"123456789012345678901234567890", 1.2345678901234568e29},
          Case{"1.7976931348623157e308", 1.7976931348623157e308},
          // Beyond 2^53 with a short scale: halfway cases go to the even neighbour, near ones to the nearest.
          Case{"9007199254740993.0", 9007199254740992.0}, Case{"9007199254740995e0", 9007199254740996.0},
          Case{"90071992547409931e-1", 9007199254740994.0}, Case{"-9007199254740993.00", -9007199254740992.0},
          Case{"18446744073709551615.0", 18446744073709551616.0},
          Case{"9999999999999999999e27", 9999999999999999999e27},
          Case{"1234567890123456789e-27", 1234567890123456789e-27},
          Case{"9007199254740993e-22", 9007199254740993e-22}}) {
        SCOPED_TRACE(text);
        double d = *JSONValue::parse(text).numberValue();
        EXPECT_EQ(d, value);
        EXPECT_EQ(std::signbit(d), std::signbit(value));
    }
}

TEST(JSONValue, ReadsIntegersOfEveryLength) {
    const std::string digits = "12345678901234567890";
    for (std::size_t n = 1; n <= 19; ++n) {
        std::string text = digits.substr(0, n);
        SCOPED_TRACE(text);
        auto a = JSONValue::parse("[" + text + ",-" + text + "]");
        EXPECT_EQ((*a.arrayValue())[0].integerValue(), std::stoll(text));
        EXPECT_EQ((*a.arrayValue())[1].integerValue(), -std::stoll(text));
    }
    EXPECT_EQ(JSONValue::parse(digits).integerValue(), std::nullopt);
    EXPECT_EQ(*JSONValue::parse(digits).numberValue(), 12345678901234567890.0);
}

// Decimals of every length and scale read to the same double as a correctly rounding decoder.
TEST(JSONValue, ReadsDecimalsToTheNearestDouble) {
    std::mt19937_64 rng(5);
    for (int i = 0; i < 100000; ++i) {
        int digits = 1 + static_cast<int>(rng() % 22);
        std::string mantissa;
        for (int d = 0; d < digits; ++d)
            mantissa += static_cast<char>('0' + rng() % 10);
        if (mantissa.size() > 1 && mantissa[0] == '0')
            mantissa[0] = '1';
        std::size_t point = rng() % mantissa.size();
        std::string text = (rng() % 2 ? "-" : "") + mantissa.substr(0, point + 1);
        if (point + 1 < mantissa.size() || rng() % 2)
            text += "." + (point + 1 < mantissa.size() ? mantissa.substr(point + 1) : "0");
        if (rng() % 2)
            text += fmt::format("e{}", static_cast<int>(rng() % 70) - 35);
        double expected = 0;
        std::from_chars(text.data(), text.data() + text.size(), expected);
        double d = *JSONValue::parse(text).numberValue();
        ASSERT_EQ(std::bit_cast<std::uint64_t>(d), std::bit_cast<std::uint64_t>(expected)) << text;
    }
}

// The shortest forms of doubles read back to those doubles, and decimals of 19 digits just off the midpoint
// of two neighbouring doubles read to the nearer one.
TEST(JSONValue, ReadsShortestFormsAndNearMidpoints) {
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> magnitude(-4, 8);
    for (int i = 0; i < 100000; ++i) {
        double x = std::pow(10.0, magnitude(rng)) * (1 + static_cast<double>(rng() % 1000) / 1e6);
        std::vector<std::string> texts;
        char buf[64];
        texts.emplace_back(buf, std::to_chars(buf, buf + sizeof buf, x).ptr);
        long double mid = (static_cast<long double>(x) + std::nextafter(x, 2 * x)) / 2;
        std::string exact(buf,
                          std::to_chars(buf, buf + sizeof buf, mid, std::chars_format::scientific, 18).ptr);
        texts.push_back(exact);
        for (int step : {-1, 1}) {
            std::string near = exact;
            std::size_t last = near.find('e') - 1;
            if (near[last] + step >= '0' && near[last] + step <= '9')
                near[last] = static_cast<char>(near[last] + step);
            texts.push_back(near);
        }
        for (const std::string& text : texts) {
            double expected = 0;
            std::from_chars(text.data(), text.data() + text.size(), expected);
            double d = *JSONValue::parse(text).numberValue();
            ASSERT_EQ(std::bit_cast<std::uint64_t>(d), std::bit_cast<std::uint64_t>(expected)) << text;
        }
    }
}

// Doubles of every exponent, subnormals among them, written as other programs write them: 17 digits, the
// shortest form, more digits than a double holds, and just off or exactly at the midpoint of two neighbours.
// Each reads to the double a correctly rounding decoder gives, to zero below the smallest, or fails beyond the
// largest.
TEST(JSONValue, ReadsDoublesOfEveryExponent) {
    std::mt19937_64 rng(17);
    auto check = [](const std::string& text) {
        double expected = 0;
        auto r = std::from_chars(text.data(), text.data() + text.size(), expected);
        if (r.ec == std::errc::result_out_of_range) {
            if (std::abs(std::strtod(text.c_str(), nullptr)) > 1) {
                EXPECT_EQ(parseError(text).substr(0, 36), "not valid JSON: number out of range ") << text;
                return;
            }
            expected = text[0] == '-' ? -0.0 : 0.0;
        }
        double d = *JSONValue::parse(text).numberValue();
        ASSERT_EQ(std::bit_cast<std::uint64_t>(d), std::bit_cast<std::uint64_t>(expected)) << text;
    };
    for (int i = 0; i < 100000; ++i) {
        std::uint64_t bits = rng();
        if (i % 8 == 0)
            bits &= 0x800FFFFFFFFFFFFF; // subnormal
        double x = std::bit_cast<double>(bits);
        if (!std::isfinite(x))
            continue;
        char buf[64];
        check(fmt::format("{:.17g}", x));
        check(std::string(buf, std::to_chars(buf, buf + sizeof buf, x).ptr));
        check(fmt::format("{:.{}e}", x, 19 + i % 8));
        long double mid = (static_cast<long double>(x) + std::nextafter(x, 2 * x)) / 2;
        check(fmt::format("{:.24e}", mid));
        if (i % 100 == 0)
            check(fmt::format("{:.800e}", mid)); // the midpoint exactly, with trailing zeros
    }
}

TEST(JSONValue, ReadsNumbersAtTheEndsOfTheRange) {
    struct Case {
        const char* text;
        double value;
    };
    for (auto [text, value] : {
             Case{"5e-324", 4.9406564584124654e-324},
             Case{"2.4703282292062328e-324", 4.9406564584124654e-324}, // just above half the smallest
             Case{"2.4703282292062327e-324", 0},                       // just below
             Case{"-2.4703282292062327e-324", -0.0},
             Case{"2.2250738585072011e-308", 2.2250738585072009e-308}, // largest subnormal
             Case{"2.2250738585072012e-308", 2.2250738585072014e-308}, // rounds up to the smallest normal
             Case{"1.7976931348623158e308", 1.7976931348623157e308},
             Case{"1e-342", 0},
             Case{"1e-343", 0},
             Case{"123456789012345678901234567890e-350", 1.2345678901234568e-321},
             Case{"0.00000000000000000000000000000000000000000001", 1e-44},
             Case{"1000000000000000000000000000000000000000000000e-45", 1},
             Case{"18446744073709551615", 18446744073709551615.0},
             Case{"-18446744073709551617", -18446744073709551616.0},
             Case{"9223372036854775809", 9223372036854775808.0},
             Case{"-9999999999999999999", -9999999999999999999.0},
             Case{"9007199254740993e290", 9007199254740993e290},
             Case{"1e23", 1e23},
             Case{"8.589973e9", 8589973000},
         }) {
        SCOPED_TRACE(text);
        double d = *JSONValue::parse(text).numberValue();
        EXPECT_EQ(d, value);
        EXPECT_EQ(std::signbit(d), std::signbit(value));
    }
    for (const char* text : {"1.7976931348623159e308", "1e309", "-1e400", "18e307"})
        EXPECT_EQ(parseError(text).substr(0, 35), "not valid JSON: number out of range") << text;
    // Whole numbers beyond the signed range are doubles alone.
    for (const char* text : {"9223372036854775808", "-9223372036854775809", "18446744073709551616"})
        EXPECT_EQ(JSONValue::parse(text).integerValue(), std::nullopt) << text;
}

TEST(JSONValue, ReadsStringEscapes) {
    struct Case {
        const char* text;
        std::string value;
    };
    for (const auto& [text, value] : {
             Case{R"("a\"b\\c\/d\b\f\n\r\t")", "a\"b\\c/d\b\f\n\r\t"},
             Case{R"("\u0041\u00e9\u732B")", "Aé猫"},
             Case{R"("\ud83d\ude00")", "😀"},
             Case{R"("\ud83d")", "\xEF\xBF\xBD"},   // a lone high surrogate
             Case{R"("\ude00x")", "\xEF\xBF\xBDx"}, // a lone low surrogate
             Case{R"("\ud83d\u0041")", "\xEF\xBF\xBD"
                                       "A"},
             Case{R"("\u0000")", std::string(1, '\0')},
             // Every length of UTF-8 at its ends, either case of hex digits, runs of escapes with no text
             // between them, and surrogates beside other escapes.
             Case{R"("\u007F\u0080\u07ff\u0800\uFFFF\uDBFF\uDFFF\uD800\uDC00")",
                  "\x7F\u0080\u07FF\u0800\uFFFF\U0010FFFF\U00010000"},
             Case{R"("\u041C\u043e\u0441\ud83d\ude00\u732b\n\"")", "Мос😀猫\n\""},
             Case{R"("\ud83d\n\ude00\t")", "\xEF\xBF\xBD\n\xEF\xBF\xBD\t"},
             Case{R"("\ud83d\ud83d\ude00")", "\xEF\xBF\xBD😀"},
             Case{R"("x\uDC00\uD800")", "x\xEF\xBF\xBD\xEF\xBF\xBD"},
             Case{"\"Straße 猫 😀\"", "Straße 猫 😀"},
             Case{R"("a long plain run of text, then an escape\n and more plain text after it")",
                  "a long plain run of text, then an escape\n and more plain text after it"},
         }) {
        SCOPED_TRACE(text);
        EXPECT_EQ(*JSONValue::parse(text).stringValue(), value);
    }
}

// Texts with escapes are put together in a buffer that the reader keeps: runs before, between and after
// escapes of every length, longer and shorter than what came before.
TEST(JSONValue, ReadsEscapedTextsOfEveryLength) {
    for (std::size_t n : {1, 2, 15, 16, 17, 100, 3, 1000, 40, 5000, 0, 70000, 7}) {
        std::string run;
        for (std::size_t i = 0; i < n; ++i)
            run += static_cast<char>('a' + i % 26);
        SCOPED_TRACE(n);
        std::string text = "[\"" + run + "\\n\"," + "\"\\t" + run + "\\u00e9" + run + "ü\"]";
        auto v = JSONValue::parse(text);
        EXPECT_EQ(*(*v.arrayValue())[0].stringValue(), run + "\n");
        EXPECT_EQ(*(*v.arrayValue())[1].stringValue(), "\t" + run + "é" + run + "ü");
    }
}

TEST(JSONValue, ObjectsKeepKeysSortedAndTheLastOfEqualKeys) {
    auto v = JSONValue::parse(R"({"b": 1, "a": 2, "b": 3, "c": {"y": 1, "x": 2}})");
    EXPECT_EQ(v.write(), R"({"a":2,"b":3,"c":{"x":2,"y":1}})");
    JSONObject many;
    std::string text = "{";
    for (int i = 40; i > 0; --i)
        text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + (i > 1 ? "," : "}");
    auto big = JSONValue::parse(text);
    EXPECT_EQ(big.objectValue()->size(), 40u);
    EXPECT_EQ(*big.member("k7"), JSONValue(7));
    EXPECT_EQ(big.objectValue()->begin()->first, "k1");
}

// Records of one shape and then of others at the same depth: more members or elements than those before,
// far fewer, equal keys, and a fault in a later one, whose place is still named.
TEST(JSONValue, ContainersOfChangingSizesAtOneDepth) {
    std::string text = "[";
    std::string expected = "[";
    for (int i = 0; i < 70; ++i) {
        // Two, then three members, then seventy at once, then one, with an array of as many numbers.
        int n = i < 20 ? 2 : i < 40 ? 3 : i == 40 ? 70 : 1;
        std::string object = "{", sorted = "{", numbers = "[";
        for (int k = n - 1; k >= 0; --k)
            object += fmt::format("\"k{:02}\":{},", k, k);
        for (int k = 0; k < n; ++k) {
            sorted += fmt::format("\"k{:02}\":{},", k, k);
            numbers += fmt::format("{}{}", k ? "," : "", k);
        }
        numbers += "]";
        object += "\"k00\":-1,\"n\":" + numbers + "}";
        sorted.replace(sorted.find("\"k00\":0"), 7, "\"k00\":-1");
        sorted += "\"n\":" + numbers + "}";
        text += (i ? "," : "") + object;
        expected += (i ? "," : "") + sorted;
    }
    text += "]";
    expected += "]";
    EXPECT_EQ(JSONValue::parse(text).write(), expected);

    EXPECT_EQ(parseError(R"([{"a":1,"b":[1,2]},{"a":2,"b":[3,{"c":tru}]}])"),
              "not valid JSON: unexpected character (line 1, column 39) at 1.b.1.c");
    EXPECT_EQ(parseError(R"([{"a":1,"b":2},{"b":1,"a":[1,2,}])"),
              "not valid JSON: unexpected character (line 1, column 32) at 1.a.2");
}

// Objects whose keys come out of order, one after another at one depth: the same keys again, fewer, more,
// a key read twice, another order, already in order, long keys that live apart, and escaped keys. Each
// comes out sorted, with the last of equal keys, and lets go of its document's storage.
TEST(JSONValue, ObjectsOfOneShapeOutOfOrder) {
    const std::string longKey = "\"a key too long to lie inside\"";
    struct Case {
        std::string text, sorted;
    };
    const Case cases[] = {
        {R"({"b":1,"a":2,"c":3})", R"({"a":2,"b":1,"c":3})"},
        {R"({"b":4,"a":"x","c":[5]})", R"({"a":"x","b":4,"c":[5]})"},
        {R"({"b":6,"a":7})", R"({"a":7,"b":6})"},
        {R"({"b":1,"c":3})", R"({"b":1,"c":3})"},
        {R"({"b":1,"a":2,"c":3,"d":4})", R"({"a":2,"b":1,"c":3,"d":4})"},
        {R"({"b":1,"a":2,"c":3,"a":9})", R"({"a":9,"b":1,"c":3})"},
        {R"({"b":1,"a":2,"c":3,"0":9})", R"({"0":9,"a":2,"b":1,"c":3})"},
        {R"({"b":1,"x":2,"a":3})", R"({"a":3,"b":1,"x":2})"},
        {R"({"b":1,"a":2,"c":3})", R"({"a":2,"b":1,"c":3})"},
        {R"({"a":1,"b":2})", R"({"a":1,"b":2})"},
        {R"({"b":1,"a":2,"b":3})", R"({"a":2,"b":3})"},
        {R"({"b":1,"a":2,"b":3})", R"({"a":2,"b":3})"},
        {"{}", "{}"},
        {R"({"z":{"b":1,"a":2},)" + longKey + R"(:"long enough to leave the string"})",
         "{" + longKey + R"(:"long enough to leave the string","z":{"a":2,"b":1}})"},
        {R"({"z":{"b":3,"a":4},)" + longKey + R"(:"long enough to leave the string"})",
         "{" + longKey + R"(:"long enough to leave the string","z":{"a":4,"b":3}})"},
        {R"({"z":{"b":3},)" + longKey + R"(:1})", "{" + longKey + R"(:1,"z":{"b":3}})"},
        {R"({"b\u0041":1,"a":2})", R"({"a":2,"bA":1})"},
        {R"({"b\u0041":3,"a":4})", R"({"a":4,"bA":3})"},
    };
    const std::size_t before = JSONArena::live();
    std::string all = "[", expected = "[";
    for (const auto& [text, sorted] : cases) {
        all += (all.size() > 1 ? "," : "") + text;
        expected += (expected.size() > 1 ? "," : "") + sorted;
    }
    // Twice: the second read starts with the key orders the first one left.
    for (int round = 0; round < 2; ++round) {
        JSONValue v = JSONValue::parse(all + "]");
        EXPECT_EQ(v.write(), expected + "]");
        for (const auto& element : *v.arrayValue())
            for (const auto& [key, value] : *element.objectValue())
                EXPECT_EQ(element.member(key), &value) << key;
    }
    EXPECT_EQ(JSONArena::live(), before);
    EXPECT_EQ(parseError(R"([{"b":1,"a":2},{"b":1,"a":tru}])"),
              "not valid JSON: unexpected character (line 1, column 27) at 1.a");
    EXPECT_EQ(parseError(R"([{"b":1,"a":2},{"b":1,"c":tru}])"),
              "not valid JSON: unexpected character (line 1, column 27) at 1.c");
}

// The arrays and objects of a document that was read share its storage: parts moved out, grown, swapped
// with those of another document, or let go on another thread outlive it and stay intact. The storage goes
// with the last of them, and a failed read leaves none behind.
TEST(JSONValue, PartsOfADocumentOutliveIt) {
    const std::string text =
        R"({"a":[1,2,{"b":["x","y"]}],"c":{"d":[true,null],"e":"long enough to leave the string"}})";
    const std::size_t before = JSONArena::live();
    const JSONValue whole = JSONValue::parse(text);

    JSONValue a, copy;
    JSONObject object;
    {
        JSONValue doc = JSONValue::parse(text);
        a = std::move(*doc.objectValue()->find("a"));
        copy = *doc.member("c");
        object = std::move(*doc.objectValue());
    }
    EXPECT_EQ(a, *whole.member("a"));
    EXPECT_EQ(copy, *whole.member("c"));
    EXPECT_EQ(*object.find("c"), *whole.member("c"));
    EXPECT_EQ(JSONArena::live(), before + 2);

    // Grown after the reading: the new storage comes from the heap, the old stays the document's.
    for (int i = 0; i < 1000; ++i)
        a.arrayValue()->push_back(i);
    object.set("f", JSONValue::Array{1, 2, 3});
    (*object.find("c")->objectValue())["g"] = JSONObject{{"h", 1}};
    EXPECT_EQ(a.arrayValue()->size(), 1003u);
    EXPECT_EQ(a.write().substr(0, 26), R"([1,2,{"b":["x","y"]},0,1,2)");
    EXPECT_EQ(
        JSONValue(object).write(),
        R"({"a":null,"c":{"d":[true,null],"e":"long enough to leave the string","g":{"h":1}},"f":[1,2,3]})");

    // Moved and swapped between two documents, each then gone.
    JSONValue first = JSONValue::parse(R"([[1],[2,3]])"), second = JSONValue::parse(R"([[4,5,6]])");
    std::swap((*first.arrayValue())[0], (*second.arrayValue())[0]);
    *first.arrayValue() = std::move(*second.arrayValue());
    second = JSONValue();
    EXPECT_EQ(first.write(), "[[1]]");
    EXPECT_EQ(JSONArena::live(), before + 4);
    first = JSONValue();
    EXPECT_EQ(JSONArena::live(), before + 2);
    a = JSONValue(), copy = JSONValue(), object = JSONObject();
    EXPECT_EQ(JSONArena::live(), before + 1);

    // Read on other threads, their documents let go there and the parts on yet others.
    std::vector<JSONValue> read(4);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < read.size(); ++i)
        threads.emplace_back([&, i] {
            JSONValue mine = JSONValue::parse(text);
            read[i] = std::move(*mine.objectValue()->find("c"));
        });
    for (auto& t : threads)
        t.join();
    threads.clear();
    for (auto& v : read)
        EXPECT_EQ(v, *whole.member("c"));
    EXPECT_EQ(JSONArena::live(), before + 5);
    for (std::size_t i = 0; i < read.size(); ++i)
        threads.emplace_back([&, i] { read[i] = JSONValue(); });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(JSONArena::live(), before + 1);

    for (std::size_t cut : {text.size() - 1, text.size() / 2, text.find("null") + 2})
        EXPECT_THROW(JSONValue::parse(std::string_view(text).substr(0, cut)), DecodingError) << cut;
    EXPECT_EQ(JSONArena::live(), before + 1);
}

// A document read goes whole without a visit to its parts, unless a long key owns storage of its own;
// whatever was moved out of it, changed or swapped, its storage goes with the last of its parts, and a
// failed read leaves none behind.
TEST(JSONValue, DocumentsLetGoOfTheirStorage) {
    const std::string longText(40, 'x'), longKey = "a key too long to lie inside its string";
    // Long texts among many elements, leaf containers, empty ones, long keys.
    std::string text = fmt::format(R"({{"{}":[[1,2],{{}},[],{{"a":1}}],"list":[)", longKey);
    for (int i = 0; i < 40; ++i) {
        std::string element = i == 3 || i == 35 ? '"' + longText + '"'
                              : i == 33         ? "[\"" + longText + "\"]"
                              : i == 34         ? R"({"b":[true]})"
                                                : std::to_string(i);
        text += (i ? "," : "") + element;
    }
    text += R"(],"wide":{)";
    for (int i = 0; i < 40; ++i)
        text += fmt::format(R"({}"{}{:02}":{})", i ? "," : "", i == 36 ? longKey : "k", i, i == 38 ? "[0]" : "\"v\"");
    text += "}}";

    const std::size_t before = JSONArena::live();
    const JSONValue whole = JSONValue::parse(text);
    EXPECT_EQ(JSONArena::live(), before + 1);
    EXPECT_EQ(JSONValue::parse(text), whole);
    EXPECT_EQ(JSONArena::live(), before + 1);

    JSONValue list, leaf;
    {
        JSONValue doc = JSONValue::parse(text);
        list = std::move(*doc.objectValue()->find("list"));
        leaf = std::move((*doc.objectValue()->find(longKey)->arrayValue())[0]);
        (*doc.objectValue()->find("wide")->objectValue())["k00"] = longText;
        (*(*list.arrayValue())[33].arrayValue())[0] = JSONValue::Array{longText, 1};
        EXPECT_EQ(JSONArena::live(), before + 2);
    }
    EXPECT_EQ(JSONArena::live(), before + 2);
    EXPECT_EQ(leaf, JSONValue::parse("[1,2]"));
    EXPECT_EQ((*list.arrayValue())[35], JSONValue(longText));
    // A long text read keeps the document's storage too; a copy of it does not.
    JSONValue kept = std::move((*list.arrayValue())[3]);
    const JSONValue copied = (*list.arrayValue())[35];
    EXPECT_NE(kept.stringValue()->arena(), nullptr);
    EXPECT_EQ(copied.stringValue()->arena(), nullptr);
    list = JSONValue();
    leaf = JSONValue();
    EXPECT_EQ(JSONArena::live(), before + 2);
    EXPECT_EQ(kept, copied);
    kept = JSONValue();
    EXPECT_EQ(JSONArena::live(), before + 1);

    // Leaf containers swapped between two documents go with the document they ended in.
    {
        JSONValue first = JSONValue::parse(text), second = JSONValue::parse(text);
        auto& firstLeaves = *first.objectValue()->find(longKey)->arrayValue();
        auto& secondList = *second.objectValue()->find("list")->arrayValue();
        std::swap(firstLeaves[3], secondList[34]);
        first = JSONValue();
        EXPECT_EQ(JSONArena::live(), before + 3);
        EXPECT_EQ(secondList[34], JSONValue::parse(R"({"a":1})"));
    }
    EXPECT_EQ(JSONArena::live(), before + 1);

    for (std::size_t cut : {text.size() - 1, text.size() / 2, text.find("[true]") + 3})
        EXPECT_THROW(JSONValue::parse(std::string_view(text).substr(0, cut)), DecodingError) << cut;
    EXPECT_EQ(JSONArena::live(), before + 1);
}

// Large documents give their storage back off the thread that lets them go; a part moved out keeps it
// until the part goes, on whichever thread that is.
TEST(JSONValue, LargeDocumentsLetGoFromAnyThread) {
    std::string text = "{\"items\":[";
    for (int i = 0; i < 300000; ++i)
        text += fmt::format("{}[\"w{}\",{}]", i ? "," : "", i, i);
    text += "]}";
    const std::size_t before = JSONArena::live();
    std::vector<JSONValue> parts(4);
    {
        std::vector<std::thread> threads;
        for (auto& part : parts)
            threads.emplace_back([&text, &part] {
                JSONValue doc = JSONValue::parse(text);
                part = std::move((*doc.objectValue()->find("items")->arrayValue())[299999]);
            });
        for (auto& thread : threads)
            thread.join();
    }
    EXPECT_EQ(JSONArena::live(), before + parts.size());
    for (auto& part : parts)
        EXPECT_EQ(part, JSONValue::parse(R"(["w299999",299999])"));
    std::thread([&parts] { parts.clear(); }).join();
    EXPECT_EQ(JSONArena::live(), before);
}

// Texts lie inside up to sixteen bytes, else on the heap.
TEST(JSONValue, TextsOfEveryLengthCopyMoveAndAssign) {
    for (std::size_t n : {0, 1, 16, 17, 100}) {
        const std::string plain(n, 'a');
        JSONString s(plain);
        EXPECT_EQ(s, plain);
        EXPECT_EQ(s.inside(), n <= 16) << n;
        JSONString copy = s, moved = std::move(s);
        EXPECT_TRUE(s.empty());
        EXPECT_EQ(copy, moved);
        EXPECT_NE(copy.data(), moved.data());
        copy = std::string_view(copy).substr(std::min<std::size_t>(n, 1)); // from its own text
        EXPECT_EQ(copy.view(), plain.substr(std::min<std::size_t>(n, 1)));
        moved = moved; // itself
        EXPECT_EQ(std::string(moved), plain);
        EXPECT_EQ("<" + moved + ">", "<" + plain + ">");
    }
    JSONValue v = JSONValue::parse(R"(["a text longer than fifteen bytes"])");
    JSONString& text = *(*v.arrayValue())[0].stringValue();
    text = "short";
    EXPECT_EQ(v.write(), R"(["short"])");
}

// Texts with escapes are put together where they are kept: long ones among containers that grow while
// they are read, texts and keys of every length up to several blocks of storage, read whole or decoded.
TEST(JSONValue, EscapedTextsOfEveryLengthReadBack) {
    std::mt19937 rng(5);
    const std::string pieces[] = {"a", "\"", "\\", "/", "\n", "\t", "über", "猫", "\x01", "plain text"};
    auto text = [&](std::size_t length) {
        std::string out;
        while (out.size() < length)
            out += pieces[rng() % std::size(pieces)];
        return out;
    };
    JSONValue::Array rows;
    rows.push_back(JSONValue::Array{JSONObject{{"k", "v"}}}); // the objects that follow grow as they are read
    int members = 1;
    for (std::size_t length : {0, 1, 15, 16, 17, 40, 100, 1000, 5000, 70000}) {
        // One member more than any object before it at its depth: it outgrows the storage it starts with.
        JSONObject row;
        ++members;
        for (int i = 0; i < members; ++i)
            row.set(text(length) + std::to_string(i), text(i % 2 ? length : 20));
        rows.push_back(JSONValue::Array{text(length), std::move(row), text(length)});
    }
    const JSONValue built(std::move(rows));
    for (const std::string& bytes : {built.write(), jsonString(built)}) {
        const std::size_t before = JSONArena::live();
        EXPECT_EQ(JSONValue::parse(bytes), built);
        EXPECT_EQ(decodeJSON<JSONValue>(bytes), built);
        EXPECT_EQ(JSONArena::live(), before);
    }
}

TEST(JSONValue, EqualityAndHash) {
    auto a = JSONValue::parse(R"({"x": [1, 2], "y": {"p": true, "q": null}})");
    JSONObject reordered{{"y", JSONObject{{"q", nullptr}, {"p", true}}}, {"x", JSONValue::Array{1, 2}}};
    EXPECT_EQ(a, JSONValue(reordered));
    EXPECT_EQ(a.hash(), JSONValue(reordered).hash());
    EXPECT_EQ(JSONValue(0.0), JSONValue(-0.0));
    EXPECT_EQ(JSONValue(0.0).hash(), JSONValue(-0.0).hash());
    EXPECT_NE(JSONValue::parse("[1,2]"), JSONValue::parse("[2,1]"));
    EXPECT_NE(JSONValue(1), JSONValue(true));
    EXPECT_NE(JSONValue(1), JSONValue("1"));
    EXPECT_NE(JSONValue(), JSONValue(false));
    EXPECT_NE(JSONValue(std::nan("")), JSONValue(std::nan("")));
    EXPECT_EQ(std::hash<JSONValue>{}(JSONValue(7)), JSONValue(7.0).hash());
    // Copies are independent.
    JSONValue copy = a;
    copy.objectValue()->set("x", JSONValue("changed"));
    EXPECT_NE(copy, a);
    EXPECT_EQ(*a.member("x"), JSONValue::parse("[1,2]"));
}

TEST(UTF8, IllFormedSequencesBecomeReplacementCharacters) {
    const std::string r = "\xEF\xBF\xBD";
    struct Case {
        std::string bytes;
        std::string text;
    };
    const Case cases[] = {
        {"a\xFF"
         "b",
         "a" + r + "b"},
        {"", ""},
        {"Straße 猫 😀", "Straße 猫 😀"},
        // The Unicode standard's example of maximal subparts.
        {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
         "a" + r + r + r + "b" + r + "c" + r + r + "d"},
        {"\xC0\x80", r + r},                 // overlong
        {"\xE0\x80\x80", r + r + r},         // overlong
        {"\xED\xA0\x80", r + r + r},         // a surrogate
        {"\xF4\x90\x80\x80", r + r + r + r}, // beyond U+10FFFF
        {"\xF0\x9F\x98", r},                 // truncated at the end
        {"\xE7\x8C"
         "x",
         r + "x"}, // truncated before a letter
        {"\xF8\x88\x80\x80\x80", r + r + r + r + r},
        {"plain ascii text of some length \xFE", "plain ascii text of some length " + r},
    };
    for (const auto& [bytes, text] : cases) {
        SCOPED_TRACE(testing::PrintToString(bytes));
        EXPECT_EQ(utf8String(bytes), text);
        EXPECT_EQ(isValidUTF8(bytes), bytes == text);
        EXPECT_TRUE(isValidUTF8(utf8String(bytes)));
    }
}

// Long texts are checked sixteen bytes at a time: random texts built from the bytes where UTF-8's rules
// change, checked against a plain decoder, by the check itself, by the reader and by jsonString's repair.
TEST(UTF8, LongTextsAgreeWithAPlainDecoder) {
    auto wellFormed = [](const std::string& text) {
        for (std::size_t i = 0; i < text.size();) {
            auto c = static_cast<unsigned char>(text[i]);
            std::size_t more = c < 0x80                 ? 0
                               : c >= 0xC2 && c <= 0xDF ? 1
                               : c >= 0xE0 && c <= 0xEF ? 2
                               : c >= 0xF0 && c <= 0xF4 ? 3
                                                        : 4;
            if (more == 4 || i + more >= text.size() + (more == 0 ? 1 : 0))
                return false;
            unsigned cp = more == 0 ? c : c & (0x3F >> more);
            for (std::size_t k = 1; k <= more; ++k) {
                auto b = static_cast<unsigned char>(text[i + k]);
                if ((b & 0xC0) != 0x80)
                    return false;
                cp = cp << 6 | (b & 0x3F);
            }
            const unsigned least[] = {0, 0x80, 0x800, 0x10000};
            if (cp < least[more] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
                return false;
            i += more + 1;
        }
        return true;
    };
    // Code points of every length written in bytes, now and then in a form UTF-8 forbids (overlong, a
    // surrogate, beyond U+10FFFF), then perhaps one byte changed: each text has at most a fault or two.
    auto encode = [](std::string& out, unsigned cp, std::size_t length) {
        if (length == 1) {
            out += static_cast<char>(cp);
            return;
        }
        const unsigned lead[] = {0, 0, 0xC0, 0xE0, 0xF0};
        out += static_cast<char>(lead[length] | (cp >> (6 * (length - 1))));
        for (std::size_t k = length - 1; k > 0; --k)
            out += static_cast<char>(0x80 | ((cp >> (6 * (k - 1))) & 0x3F));
    };
    std::mt19937 rng(3);
    int wellFormedSeen = 0;
    for (std::size_t round = 0; round < 200000; ++round) {
        std::string text;
        while (text.size() < 16 + round % 50) {
            const unsigned top[] = {0, 0x7F, 0x7FF, 0xFFFF, 0x10FFFF};
            std::size_t length = 1 + rng() % 4;
            unsigned cp = top[length - 1] + 1 + rng() % (top[length] - top[length - 1]);
            if (length == 1)
                cp = 'a' + rng() % 26;
            else if (rng() % 64 == 0)
                cp = rng() % (top[length - 1] + 1); // overlong
            else if (length == 3 && rng() % 16 == 0)
                cp = 0xD800 + rng() % 0x800; // a surrogate
            else if (length == 4 && rng() % 32 == 0)
                cp = 0x110000 + rng() % 0x30000; // beyond the last code point
            encode(text, cp, length);
        }
        if (rng() % 4 == 0)
            text[rng() % text.size()] = static_cast<char>(0x80 + rng() % 0x80);
        if (rng() % 8 == 0)
            text.resize(text.size() - 1 - rng() % 3); // perhaps cut within a character
        bool expected = wellFormed(text);
        wellFormedSeen += expected;
        ASSERT_EQ(isValidUTF8(text), expected) << testing::PrintToString(text);
        bool read = true;
        try {
            JSONValue::parse("\"" + text + "\"");
        } catch (const DecodingError&) {
            read = false;
        }
        ASSERT_EQ(read, expected) << testing::PrintToString(text);
        ASSERT_TRUE(isValidUTF8(jsonString(JSONValue(text))));
    }
    EXPECT_GT(wellFormedSeen, 1000);
}

TEST(JSONValue, SyntaxErrorsNameThePlace) {
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"", "not valid JSON: unexpected end of text (line 1, column 1) at the top"},
        {"  ", "not valid JSON: unexpected end of text (line 1, column 3) at the top"},
        {"nul", "not valid JSON: unexpected character (line 1, column 1) at the top"},
        {"[1, 2", "not valid JSON: unexpected end of text in an array (line 1, column 6) at the top"},
        {"[1 2]", "not valid JSON: expected ',' or ']' (line 1, column 4) at the top"},
        {"[1,]", "not valid JSON: unexpected character (line 1, column 4) at 1"},
        {"{\"items\": [1, {\"say\": tru}]}",
         "not valid JSON: unexpected character (line 1, column 23) at items.1.say"},
        {"{\n  \"a\": {\"b\": \"x\ny\"}\n}",
         "not valid JSON: control character in a string (line 2, column 16) at a.b"},
        {"{\"a\" 1}", "not valid JSON: expected ':' (line 1, column 6) at the top"},
        {"{\"a\": 1,}", "not valid JSON: expected a key (line 1, column 9) at the top"},
        {"{\"ä\": [01]}", "not valid JSON: expected ',' or ']' (line 1, column 9) at ä"},
        {"[\"\\x\"]", "not valid JSON: invalid escape (line 1, column 4) at 0"},
        {"[\"\\u12G4\"]", "not valid JSON: invalid \\u escape (line 1, column 5) at 0"},
        {"[\"\\ud83d\\u12G4\"]", "not valid JSON: invalid \\u escape (line 1, column 11) at 0"},
        {"[\"\\n\\u00e9\\u00\"]", "not valid JSON: invalid \\u escape (line 1, column 13) at 0"},
        {"[\"\\u00", "not valid JSON: unexpected end of text in an escape (line 1, column 5) at 0"},
        {"[\"\\t\\", "not valid JSON: unterminated string (line 1, column 6) at 0"},
        {"[\"\\t\\x\"]", "not valid JSON: invalid escape (line 1, column 6) at 0"},
        {"[\"abc", "not valid JSON: unterminated string (line 1, column 6) at 0"},
        {"[\"a\xFF\"]", "not valid JSON: invalid UTF-8 in a string (line 1, column 4) at 0"},
        // Ill-formed bytes after escapes, and before other faults, which they come first to.
        {"[\"a\\n\xFF\"]", "not valid JSON: invalid UTF-8 in a string (line 1, column 6) at 0"},
        {"[\"\\t0123456789abcdefghij\xC3\"]",
         "not valid JSON: invalid UTF-8 in a string (line 1, column 25) at 0"},
        {"[\"\xFF\\q\"]", "not valid JSON: invalid UTF-8 in a string (line 1, column 3) at 0"},
        {"[\"\\n\xE4\\n\"]", "not valid JSON: invalid UTF-8 in a string (line 1, column 5) at 0"},
        {"[\"\\n\xE4\x01\"]", "not valid JSON: invalid UTF-8 in a string (line 1, column 5) at 0"},
        {"[-]", "not valid JSON: invalid number (line 1, column 3) at 0"},
        {"[1.]", "not valid JSON: invalid number (line 1, column 4) at 0"},
        {"[1e]", "not valid JSON: invalid number (line 1, column 4) at 0"},
        {"[+1]", "not valid JSON: unexpected character (line 1, column 2) at 0"},
        {"[1e400]", "not valid JSON: number out of range (line 1, column 2) at 0"},
        {"{} {}", "not valid JSON: unexpected text after the value (line 1, column 4) at the top"},
        {"[NaN]", "not valid JSON: unexpected character (line 1, column 2) at 0"},
    };
    for (const auto& [text, error] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(parseError(text), error);
    }
}

TEST(JSONValue, NestingIsBoundedWithoutCrashing) {
    auto arrays = [](int depth) { return std::string(depth, '[') + "0" + std::string(depth, ']'); };
    EXPECT_NO_THROW(JSONValue::parse(arrays(JSONValue::maxDepth)));
    EXPECT_EQ(parseError(arrays(JSONValue::maxDepth + 1)).substr(0, 41),
              "not valid JSON: values nested too deeply ");
    std::string objects;
    for (int i = 0; i < JSONValue::maxDepth; ++i)
        objects += "{\"k\":";
    objects += "1" + std::string(JSONValue::maxDepth, '}');
    EXPECT_NO_THROW(JSONValue::parse(objects));
    EXPECT_THROW(JSONValue::parse("{\"k\":" + objects + "}"), DecodingError);
    // Far deeper than the stack could take, opened but never closed.
    EXPECT_THROW(JSONValue::parse(std::string(1'000'000, '[')), DecodingError);
    EXPECT_THROW(JSONValue::parse(std::string(1'000'000, '{')), DecodingError);
}

// Every prefix and many corruptions of a document either read or fail with a DecodingError.
TEST(JSONValue, DamagedDocumentsFailCleanly) {
    const std::string document =
        R"({"cards": [{"id": "c-1", "front": "Stra\u00dfe \ud83d\ude00", "seen": 12, "due": 1.5e3,)"
        R"( "hard": false, "tags": [null, true, [], {}], "back": "猫 \"x\" /"}], "all": -0.25E-2})";
    ASSERT_NO_THROW(JSONValue::parse(document));
    for (std::size_t n = 0; n < document.size(); ++n)
        EXPECT_THROW(JSONValue::parse(std::string_view(document).substr(0, n)), DecodingError) << n;
    std::mt19937 rng(1);
    const char replacements[] = "{}[]\",:\\0-eE.tfn \x80\xFF\x01";
    for (int round = 0; round < 20000; ++round) {
        std::string damaged = document;
        for (int k = 0; k < 1 + round % 3; ++k)
            damaged[rng() % damaged.size()] = replacements[rng() % (sizeof replacements - 1)];
        try {
            JSONValue v = JSONValue::parse(damaged);
            // What reads must write and read back to the same value.
            EXPECT_EQ(JSONValue::parse(jsonString(v)), v) << damaged;
        } catch (const DecodingError&) {
        }
    }
}
