// Materials: creating from text (passages and sentences at UTF-16 offsets), library, read, patch,
// delete, and reading sentences.

#include "server/harness/ApiClient.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>

using namespace vesk;
using namespace vesk::test;

namespace {

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

class Materials : public ::testing::Test {
protected:
    TempDir dir;
    LocalService server{serverProgram, dir};
    Api api{server, signIn(server, "Ada")};

    JSONValue create(const std::string& body) {
        auto reply = api.post("materials", body);
        EXPECT_EQ(reply.status, 200) << reply.body;
        return reply.json();
    }
};

TEST_F(Materials, CreateSplitsIntoPassagesAndSentences) {
    auto material = create(R"({"kind":"text","via":"paste","source":"notes",
        "pages":["Hallo wereld. Dit is een test.\n\nTweede alinea! Nog één zin?"]})");
    // The whole record, literally, with the generated ids put in.
    std::string expected = R"({"id":"ID","chat":"CHAT","title":"Hallo wereld.","kind":"text","path":[],
        "source":"notes","languages":[],
        "passages":[{"id":"P1","seq":1,"text":"Hallo wereld. Dit is een test.","sentences":[[0,13],[14,30]]},
                    {"id":"P2","seq":2,"text":"Tweede alinea! Nog één zin?","sentences":[[0,14],[15,27]]}],
        "questions":[],"digest":{"cards":0,"known":0,"progress":0,"touched":[]}})";
    expected = replaceAll(expected, "\"ID\"", "\"" + text(material, "id") + "\"");
    // Quoted placeholders: a generated id may itself hold "P1".
    expected = replaceAll(expected, "\"CHAT\"", "\"" + text(material, "chat") + "\"");
    expected = replaceAll(expected, "\"P1\"", "\"" + text(material, "passages.0.id") + "\"");
    expected = replaceAll(expected, "\"P2\"", "\"" + text(material, "passages.1.id") + "\"");
    EXPECT_EQ(material, json(expected));
    EXPECT_EQ(text(material, "id").rfind("m_", 0), 0u);
    EXPECT_EQ(text(material, "chat").rfind("h_", 0), 0u);

    auto read = api.get("materials/" + text(material, "id"));
    EXPECT_EQ(read.json(), material);

    auto row = at(api.get("materials").json(), "materials.0");
    std::string expectedRow = R"({"id":"ID","title":"Hallo wereld.","kind":"text","path":[],"starter":false,
        "source":"notes","languages":[],"cards":0,"known":0,"touched":0,"sentences":4,"progress":0,
        "seen_at":"SEEN"})";
    expectedRow = replaceAll(expectedRow, "\"ID\"", "\"" + text(material, "id") + "\"");
    expectedRow = replaceAll(expectedRow, "\"SEEN\"", "\"" + text(row, "seen_at") + "\"");
    EXPECT_EQ(row, json(expectedRow));
    EXPECT_EQ(text(row, "seen_at").size(), 20u) << "set by the GET";
}

TEST_F(Materials, OffsetsAreUtf16Units) {
    struct Case {
        const char* page;
        const char* sentences;
        const char* text;
    };
    const Case cases[] = {
        // An emoji counts two units, é one.
        {"😀 Ja. Nee.", "[[0,6],[7,11]]", "😀 Ja. Nee."},
        {"Café 😀. Zin twee.", "[[0,8],[9,18]]", "Café 😀. Zin twee."},
        // Line breaks stay in the passage; CRLF reads as LF.
        {"Eins.\nZwei.", "[[0,5],[6,11]]", "Eins.\nZwei."},
        {"Eins.\r\nZwei.", "[[0,5],[6,11]]", "Eins.\nZwei."},
        {"Gisteren kwam Dr. Smit. Hij bleef.", "[[0,23],[24,34]]", "Gisteren kwam Dr. Smit. Hij bleef."},
        {"  Trimmed.  ", "[[0,8]]", "Trimmed."},
    };
    for (const Case& c : cases) {
        std::string page = replaceAll(replaceAll(c.page, "\r", "\\r"), "\n", "\\n");
        auto material = create(R"({"kind":"text","via":"paste","pages":[")" + page + R"("]})");
        EXPECT_EQ(at(material, "passages.0.sentences"), json(c.sentences)) << c.page;
        EXPECT_EQ(text(material, "passages.0.text"), c.text) << c.page;
        EXPECT_EQ(at(material, "passages").arrayValue()->size(), 1u) << c.page;
    }
}

