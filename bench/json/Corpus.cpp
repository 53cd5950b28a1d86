#include "Corpus.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string_view>

namespace corpus {

namespace {

constexpr std::size_t documentSize = 2'000'000;

using Random = std::mt19937_64;

// Uniform in [0, 1), the same on every standard library.
double uniform(Random& rng) {
    return static_cast<double>(rng() >> 11) * 0x1.0p-53;
}

std::size_t below(Random& rng, std::size_t n) {
    return static_cast<std::size_t>(rng() % n);
}

template <std::size_t N> const char* pick(Random& rng, const char* const (&from)[N]) {
    return from[below(rng, N)];
}

std::string randomDigits(Random& rng, int count) {
    std::string out;
    for (int i = 0; i < count; ++i)
        out += static_cast<char>('0' + below(rng, 10));
    return out;
}

// A finite double of any exponent, subnormals included, from random bits.
double anyDouble(Random& rng) {
    for (;;) {
        std::uint64_t bits = rng();
        if (below(rng, 16) == 0)
            bits &= 0x800FFFFFFFFFFFFF; // subnormal
        double d;
        std::memcpy(&d, &bits, sizeof d);
        if (d - d == 0)
            return d;
    }
}

// ---- Numbers

std::string coordinate(double x, bool shortest) {
    return shortest ? fmt::format("{}", x) : fmt::format("{:.6f}", x);
}

std::string numberOfAnyShape(Random& rng) {
    const bool negative = below(rng, 2) == 0;
    const std::string sign = negative ? "-" : "";
    const std::uint64_t k = below(rng, 17);
    switch (below(rng, 13)) {
    case 0:
        return std::to_string(below(rng, 1000));
    case 1:
        return "-" + std::to_string(1 + below(rng, 1'000'000));
    case 2: // 2^53 - 8 .. 2^53 + 8
        return sign + std::to_string((std::uint64_t{1} << 53) + k - 8);
    case 3: // the ends of the signed 64-bit range, and just beyond the top
        return negative ? "-" + std::to_string((std::uint64_t{1} << 63) - k)
                        : std::to_string((std::uint64_t{1} << 63) + k - 8);
    case 4: // 2^64 - 8 .. 2^64 + 8
        return k < 8 ? std::to_string(UINT64_MAX - k) : fmt::format("184467440737095516{}", 16 + k - 8);
    case 5: // every digit a double holds
        return fmt::format("{:.17g}", anyDouble(rng));
    case 6: // the shortest form of a measurement
        return fmt::format("{}{}", sign, std::pow(10.0, -5 + 12 * uniform(rng)));
    case 7: // money
        return fmt::format("{}{}.{:02}", sign, below(rng, 10000), below(rng, 100));
    case 8: { // a few digits and an exponent either way
        const char* e = pick(rng, {"e", "E", "e+", "E-", "e-", "e-"});
        bool down = e[1] == '-' || e[2] == '-';
        return fmt::format("{}{}.{}{}{}", sign, 1 + below(rng, 9), randomDigits(rng, 1 + int(below(rng, 8))),
                           e, down ? 1 + below(rng, 320) : below(rng, 308));
    }
    case 9: // more digits than a double holds
        return fmt::format("{}{}.{}", sign, below(rng, 4), randomDigits(rng, 20 + int(below(rng, 20))));
    case 10: // a time in milliseconds
        return std::to_string(1'700'000'000'000 + below(rng, 100'000'000'000));
    case 11:
        return pick(rng, {"0", "-0", "0.0", "-0.0", "1.0", "1e0", "1E2", "12e3", "5e-1", "100e-2", "0.1",
                          "1e22", "1e23", "2.5e-324"});
    default: // a fraction of six to sixteen digits
        return fmt::format("{}{}.{}", sign, below(rng, 1000), randomDigits(rng, 6 + int(below(rng, 11))));
    }
}

// ---- Texts

// Words of many scripts, some outside the Basic Multilingual Plane.
constexpr const char* scriptWords[] = {
    "Москва", "привет", "щедрый",     "Ελλάδα", "καλημέρα",   "東京",     "日本語",  "ありがとう", "北京",
    "中文",   "مرحبا",  "שלום",       "नमस्ते",   "안녕하세요", "ภาษาไทย",  "Ñandú",   "Ångström",   "café",
    "naïve",  "Straße", "ökonomisch", "😀",      "🎉",          "👍🏽", "𝔘𝔫𝔦𝔠𝔬𝔡𝔢", "𠜎𠜱",       "ü"};
constexpr const char* asciiWords[] = {"the", "and", "of",  "a",  "to",  "in", "is",   "you", "that", "it",
                                      "he",  "was", "for", "on", "are", "as", "with", "his", "they", "I"};

std::string phrase(Random& rng, int words, int scriptShare) {
    std::string out;
    for (int i = 0; i < words; ++i) {
        if (i)
            out += ' ';
        out +=
            static_cast<int>(below(rng, 100)) < scriptShare ? pick(rng, scriptWords) : pick(rng, asciiWords);
    }
    return out;
}

// Decodes well-formed UTF-8 at p, stepping past it.
char32_t nextCodePoint(const char*& p) {
    auto c = static_cast<unsigned char>(*p++);
    if (c < 0x80)
        return c;
    int more = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : 1;
    char32_t cp = c & (0x3F >> more);
    for (int i = 0; i < more; ++i)
        cp = (cp << 6) | (static_cast<unsigned char>(*p++) & 0x3F);
    return cp;
}

struct Escaping {
    bool asciiOnly = false; // every character beyond ASCII as \u escapes
    bool upperHex = false;
    bool slashes = false; // "/" as "\/"
};

// The JSON literal of text, quotes included.
std::string literal(std::string_view text, const Escaping& how) {
    std::string out = "\"";
    const char* hex = how.upperHex ? "{:04X}" : "{:04x}";
    auto unit = [&](unsigned u) { out += "\\u" + fmt::format(fmt::runtime(hex), u); };
    for (const char* p = text.data(); p < text.data() + text.size();) {
        const char* at = p;
        char32_t cp = nextCodePoint(p);
        switch (cp) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '/':
            out += how.slashes ? "\\/" : "/";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (cp < 0x20) {
                unit(cp);
            } else if (cp < 0x80 || !how.asciiOnly) {
                out.append(at, p);
            } else if (cp < 0x10000) {
                unit(cp);
            } else {
                unit(0xD800 + ((cp - 0x10000) >> 10));
                unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
            }
        }
    }
    return out + "\"";
}

// Raw text of code and logs, with every character that JSON escapes.
std::string codeText(Random& rng, int pieces) {
    constexpr const char* parts[] = {"\"quoted\"",
                                     "\\n",
                                     "C:\\Users\\lena\\",
                                     "/usr/share/",
                                     "\n",
                                     "\t",
                                     "\r\n",
                                     "\b",
                                     "\f",
                                     "\x1b[31m",
                                     "\x1b[0m",
                                     "\x01",
                                     "\x7f",
                                     "say(\"hi\")",
                                     "{\"k\": [1]}",
                                     "a\\b",
                                     "https://example.org/a/b",
                                     "//",
                                     "'q'"};
    std::string out;
    for (int i = 0; i < pieces; ++i) {
        if (below(rng, 3) == 0)
            out += phrase(rng, 1 + int(below(rng, 3)), 50);
        else
            out += pick(rng, parts);
        if (below(rng, 2))
            out += ' ';
    }
    return out;
}

// A long plain run of mixed scripts with escapes right at both ends.
std::string escapedAtTheEnds(Random& rng) {
    const char* ends[] = {"\n", "\t", "\"", "\\", "\r\n", "\x1b", "/"};
    std::string out = pick(rng, ends);
    out += phrase(rng, 20 + int(below(rng, 60)), 30);
    out += pick(rng, ends);
    return out;
}

} // namespace

std::string coordinates() {
    Random rng(23);
    std::string out = R"({"type":"FeatureCollection","features":[)";
    for (int f = 0; out.size() < documentSize; ++f) {
        const bool shortest = f % 3 != 0;
        double x = -180 + 360 * uniform(rng), y = -80 + 160 * uniform(rng);
        out +=
            fmt::format(R"({}{{"type":"Feature","id":{},"properties":{{"name":"region {}","admin_level":{},)"
                        R"("area_km2":{}}},"geometry":{{"type":"Polygon","coordinates":[[)",
                        f ? "," : "", 1000 + f, f, below(rng, 10), 1 + 1e4 * uniform(rng));
        const int points = 20 + static_cast<int>(below(rng, 180));
        for (int i = 0; i < points; ++i) {
            x += (uniform(rng) - 0.5) / 50;
            y += (uniform(rng) - 0.5) / 50;
            out += fmt::format("{}[{},{}]", i ? "," : "", coordinate(x, shortest), coordinate(y, shortest));
        }
        out += "]]}}";
    }
    return out + "]}";
}

std::string numberShapes() {
    Random rng(29);
    std::string out = "[";
    for (int r = 0; out.size() < documentSize; ++r) {
        auto n = [&] { return numberOfAnyShape(rng); };
        out += fmt::format(R"({}{{"id": {}, "value": {}, "min": {}, "max": {}, "count": {}, "ratio": {}, )"
                           R"("t": {}, "samples": [{}, {}, {}, {}, {}, {}], "offset": {}}})",
                           r ? ", " : "", r, n(), n(), n(), n(), n(), n(), n(), n(), n(), n(), n(), n(), n());
    }
    return out + "]";
}

std::string unicodeEscapes() {
    Random rng(31);
    constexpr const char* languages[] = {"ru", "el", "ja", "zh", "ar", "he", "hi", "ko", "th", "es", "de"};
    std::string out = "[";
    for (int m = 0; out.size() < documentSize; ++m) {
        Escaping how{.asciiOnly = true, .upperHex = m % 4 == 0};
        std::string text = phrase(rng, 10 + int(below(rng, 30)), 60);
        if (below(rng, 4) == 0)
            text += "\n\"" + phrase(rng, 5, 60) + "\"";
        out +=
            fmt::format(R"({}{{"id": {}, "user": {{"id": {}, "name": {}, "lang": "{}"}}, "text": {}, )"
                        R"("hashtags": [{}, {}], "retweet_count": {}}})",
                        m ? ", " : "", 1'500'000'000'000'000'000 + m * 7919, below(rng, 1'000'000'000),
                        literal(phrase(rng, 2, 80), how), pick(rng, languages), literal(text, how),
                        literal(phrase(rng, 1, 90), how), literal(phrase(rng, 1, 90), how), below(rng, 500));
    }
    return out + "]";
}

std::string shortEscapes() {
    Random rng(37);
    constexpr const char* levels[] = {"debug", "info", "warn", "error"};
    std::string out = "[";
    for (int e = 0; out.size() < documentSize; ++e) {
        Escaping how{.slashes = e % 2 == 0};
        out += fmt::format(R"({}{{"ts":"2026-03-{:02}T10:{:02}:{:02}Z","level":"{}","msg":{},"detail":{},)"
                           R"("path":{},"code":{}}})",
                           e ? "," : "", 1 + e % 28, e % 60, (e / 60) % 60, pick(rng, levels),
                           literal(escapedAtTheEnds(rng), how),
                           literal(codeText(rng, 10 + int(below(rng, 30))), how),
                           literal(fmt::format("C:\\Users\\{}\\logs/{}.txt", phrase(rng, 1, 50), e), how),
                           literal(codeText(rng, 40), how));
    }
    return out + "]";
}

} // namespace corpus
