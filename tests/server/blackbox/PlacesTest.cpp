// Places: resolve and capture, with their anchors in UTF-16 units.

#include "server/harness/ApiClient.h"

#include <gtest/gtest.h>

using namespace vesk;
using namespace vesk::test;

namespace {

class Places : public ::testing::Test {
protected:
    TempDir dir;
    LocalService server{serverProgram, dir};
    Api api{server, signIn(server, "Ada")};

    JSONValue capture(const std::string& fields) {
        auto reply = api.post("places/capture", "{" + fields + "}");
        EXPECT_EQ(reply.status, 200) << fields << ": " << reply.body;
        return reply.json();
    }
};

TEST_F(Places, ResolveThenCaptureThenResolve) {
    auto unknown = api.post("places/resolve", R"({"app":"Firefox","title":"A","url":"https://ex.test/a#x"})");
    ASSERT_EQ(unknown.status, 200);
    std::string key = text(unknown.json(), "key");
    EXPECT_EQ(unknown.json(), json(R"({"key":")" + key + R"(","material_id":null})"));
    EXPECT_EQ(unknown.body.find("\"material_id\":null") != std::string::npos, true);
    ASSERT_EQ(key.size(), 43u);
    EXPECT_EQ(key.rfind("pk_", 0), 0u);

    auto captured = capture(R"("app":"Firefox","title":" Artikel ","url":"https://ex.test/a#x",
        "text":"Een. Twee drie. Vier.","via":"ax","selection":{"text":"Twee drie","start":5})");
    std::string material = text(captured, "material_id"), passage = text(captured, "passage_id");
    EXPECT_EQ(captured, json(R"({"material_id":")" + material + R"(","passage_id":")" + passage +
                             R"(","anchor":{"in":"passage","id":")" + passage + R"(","start":5,"end":14}})"));

    // Another browser, another fragment, the host in capitals: the same place.
    auto resolved =
        api.post("places/resolve", R"({"app":"Chrome","title":"B","url":"https://EX.test/a#y"})").json();
    EXPECT_EQ(resolved, json(R"({"key":")" + key + R"(","material_id":")" + material + R"("})"));
    auto otherQuery =
        api.post("places/resolve", R"({"app":"Chrome","title":"B","url":"https://ex.test/a?b=1"})");
    EXPECT_NE(text(otherQuery.json(), "key"), key);

    auto read = api.get("materials/" + material).json();
    EXPECT_EQ(text(read, "kind"), "web");
    EXPECT_EQ(text(read, "title"), "Artikel");
    EXPECT_EQ(text(read, "source"), "https://ex.test/a#x");
    EXPECT_EQ(text(read, "app"), "Firefox");
    EXPECT_EQ(at(read, "passages.0.sentences"), json("[[0,4],[5,15],[16,21]]"));
    EXPECT_FALSE(at(read, "passages.0").objectValue()->contains("ref"));

    // The same text again: the same passage; another text: a new passage.
    auto again = capture(
        R"("app":"Firefox","title":"A","url":"https://ex.test/a","text":"Een. Twee drie. Vier.","via":"ax")");
    EXPECT_EQ(text(again, "passage_id"), passage);
    EXPECT_FALSE(again.objectValue()->contains("anchor"));
    auto next = capture(R"("app":"Firefox","title":"A","url":"https://ex.test/a","text":"Vijf.","via":"ax")");
    EXPECT_EQ(text(next, "material_id"), material);
    EXPECT_NE(text(next, "passage_id"), passage);
    read = api.get("materials/" + material).json();
    EXPECT_EQ(at(read, "passages.1.seq"), JSONValue(2));
    EXPECT_EQ(at(api.get("materials").json(), "materials").arrayValue()->size(), 1u);

    // Deleting the material leaves the place without one.
    ASSERT_EQ(api.del("materials/" + material).status, 204);
    EXPECT_EQ(api.post("places/resolve", R"({"app":"Chrome","title":"B","url":"https://ex.test/a"})").json(),
              json(R"({"key":")" + key + R"(","material_id":null})"));
}

TEST_F(Places, AnchorsFoundBySearchInUtf16) {
    struct Case {
        const char* text;
        const char* selection;
        const char* anchor; // "" when there is none
    };
    const Case cases[] = {
        {"Een. Twee drie. Vier.", R"({"text":"Twee drie"})", "[5,14]"},
        {"Een. Twee drie. Vier.", R"({"text":"Twee drie","start":2})", "[5,14]"},
        {"Een. Twee drie. Vier.", R"({"text":"Twee drie","start":999})", "[5,14]"},
        {"Een. Twee drie. Vier.", R"({"text":"Twee drie","start":9223372036854774784})", "[5,14]"},
        {"Een. Twee drie. Vier.", R"({"text":"Twee drie","start":-3})", "[5,14]"},
        {"Een. Twee drie. Vier.", R"({"text":"  Twee drie\n"})", "[5,14]"},
        {"Een. Twee drie. Vier.", R"({"text":"Vijf"})", ""},
        {"😀 é Twee. Twee.", R"({"text":"Twee"})", "[5,9]"},
        {"😀 é Twee. Twee.", R"({"text":"Twee","start":11})", "[11,15]"},
        {"  ", R"({"text":"Alleen dit."})", "[0,11]"},
    };
    int n = 0;
    for (const Case& c : cases) {
        auto captured = capture(R"("app":"Notes","title":"","file":"/tmp/)" + std::to_string(++n) +
                                R"(.txt","text":")" + c.text + R"(","via":"ax","selection":)" + c.selection);
        if (*c.anchor) {
            auto anchor = at(captured, "anchor");
            EXPECT_EQ(text(anchor, "in"), "passage") << c.selection;
            EXPECT_EQ(text(anchor, "id"), text(captured, "passage_id"));
            EXPECT_EQ(JSONValue(JSONValue::Array{at(anchor, "start"), at(anchor, "end")}), json(c.anchor))
                << c.text << " " << c.selection;
        } else {
            EXPECT_FALSE(captured.objectValue()->contains("anchor")) << c.selection;
        }
    }
    // A passage made from the selection holds it as sent.
    auto fromSelection =
        capture(R"("app":"Notes","title":"","text":" ","via":"ocr","selection":{"text":"Alleen dit."})");
    auto material = api.get("materials/" + text(fromSelection, "material_id")).json();
    EXPECT_EQ(text(material, "passages.0.text"), "Alleen dit.");
    EXPECT_EQ(text(material, "kind"), "text");
    EXPECT_EQ(text(material, "title"), "Alleen dit.");
}

TEST_F(Places, KindsTitlesAndRefusals) {
    auto chat = capture(
        R"("app":"Signal","title":"","chat":"Oma","file":"/x","text":"Hoi oma. Alles goed?","via":"ax")");
    auto material = api.get("materials/" + text(chat, "material_id")).json();
    EXPECT_EQ(text(material, "kind"), "chat");
    EXPECT_EQ(text(material, "title"), "Hoi oma.");
    EXPECT_EQ(text(material, "source"), "/x");
    auto long_title = capture(R"("app":"Word","title":")" + std::string(250, 'T') +
                              R"(","file":"/d.docx","text":"Iets.","via":"ax")");
    material = api.get("materials/" + text(long_title, "material_id")).json();
    EXPECT_EQ(text(material, "kind"), "file");
    EXPECT_EQ(text(material, "title"), std::string(199, 'T') + "…");

    struct Refused {
        std::string body;
        int status;
        const char* error;
    };
    const Refused refused[] = {
        {R"({"app":" ","title":"","text":"Iets.","via":"ax"})", 422, "invalid"},
        {R"({"app":"A","title":"","text":" ","via":"ax"})", 422, "empty_text"},
        {R"({"app":"A","title":"","text":" ","via":"ax","selection":{"text":"\n"}})", 422, "empty_text"},
        {R"({"app":"A","title":"","text":")" + std::string(200001, 'a') + R"(","via":"ax"})", 422,
         "too_long"},
        {R"({"app":"A","title":"","text":"a\u0000","via":"ax"})", 422, "invalid"},
        {R"({"app":"A","title":"","text":"Iets.","via":"screen"})", 400, "bad_request"},
        {R"({"app":"A","title":"","text":"Iets.","via":"ax","selection":{"start":1}})", 400, "bad_request"},
        {R"({"app":"A","title":"","text":"Iets.","via":"ax","selection":{"text":"I","start":1.5}})", 400,
         "bad_request"},
    };
    for (const Refused& r : refused) {
        auto reply = api.post("places/capture", r.body);
        EXPECT_EQ(reply.status, r.status) << r.body.substr(0, 80);
        EXPECT_EQ(text(reply.json(), "error"), r.error) << r.body.substr(0, 80);
    }
    EXPECT_EQ(api.post("places/resolve", R"({"app":"","title":"x"})").status, 422);
    EXPECT_EQ(at(api.get("materials").json(), "materials").arrayValue()->size(), 2u);
}

} // namespace