TEST_F(Materials, PagesRefsAndTitles) {
    auto material =
        create(R"({"kind":"file","via":"file","pages":["Eerste. \n \t\nNog een.", "", "Derde bladzijde."]})");
    auto passages = *at(material, "passages").arrayValue();
    ASSERT_EQ(passages.size(), 3u);
    EXPECT_EQ(text(passages[0], "ref"), "p. 1");
    EXPECT_EQ(text(passages[1], "ref"), "p. 1");
    EXPECT_EQ(text(passages[2], "ref"), "p. 3");
    EXPECT_EQ(at(passages[2], "seq"), JSONValue(3));

    struct Case {
        const char* body;
        const char* title;
    };
    const Case titles[] = {
        {R"({"kind":"text","via":"paste","title":"  Mijn tekst ","pages":["Iets."]})", "Mijn tekst"},
        {R"({"kind":"text","via":"paste","title":" ","pages":["## Kop van de tekst\nDaarna meer."]})",
         "Kop van de tekst"},
        {R"({"kind":"text","via":"paste","pages":["Dit is een heel lange eerste zin die veel meer dan zestig tekens telt en doorgaat."]})",
         "Dit is een heel lange eerste zin die veel meer dan zestig…"},
        {R"({"kind":"text","via":"paste","pages":["###"]})", "Untitled text"},
    };
    for (const Case& c : titles)
        EXPECT_EQ(text(create(c.body), "title"), c.title) << c.body;
}

TEST_F(Materials, TextLimits) {
    auto pages = [](std::size_t plain, bool emoji) {
        std::string text(plain, 'a');
        if (emoji)
            text += "😀";
        return R"({"kind":"text","via":"paste","pages":[")" + text + R"("]})";
    };
    EXPECT_EQ(api.post("materials", pages(199998, true)).status, 200);
    auto over = api.post("materials", pages(199999, true));
    EXPECT_EQ(over.status, 422);
    EXPECT_EQ(over.json(),
              json(R"({"error":"too_long","detail":"pages: the text is longer than 200000 characters."})"));
    auto blank = api.post("materials", R"({"kind":"text","via":"paste","pages":[" \n\t", ""]})");
    EXPECT_EQ(blank.status, 422);
    EXPECT_EQ(text(blank.json(), "error"), "empty_text");
    auto nul = api.post("materials", R"({"kind":"text","via":"paste","pages":["a\u0000b"]})");
    EXPECT_EQ(nul.status, 422);
    EXPECT_EQ(text(nul.json(), "error"), "invalid");
    EXPECT_EQ(at(api.get("materials").json(), "materials").arrayValue()->size(), 1u);
}

TEST_F(Materials, PatchChangesOnlyWhatIsGiven) {
    auto material = create(R"({"kind":"text","via":"paste","pages":["Een. Twee."]})");
    std::string path = "materials/" + text(material, "id");

    auto patched = api.patch(path, R"({"path":[" Books ","Dutch"]})");
    ASSERT_EQ(patched.status, 200) << patched.body;
    JSONValue expected = material;
    expected.objectValue()->set("path", json(R"(["Books","Dutch"])"));
    EXPECT_EQ(patched.json(), expected);

    patched = api.patch(path, R"({"languages":["nl"," NL","pt-BR"],"level":" B1 ","title":" Nieuw "})");
    ASSERT_EQ(patched.status, 200) << patched.body;
    EXPECT_EQ(at(patched.json(), "languages"), json(R"(["nl","pt-BR"])"));
    EXPECT_EQ(text(patched.json(), "level"), "B1");
    EXPECT_EQ(text(patched.json(), "title"), "Nieuw");
    auto removed = api.patch(path, R"({"level":"","image":"","path":[]})").json();
    EXPECT_EQ(at(removed, "level"), JSONValue());
    EXPECT_EQ(at(removed, "path"), json("[]"));
    EXPECT_FALSE(removed.objectValue()->contains("level"));
    EXPECT_FALSE(removed.objectValue()->contains("image"));

    // Refused patches change nothing, even their valid parts.
    std::string before = api.get(path).body;
    struct Case {
        const char* body;
        int status;
        const char* error;
    };
    const Case refused[] = {
        {R"({"path":["Nieuw"],"image":"i_00000000000000000000000000"})", 422, "unknown_image"},
        {R"({"path":["Nieuw"],"title":""})", 422, "invalid"},
        {R"({"title":"x","path":["a",""]})", 422, "invalid"},
        {R"({"path":["1","2","3","4","5","6","7","8","9"]})", 422, "invalid"},
        {R"({"title":"x","languages":["english"]})", 422, "invalid"},
        {R"({"title":"x","languages":"nl"})", 400, "bad_request"},
    };
    for (const Case& c : refused) {
        auto reply = api.patch(path, c.body);
        EXPECT_EQ(reply.status, c.status) << c.body;
        EXPECT_EQ(text(reply.json(), "error"), c.error) << c.body;
    }
    auto after = api.get(path).json();
    EXPECT_EQ(at(after, "title"), at(json(before), "title"));
    EXPECT_EQ(at(after, "path"), at(json(before), "path"));
    EXPECT_EQ(at(after, "languages"), at(json(before), "languages"));
}

TEST_F(Materials, DeleteAndAccountsKeptApart) {
    auto material = create(R"({"kind":"text","via":"paste","pages":["Een."]})");
    std::string path = "materials/" + text(material, "id");
    Api bo(server, signIn(server, "Bo"));
    for (const auto& reply : {bo.get(path), bo.patch(path, R"({"title":"Mijn"})"), bo.del(path),
                              bo.get(path + "/sentences?from=1&to=2")}) {
        EXPECT_EQ(reply.status, 404);
        EXPECT_EQ(reply.json(), json(R"({"error":"not_found","detail":"No material )" + text(material, "id") +
                                     R"( in your library."})"));
    }
    EXPECT_EQ(at(bo.get("materials").json(), "materials"), json("[]"));

    auto deleted = api.del(path);
    EXPECT_EQ(deleted.status, 204);
    EXPECT_TRUE(deleted.body.empty());
    EXPECT_EQ(api.get(path).status, 404);
    EXPECT_EQ(api.del(path).status, 404);
    EXPECT_EQ(at(api.get("materials").json(), "materials"), json("[]"));
    EXPECT_EQ(api.get("materials/not-an-id").status, 404);
}

