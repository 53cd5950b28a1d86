// The scanner of ToolMarkup::extract against the three regular expressions it stands for, run by PCRE2 over
// many generated texts: both must cut the same elements out of every text.

#include "harness/ToolMarkup.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <gtest/gtest.h>

#include <memory>
#include <random>

using namespace vesk;

namespace {

class Pattern {
public:
    Pattern(const char* source, uint32_t options) {
        int error = 0;
        PCRE2_SIZE offset = 0;
        code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(source), PCRE2_ZERO_TERMINATED,
                              options | PCRE2_UTF | PCRE2_UCP, &error, &offset, nullptr);
        if (!code_)
            throw std::runtime_error("pattern does not compile");
        data_ = pcre2_match_data_create_from_pattern(code_, nullptr);
    }
    ~Pattern() {
        pcre2_match_data_free(data_);
        pcre2_code_free(code_);
    }

    // Groups of the first match at or after `from`: {start, end} each, npos for a group that did not take
    // part.
    std::vector<std::pair<std::size_t, std::size_t>> find(std::string_view s, std::size_t from) {
        int rc =
            pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(s.data()), s.size(), from, 0, data_, nullptr);
        if (rc < 0)
            return {};
        PCRE2_SIZE* v = pcre2_get_ovector_pointer(data_);
        std::vector<std::pair<std::size_t, std::size_t>> groups;
        for (uint32_t i = 0; i < pcre2_get_ovector_count(data_); ++i)
            groups.emplace_back(v[2 * i] == PCRE2_UNSET ? std::string_view::npos : v[2 * i], v[2 * i + 1]);
        return groups;
    }

private:
    pcre2_code* code_ = nullptr;
    pcre2_match_data* data_ = nullptr;
};

std::string_view group(std::string_view s, const std::pair<std::size_t, std::size_t>& g) {
    return s.substr(g.first, g.second - g.first);
}

bool took(const std::vector<std::pair<std::size_t, std::size_t>>& m, std::size_t i) {
    return i < m.size() && m[i].first != std::string_view::npos;
}

std::string_view trimmedASCII(std::string_view s) {
    auto first = s.find_first_not_of(" \t\n\r\f\v");
    if (first == std::string_view::npos)
        return {};
    return s.substr(first, s.find_last_not_of(" \t\n\r\f\v") - first + 1);
}

