#include "http/Body.h"
#include "base/ApiError.h"

#include <gtest/gtest.h>

using namespace vesk;
using namespace vesk::server;

namespace {

std::string refusal(std::string_view body) {
    try {
        parseBody(body);
    } catch (const ApiError& error) {
        EXPECT_EQ(error.status(), 400);
        return error.detail();
    }
    return "accepted";
}

TEST(Body, RefusalsNameTheByte) {
    struct Case {
        std::string body;
        std::string detail;
    };
    const Case cases[] = {
        {R"({"a":1,})", "body: not valid JSON at byte 7"},
        {"{\n  \"é\": 1,\n  \"b\" 2}", "body: not valid JSON at byte 19"},
        {R"({"a":"😀"} x)", "body: not valid JSON at byte 13"},
        {"", "body: not valid JSON at byte 0"},
        {"[1]", "body: expected a JSON object"},
        {"\"x\"", "body: expected a JSON object"},
        {"{\"a\":\"\xc3\"}", "body: not valid UTF-8"},
        {R"({"a":"\udc00"})", "body: a lone surrogate escape at byte 6 is not allowed"},
        {R"({"a":"\ud800x"})", "body: a lone surrogate escape at byte 6 is not allowed"},
        {R"({"a":"\ud83d\ude00","b":"\\ud800"})", "accepted"},
        {std::string(128, '[') + std::string(128, ']'), "body: expected a JSON object"},
        {"{\"a\":" + std::string(128, '[') + std::string(128, ']') + "}",
         "body: nested deeper than 128 levels at byte 132"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(refusal(c.body), c.detail) << c.body.substr(0, 40);
}

TEST(Body, FieldsReportTheirPath) {
    auto body =
        parseBody(R"({"content":{"parts":[{"type":"text"},{"name":null},{"n":1.5,"b":"x"}]},"s":"Done"})");
    Fields top(body);
    auto parts = top.requiredObject("content").requiredObjects("parts");
    auto detail = [](auto read) {
        try {
            read();
        } catch (const ApiError& error) {
            return error.detail();
        }
        return std::string("read");
    };
    EXPECT_EQ(detail([&] { parts[0].requiredString("name"); }), "content.parts[0].name: missing");
    EXPECT_EQ(detail([&] { parts[1].requiredString("name"); }), "content.parts[1].name: must not be null");
    EXPECT_EQ(detail([&] { parts[1].optionalString("name"); }), "read");
    EXPECT_EQ(detail([&] { parts[2].requiredInt("n"); }), "content.parts[2].n: expected an integer");
    EXPECT_EQ(detail([&] { parts[2].requiredBool("b"); }), "content.parts[2].b: expected a boolean");
    EXPECT_EQ(detail([&] { top.requiredEnum("s", {"done", "failed"}); }), "s: unknown value \"Done\"");
    EXPECT_EQ(detail([&] { parts[0].requiredTag("type", {"tool"}); }),
              "content.parts[0].type: unknown type: text");
    EXPECT_EQ(detail([&] { top.requiredStrings("content"); }), "content: expected a list");
    EXPECT_EQ(wholeNumber(JSONValue(2.0)), 2);
    EXPECT_FALSE(wholeNumber(JSONValue(9.3e18)));
    EXPECT_FALSE(wholeNumber(JSONValue("2")));
}

} // namespace