TEST(Library, LatestActivityFirst) {
    TempDir dir;
    auto clock = dir.path() / "now";
    auto setClock = [&](const char* time) { std::ofstream(clock) << time; };
    setClock("2026-03-07T09:00:00Z");
    LocalService server(serverProgram, dir, {"--test-clock", clock.string()});
    Api api(server, signIn(server, "Ada"));
    auto create = [&](const char* title) {
        return text(
            api.post("materials", std::string(R"({"kind":"text","via":"paste","pages":["Een."],"title":")") +
                                      title + "\"}")
                .json(),
            "id");
    };
    auto titles = [](Api& on) {
        std::vector<std::string> out;
        auto library = on.get("materials").json();
        for (const auto& row : *at(library, "materials").arrayValue())
            out.push_back(text(row, "title") +
                          (row.objectValue()->contains("seen_at") ? "@" + text(row, "seen_at") : ""));
        return out;
    };
    std::string first = create("first");
    setClock("2026-03-07T09:01:00Z");
    std::string second = create("second");
    create("third"); // same time as second: creation order decides
    EXPECT_EQ(titles(api), (std::vector<std::string>{"third", "second", "first"}));
    setClock("2026-03-07T09:02:00Z");
    api.get("materials/" + first);
    EXPECT_EQ(titles(api), (std::vector<std::string>{"first@2026-03-07T09:02:00Z", "third", "second"}));

    // A read just before a clean stop is kept.
    setClock("2026-03-07T09:03:00Z");
    api.get("materials/" + second);
    EXPECT_EQ(server.stop(), 0);
    LocalService again(serverProgram, dir, {"--test-clock", clock.string()});
    Api later(again, api.token());
    EXPECT_EQ(titles(later), (std::vector<std::string>{"second@2026-03-07T09:03:00Z",
                                                       "first@2026-03-07T09:02:00Z", "third"}));
}

