#include "routes/Places.h"

#include <gtest/gtest.h>

using namespace vesk::server;

namespace {

TEST(PlaceKeys, CanonicalTexts) {
    struct Case {
        PlaceFacts facts;
        std::string text;
    };
    const Case cases[] = {
        {{"Firefox", "T", "https://Ex.Test/a/b?q=1#frag", {}, {}}, "url\nhttps://ex.test/a/b?q=1"},
        {{"Firefox", "T", "HTTP://ex.test:80/", {}, {}}, "url\nhttp://ex.test/"},
        {{"Firefox", "T", "http://ex.test:8080", {}, {}}, "url\nhttp://ex.test:8080/"},
        {{"Firefox", "T", "https://Ex.Test:0443/a/../b/?", {}, {}}, "url\nhttps://ex.test/b/?"},
        {{"Firefox", "T", "http://[::1]:5000/x", {}, {}}, "url\nhttp://[::1]:5000/x"},
        // Not an http(s) URL: the file, the chat or the title decides.
        {{"Files", "T", "ftp://ex.test/a", "/home/a.txt", {}}, "file\n/home/a.txt"},
        {{"Signal", "T", "not a url", "", "Oma"}, "Signal\nchat\nOma"},
        {{"Notes", "Boodschappen", {}, {}, {}}, "Notes\ntitle\nBoodschappen"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(placeText(c.facts), c.text) << c.text;
}

TEST(PlaceKeys, SamePlaceSameKey) {
    auto key = [](PlaceFacts facts) { return placeKey(facts); };
    EXPECT_EQ(key({"Firefox", "A", "https://ex.test/a#x", {}, {}}),
              key({"Chrome", "B", "https://EX.test/a#y", {}, {}}));
    EXPECT_NE(key({"Firefox", "A", "https://ex.test/a?x=1", {}, {}}),
              key({"Firefox", "A", "https://ex.test/a?x=2", {}, {}}));
    EXPECT_EQ(key({"Word", "A", {}, "/d.docx", {}}), key({"Writer", "B", {}, "/d.docx", {}}));
    EXPECT_NE(key({"Signal", "A", {}, {}, "Oma"}), key({"WhatsApp", "A", {}, {}, "Oma"}));
    std::string k = key({"Notes", "x", {}, {}, {}});
    ASSERT_EQ(k.size(), 43u);
    EXPECT_EQ(k.substr(0, 3), "pk_");
    EXPECT_EQ(k.find_first_not_of("0123456789abcdef", 3), std::string::npos);
}

} // namespace
