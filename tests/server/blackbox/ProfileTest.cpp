// Profile, starter texts, settings and account usage.

#include "server/harness/ApiClient.h"

#include <gtest/gtest.h>

using namespace vesk;
using namespace vesk::test;

namespace {

TEST(Profile, NotFoundThenSavedInItsStoredForm) {
    TempDir dir;
    LocalService server(serverProgram, dir);
    Api api(server, signIn(server, "Ada"));
    EXPECT_EQ(api.get("profile").status, 404);
    EXPECT_EQ(api.get("profile").json(),
              json(R"({"error":"no_profile","detail":"This account has no profile yet."})"));

    struct Refused {
        const char* body;
        int status;
        const char* detail;
    };
    const Refused refused[] = {
        {R"({"support":"en","voice":" x ","languages":[{"lang":"nl"},{"lang":"NL"}]})", 422,
         "languages[1].lang: one goal per language."},
        {R"({"support":"english","voice":"x","languages":[]})", 422,
         "support: \"english\" is not a language code."},
        {R"({"support":"en","voice":" \t ","languages":[]})", 422, "voice: must not be empty."},
        {R"({"support":"en","voice":"x","languages":[{"lang":"n1"}]})", 422,
         "languages[0].lang: \"n1\" is not a language code."},
        {R"({"support":"en","voice":"x","languages":[{"level":"B1"}]})", 400, "languages[0].lang: missing"},
        {R"({"support":"en","languages":[]})", 400, "voice: missing"},
    };
    for (const Refused& r : refused) {
        auto reply = api.put("profile", r.body);
        EXPECT_EQ(reply.status, r.status) << r.body;
        EXPECT_EQ(text(reply.json(), "detail"), r.detail) << r.body;
    }
    EXPECT_EQ(api.get("profile").status, 404) << "refused profiles store nothing";

    auto saved = api.put("profile", R"({"support":" en ","voice":" x ","languages":[
        {"lang":"nl","level":" B1 ","exam":" "},{"lang":"pt-BR","level":"","exam":"CELPE"}],"extra":1})");
    ASSERT_EQ(saved.status, 200) << saved.body;
    auto stored = json(R"({"support":"en","voice":"x","languages":[{"lang":"nl","level":"B1"},
        {"lang":"pt-BR","exam":"CELPE"}]})");
    EXPECT_EQ(saved.json(), stored);
    EXPECT_EQ(api.get("profile").json(), stored);
    EXPECT_EQ(at(api.get("materials").json(), "materials"), json("[]")) << "starters are off";
}

TEST(Profile, StarterTextsComeOncePerLanguage) {
    TempDir dir;
    LocalService server(serverProgram, dir, {"--starters"});
    Api api(server, signIn(server, "Ada"));
    ASSERT_EQ(api.put("profile", R"({"support":"en","voice":"x","languages":[{"lang":"nl"},{"lang":"tlh"}]})")
                  .status,
              200);
    auto library = *at(api.get("materials").json(), "materials").arrayValue();
    ASSERT_EQ(library.size(), 1u);
    EXPECT_EQ(at(library[0], "starter"), JSONValue(true));
    EXPECT_EQ(at(library[0], "path"), json(R"(["Starter texts"])"));
    EXPECT_EQ(at(library[0], "languages"), json(R"(["nl"])"));
    EXPECT_EQ(text(library[0], "source"), "Vesk starter text");
    EXPECT_EQ(text(library[0], "kind"), "text");
    EXPECT_FALSE(text(library[0], "level").empty());

    auto material = api.get("materials/" + text(library[0], "id")).json();
    auto questions = *at(material, "questions").arrayValue();
    ASSERT_GE(questions.size(), 2u);
    ASSERT_GE(at(material, "passages").arrayValue()->size(), 2u);
    for (std::size_t i = 0; i < questions.size(); ++i) {
        EXPECT_EQ(at(questions[i], "n"), JSONValue(static_cast<int>(i + 1)));
        EXPECT_EQ(text(questions[i], "id").rfind("q_", 0), 0u);
        EXPECT_FALSE(questions[i].objectValue()->contains("right")) << "the answer key stays in the service";
        EXPECT_FALSE(questions[i].objectValue()->contains("answered"));
    }

    // Deleted starters do not come back; a regional goal brings its language's starter.
    ASSERT_EQ(api.del("materials/" + text(library[0], "id")).status, 204);
    ASSERT_EQ(
        api.put("profile", R"({"support":"en","voice":"x","languages":[{"lang":"nl"},{"lang":"de-AT"}]})")
            .status,
        200);
    library = *at(api.get("materials").json(), "materials").arrayValue();
    ASSERT_EQ(library.size(), 1u);
    EXPECT_EQ(at(library[0], "languages"), json(R"(["de"])"));
}

TEST(Settings, TrimmedWithoutDuplicates) {
    TempDir dir;
    LocalService server(serverProgram, dir);
    Api api(server, signIn(server, "Ada"));
    EXPECT_EQ(api.get("settings").json(), json(R"({"ignore":[]})"));
    auto saved = api.put("settings", R"({"ignore":[" a ","a","","b\n","A"]})");
    ASSERT_EQ(saved.status, 200);
    EXPECT_EQ(saved.json(), json(R"({"ignore":["a","b","A"]})"));
    EXPECT_EQ(api.get("settings").json(), json(R"({"ignore":["a","b","A"]})"));

    std::string tooMany = R"({"ignore":[)";
    for (int i = 0; i < 501; ++i)
        tooMany += (i ? ",\"" : "\"") + std::to_string(i) + "\"";
    EXPECT_EQ(api.put("settings", tooMany + "]}").status, 422);
    EXPECT_EQ(api.put("settings", R"({"ignore":[")" + std::string(254, 'x') + R"("]})").status, 422);
    EXPECT_EQ(api.put("settings", R"({"ignore":[1]})").status, 400);
    EXPECT_EQ(api.get("settings").json(), json(R"({"ignore":["a","b","A"]})"));
}

TEST(Account, UsageCountsWhatWasMade) {
    TempDir dir;
    LocalService server(serverProgram, dir);
    Api api(server, signIn(server, "Ada"));
    auto fresh = api.get("account").json();
    std::string id = text(fresh, "account.id");
    EXPECT_EQ(fresh, json(R"({"account":{"id":")" + id + R"(","name":"Ada"},"providers":["local"],
        "replies_this_month":0,"materials":0,"cards":0,"reviews":0,"images_nominated":0,
        "usage":{"spent":0,"allowance":5000000}})"));
    api.post("materials", R"({"kind":"text","via":"paste","pages":["Een."]})");
    api.post("places/capture", R"({"app":"Mail","title":"Brief","text":"Twee.","via":"ocr"})");
    EXPECT_EQ(at(api.get("account").json(), "materials"), JSONValue(2));
    Api bo(server, signIn(server, "Bo"));
    EXPECT_EQ(at(bo.get("account").json(), "materials"), JSONValue(0));
}

} // namespace
