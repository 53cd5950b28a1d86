#include "base/Clock.h"
#include "base/Ids.h"
#include "routes/Auth.h"

#include <gtest/gtest.h>

using namespace vesk::server;

namespace {

TEST(Clock, IsoTextBothWays) {
    auto t = parseIsoTime("2026-03-07T14:05:09Z");
    ASSERT_TRUE(t);
    EXPECT_EQ(isoTime(*t), "2026-03-07T14:05:09Z");
    EXPECT_EQ(isoTime(*t + 999), "2026-03-07T14:05:09Z") << "whole seconds";
    EXPECT_EQ(parseIsoTime("2026-03-07T14:05:09.5Z"), *t + 500);
    EXPECT_EQ(parseIsoTime("2026-03-07T14:05:09+00:00"), *t);
    EXPECT_EQ(utcMonth(*t), "2026-03");
    for (const char* bad : {"", "2026-03-07", "2026-02-30T00:00:00Z", "2026-03-07T24:00:00Z",
                            "2026-03-07T14:05:09", "2026-03-07T14:05:09+01:00"})
        EXPECT_FALSE(parseIsoTime(bad)) << bad;

    // Every field's digits, and years with other than four digits.
    struct Case {
        Millis ms;
        const char* text;
    };
    const Case cases[] = {
        {0, "1970-01-01T00:00:00Z"},
        {-1, "1969-12-31T23:59:59Z"},
        {951868799000, "2000-02-29T23:59:59Z"},
        {253402300799000, "9999-12-31T23:59:59Z"},
        {253402300800000, "10000-01-01T00:00:00Z"},
        {-62135596801000, "0000-12-31T23:59:59Z"},
        {-62198755200000, "-001-01-01T00:00:00Z"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isoTime(c.ms), c.text) << c.ms;
        std::string appended = "x";
        appendIsoTime(appended, c.ms);
        EXPECT_EQ(appended, std::string("x") + c.text) << c.ms;
    }
}

TEST(Ids, ShapeAndPkce) {
    std::string id = newId('m');
    EXPECT_TRUE(isId(id, 'm'));
    EXPECT_FALSE(isId(id, 'c'));
    EXPECT_TRUE(isId(id));
    EXPECT_EQ(id.find_first_of("ILOU", 2), std::string::npos) << "Crockford base32";
    EXPECT_NE(newId('m'), id);
    EXPECT_FALSE(isId("m_0000000000000000000000000o"));
    EXPECT_FALSE(isId("M_00000000000000000000000000"));
    EXPECT_EQ(randomToken().size(), 43u);
    // RFC 7636, appendix B.
    EXPECT_EQ(pkceChallenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

} // namespace
