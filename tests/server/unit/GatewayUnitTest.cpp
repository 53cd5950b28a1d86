// Finding the request's model in its JSON text, so that a mapped model is the only change to the body.

#include "gateway/Gateway.h"

#include <gtest/gtest.h>

namespace vesk::server {
namespace {

TEST(ModelValueSpan, FindsTheTopLevelModel) {
    struct Case {
        std::string json;
        std::string value; // the text at the span, "" when there is none
    };
    const Case cases[] = {
        {R"({"model":"m1","max_tokens":5})", R"("m1")"},
        {R"({ "max_tokens" : 5 , "model" : "a\"b" })", R"("a\"b")"},
        {R"({"messages":[{"model":"inner"}],"model":"outer"})", R"("outer")"},
        {R"({"system":"\"model\":\"x\"","model":"m"})", R"("m")"},
        {R"({"model":"first","model":"last"})", R"("last")"},
        {R"({"mo\u0064el":"escaped"})", R"("escaped")"},
        {R"({"meta":{"model":"deep"}})", ""},
        {R"({"model":5})", ""},
        {R"({"models":"m"})", ""},
    };
    for (const Case& c : cases) {
        auto span = modelValueSpan(c.json);
        std::string found = span ? c.json.substr(span->first, span->second - span->first) : "";
        EXPECT_EQ(found, c.value) << c.json;
    }
}

} // namespace
} // namespace vesk::server