// invokeCall with the parameter pattern doing the matching.
std::optional<ToolMarkup::Call> referenceInvokeCall(std::string_view name, std::string_view body,
                                                    const std::vector<ToolSpec>& tools) {
    static Pattern parameter(
        R"re(<(?:[A-Za-z]+:)?parameter\s+name="([^"]*)"\s*>(.*?)</(?:[A-Za-z]+:)?parameter\s*>)re",
        PCRE2_DOTALL);
    const ToolSpec* tool = ToolMarkup::matchTool(name, tools);
    if (!tool)
        return std::nullopt;
    JSONObject input;
    for (std::size_t from = 0;;) {
        auto m = parameter.find(body, from);
        if (m.empty())
            break;
        from = m[0].second;
        std::string key(group(body, m[1]));
        std::string_view raw = group(body, m[2]);
        const JSONValue* type = tool->inputSchema.member("properties")
                                    ? tool->inputSchema.member("properties")->member(key)
                                    : nullptr;
        type = type ? type->member("type") : nullptr;
        JSONValue value(raw);
        if (!(type && *type == JSONValue("string"))) {
            try {
                value = JSONValue::parse(trimmedASCII(raw));
            } catch (const DecodingError&) {
            }
        }
        input.set(key, value);
    }
    return ToolMarkup::Call{tool->name, JSONValue(std::move(input))};
}

// extract, word for word, with the patterns doing the matching.
ToolMarkup::Extracted referenceExtract(std::string_view text, const std::vector<ToolSpec>& tools) {
    static Pattern call(
        R"re(<(?:[A-Za-z]+:)?invoke\s+name="([^"]*)"\s*>(.*?)</(?:[A-Za-z]+:)?invoke\s*>|)re"
        R"re(<shown\s+tool="([^"]*)"\s*>(.*?)</shown\s*>|<([A-Za-z0-9_.:-]+)>(.*?)</\5\s*>)re",
        PCRE2_DOTALL);
    static Pattern wrapper(R"re(</?(?:[A-Za-z]+:)?function_calls\s*>)re", 0);

    std::string s;
    for (std::size_t from = 0;;) {
        auto m = wrapper.find(text, from);
        if (m.empty()) {
            s.append(text.substr(from));
            break;
        }
        s.append(text.substr(from, m[0].first - from));
        from = m[0].second;
    }

    ToolMarkup::Extracted out;
    std::size_t cursor = 0;
    for (std::size_t from = 0;;) {
        auto m = call.find(s, from);
        if (m.empty())
            break;
        from = m[0].second;
        std::optional<ToolMarkup::Call> c;
        if (took(m, 1)) {
            c = referenceInvokeCall(group(s, m[1]), group(s, m[2]), tools);
        } else if (took(m, 3)) {
            c = ToolMarkup::tagCall(group(s, m[3]), group(s, m[4]), tools);
        } else {
            if (!ToolMarkup::matchTool(group(s, m[5]), tools))
                continue;
            c = ToolMarkup::tagCall(group(s, m[5]), group(s, m[6]), tools);
        }
        ToolMarkup::appendSegment(out, std::string_view(s).substr(cursor, m[0].first - cursor), tools);
        if (c)
            out.calls.push_back(*c);
        else
            out.dropped = true;
        cursor = m[0].second;
    }
    ToolMarkup::appendSegment(out, std::string_view(s).substr(cursor), tools);
    return out;
}

} // namespace

TEST(ToolMarkupPatterns, TheScannerCutsWhatThePatternsMatch) {
    std::vector<ToolSpec> tools = {
        ToolSpec{"show_quiz", ToolSpec::Kind::widget, "quiz", std::nullopt, "",
                 JSONValue::parse(R"({"type": "object", "properties": {"ask": {"type": "string"}}})")},
        ToolSpec{"search_bag", ToolSpec::Kind::data, std::nullopt, std::nullopt, "", JSONValue::parse("{}")}};
    ToolMarkup::sortTools(tools);

    const std::vector<std::string> tokens = {"<invoke name=\"show_quiz\">",
                                             "<invoke  name=\"mcp__v__search_bag\" >",
                                             "<x:invoke name=\"show_quiz\">",
                                             "<invoke name=\"nope\">",
                                             "</invoke>",
                                             "</x:invoke >",
                                             "</ab:invoke>",
                                             "<parameter name=\"ask\">",
                                             "<p:parameter name=\"n\">",
                                             "</parameter>",
                                             "</p:parameter>",
                                             "<shown tool=\"show_quiz\">",
                                             "<shown tool=\"search_bag\" >",
                                             "</shown>",
                                             "</shown\n>",
                                             "<show_quiz>",
                                             "</show_quiz>",
                                             "<search_bag>",
                                             "</search_bag >",
                                             "<v:show_quiz>",
                                             "</v:show_quiz>",
                                             "<b>",
                                             "</b>",
                                             "<note>",
                                             "</note>",
                                             "<function_calls>",
                                             "</function_calls>",
                                             "<y:function_calls >",
                                             "{\"ask\": \"?\"}",
                                             "[1]",
                                             "12",
                                             " ",
                                             "\n",
                                             "x",
                                             "é",
                                             "\"",
                                             "<",
                                             ">",
                                             "</",
                                             "=",
                                             "<invoke",
                                             " name=\"",
                                             "show_quiz\">"};
    std::mt19937 random(20261216);
    int withCalls = 0, withParameters = 0, dropped = 0;
    for (int round = 0; round < 6000; ++round) {
        std::string text;
        std::size_t length = 1 + random() % 24;
        for (std::size_t i = 0; i < length; ++i)
            text += tokens[random() % tokens.size()];
        auto extracted = ToolMarkup::extract(text, tools);
        ASSERT_EQ(extracted, referenceExtract(text, tools)) << text;
        withCalls += extracted.calls.empty() ? 0 : 1;
        for (const auto& c : extracted.calls)
            withParameters += c.input.objectValue()->empty() ? 0 : 1;
        dropped += extracted.dropped ? 1 : 0;
    }
    // The generated texts reach every outcome often enough to mean something.
    EXPECT_GT(withCalls, 300);
    EXPECT_GT(withParameters, 30);
    EXPECT_GT(dropped, 300);
}