// The library's text is kept between reads: each change shows in the next read, whoever made it.
TEST_F(Materials, TheLibraryShowsEveryChange) {
    auto titles = [&] {
        std::vector<std::string> out;
        for (int read = 0; read < 2; ++read) { // the second read finds the kept text
            std::vector<std::string> these;
            auto library = api.get("materials").json();
            for (const auto& row : *at(library, "materials").arrayValue())
                these.push_back(text(row, "title"));
            if (read == 1) {
                EXPECT_EQ(these, out) << "the kept text differs";
            }
            out = these;
        }
        return out;
    };
    std::string id = text(create(R"({"kind":"text","via":"paste","pages":["Een."],"title":"one"})"), "id");
    EXPECT_EQ(titles(), (std::vector<std::string>{"one"}));
    api.patch("materials/" + id, R"({"title":"first"})");
    EXPECT_EQ(titles(), (std::vector<std::string>{"first"}));
    create(R"({"kind":"text","via":"paste","pages":["Twee."],"title":"two"})");
    EXPECT_EQ(titles(), (std::vector<std::string>{"two", "first"}));

    sqlite3* db = nullptr; // another program on the same database
    ASSERT_EQ(sqlite3_open(server.database().c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, "UPDATE materials SET title = 'outside' WHERE title = 'first'", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    EXPECT_EQ(titles(), (std::vector<std::string>{"two", "outside"}));

    EXPECT_EQ(api.del("materials/" + id).status, 204);
    EXPECT_EQ(titles(), (std::vector<std::string>{"two"}));
}

TEST_F(Materials, ReadingSentences) {
    auto material = create(R"({"kind":"text","via":"paste",
        "pages":["Hallo wereld. Dit is een test.\n\nTweede alinea! Nog één zin?"]})");
    std::string path = "materials/" + text(material, "id") + "/sentences?";
    struct Case {
        std::string query;
        const char* expected;
    };
    const Case cases[] = {
        {"from=2&to=3&only=all", R"({"sentences":[{"n":2,"say":"Dit is een test.","touched":false},
            {"n":3,"say":"Tweede alinea!","touched":false}],"total":4})"},
        {"from=0&to=999", R"({"sentences":[{"n":1,"say":"Hallo wereld.","touched":false},
            {"n":2,"say":"Dit is een test.","touched":false},{"n":3,"say":"Tweede alinea!","touched":false},
            {"n":4,"say":"Nog één zin?","touched":false}],"total":4})"},
        {"from=-5&to=1&only=untouched",
         R"({"sentences":[{"n":1,"say":"Hallo wereld.","touched":false}],"total":4})"},
        {"from=4&to=2", R"({"sentences":[],"total":4})"},
        {"from=5&to=99999999999999999999", R"({"sentences":[],"total":4})"},
        {"to=4&from=4&from=1", R"({"sentences":[{"n":4,"say":"Nog één zin?","touched":false}],"total":4})"},
    };
    for (const Case& c : cases) {
        auto reply = api.get(path + c.query);
        EXPECT_EQ(reply.status, 200) << c.query << reply.body;
        EXPECT_EQ(reply.json(), json(c.expected)) << c.query;
    }
    struct Bad {
        std::string query;
        const char* detail;
    };
    const Bad bad[] = {
        {"from=x&to=3", "from: expected a whole number"},
        {"to=3", "from: expected a whole number"},
        {"from=1&to=3.0", "to: expected a whole number"},
        {"from=1&to=%2B3", "to: expected a whole number"},
        {"from=1&to=3&only=some", "only: unknown value \"some\""},
        {"from=%zz&to=3", "query: a percent escape is malformed"},
    };
    for (const Bad& b : bad) {
        auto reply = api.get(path + b.query);
        EXPECT_EQ(reply.status, 400) << b.query;
        EXPECT_EQ(text(reply.json(), "error"), "bad_request") << b.query;
        EXPECT_EQ(text(reply.json(), "detail"), b.detail) << b.query;
    }
}

TEST_F(Materials, SentencesAreCappedAt200) {
    std::string page;
    for (int i = 0; i < 250; ++i)
        page += "Zin. ";
    auto material = create(R"({"kind":"text","via":"paste","pages":[")" + page + R"("]})");
    auto reply = api.get("materials/" + text(material, "id") + "/sentences?from=1&to=1000").json();
    EXPECT_EQ(at(reply, "sentences").arrayValue()->size(), 200u);
    EXPECT_EQ(at(reply, "total"), JSONValue(250));
    EXPECT_EQ(at(reply, "sentences.199.n"), JSONValue(200));
}

} // namespace
