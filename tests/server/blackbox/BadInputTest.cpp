// Bad input of each kind: answered with its status and ApiError body, and nothing stored.

#include "server/harness/ApiClient.h"

#include <gtest/gtest.h>

using namespace vesk;
using namespace vesk::test;

namespace {

struct Case {
    std::string method;
    std::string path; // "{m}" stands for the material's id
    std::string body;
    int status;
    std::string error;
    std::string detail; // "" when only the code is checked
    httplib::Headers headers = {};
};

std::string nested(int depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

// The value with every object member named key removed, at any depth.
JSONValue without(JSONValue value, std::string_view key) {
    if (auto* object = value.objectValue()) {
        object->erase(key);
        for (auto& [name, member] : *object)
            member = without(std::move(member), key);
    } else if (auto* array = value.arrayValue()) {
        for (auto& item : *array)
            item = without(std::move(item), key);
    }
    return value;
}

TEST(BadInput, EachRefusedAndNothingStored) {
    TempDir dir;
    LocalService server(serverProgram, dir);
    Api api(server, signIn(server, "Ada"));
    auto made = api.post("materials", R"({"kind":"text","via":"paste","pages":["Een. Twee."]})").json();
    std::string material = text(made, "id");

    const std::string nine(9 * 1024 * 1024, ' ');
    const std::vector<Case> cases{
        {"PUT", "profile", "{\"support\":", 400, "bad_request", "body: not valid JSON at byte 11"},
        {"PUT", "profile", "{\"support\":\"en\",}", 400, "bad_request", "body: not valid JSON at byte 16"},
        {"PUT", "profile", "\xff", 400, "bad_request", "body: not valid UTF-8"},
        {"PUT", "profile", "[]", 400, "bad_request", "body: expected a JSON object"},
        {"PUT", "profile", "", 400, "bad_request", "body: not valid JSON at byte 0"},
        {"PUT", "profile", R"({"support":"en","voice":"x"})", 400, "bad_request", "languages: missing"},
        {"PUT", "profile", R"({"support":null,"voice":"x","languages":[]})", 400, "bad_request",
         "support: must not be null"},
        {"PUT", "profile", R"({"support":"en","voice":"x","languages":[{"lang":5}]})", 400, "bad_request",
         "languages[0].lang: expected a string"},
        {"PUT", "profile", R"({"support":"en","voice":"x","languages":{}})", 400, "bad_request",
         "languages: expected a list"},
        {"PUT", "profile", R"({"support":"en","voice":"x","languages":["nl"]})", 400, "bad_request",
         "languages[0]: expected an object"},
        {"PUT", "profile", R"({"support":"\ud800","voice":"x","languages":[]})", 400, "bad_request", ""},
        {"PUT", "profile", R"({"support":"en","voice":"x","languages":[], "deep":)" + nested(130) + "}", 400,
         "bad_request", ""},
        {"POST", "materials", R"({"kind":"text","via":"paste","pages":["a"]})" + nine, 413, "too_large",
         "The request body is larger than 8 MiB."},
        {"POST", "materials", R"({"kind":"Text","via":"paste","pages":["a"]})", 400, "bad_request",
         "kind: unknown value \"Text\""},
        {"POST", "materials", R"({"kind":"chat","via":"paste","pages":["a"]})", 400, "bad_request",
         "kind: unknown value \"chat\""},
        {"POST", "materials", R"({"kind":"text","via":"paste","pages":"a"})", 400, "bad_request",
         "pages: expected a list"},
        {"POST", "materials", R"({"kind":"text","via":"paste","title":7,"pages":["a"]})", 400, "bad_request",
         "title: expected a string"},
        {"POST", "materials",
         R"({"kind":"text","via":"paste","pages":[)" + std::string(500, '"') + "\"," + R"("a"]})", 400,
         "bad_request", ""},
        {"PATCH", "materials/{m}", R"({"path":[true]})", 400, "bad_request", "path[0]: expected a string"},
        {"PATCH", "materials/m_00000000000000000000000000", R"({"title":"x"})", 404, "not_found",
         "No material m_00000000000000000000000000 in your library."},
        {"DELETE", "materials/m_0000000000000000000000000O", "", 404, "not_found", ""},
        {"POST", "places/capture",
         R"({"app":"A","title":"T","text":"Iets.","via":"ax","selection":{"text":1}})", 400, "bad_request",
         "selection.text: expected a string"},
        {"POST", "places/capture", R"({"app":"A","title":"T","text":"Iets.","via":"Ax"})", 400, "bad_request",
         "via: unknown value \"Ax\""},
        {"POST",
         "places/capture",
         R"({"app":"A","title":"T","text":"Iets.","via":"ax"})",
         403,
         "bad_host",
         "This service answers only on its own address.",
         {{"Host", "attacker.test"}}},
        {"PUT", "settings", R"({"ignore":["a",null]})", 400, "bad_request", "ignore[1]: must not be null"},
        {"PUT", "settings", "{\"ignore\":[\"a\"]}" + nine, 413, "too_large", ""},
        {"POST", "auth/token", R"({"code":"abc"})", 400, "bad_request", "verifier: missing"},
    };

    // One request per statement, so that they run in this order; GET materials/{id} records seen_at, so
    // the state is compared without it.
    auto snapshot = [&] {
        JSONObject state;
        state.set("materials", api.get("materials").json());
        state.set("material", api.get("materials/" + material).json());
        state.set("settings", api.get("settings").json());
        state.set("profile", api.get("profile").status);
        state.set("account", api.get("account").json());
        return without(JSONValue(std::move(state)), "seen_at");
    };
    JSONValue before = snapshot();
    for (const Case& c : cases) {
        std::string path = c.path;
        if (auto at = path.find("{m}"); at != std::string::npos)
            path.replace(at, 3, material);
        auto reply = api.send(c.method, "/api/" + path, c.body, c.headers);
        std::string label = c.method + " " + c.path + " " + c.body.substr(0, 60);
        EXPECT_EQ(reply.status, c.status) << label << " → " << reply.body.substr(0, 200);
        auto body = reply.json();
        EXPECT_EQ(text(body, "error"), c.error) << label;
        if (!c.detail.empty()) {
            EXPECT_EQ(text(body, "detail"), c.detail) << label;
        }
        EXPECT_EQ(reply.header("Content-Type"), "application/json; charset=utf-8") << label;
    }
    EXPECT_EQ(snapshot(), before);
}

TEST(BadInput, LastDuplicateKeyWinsAndUnknownKeysAreIgnored) {
    TempDir dir;
    LocalService server(serverProgram, dir);
    Api api(server, signIn(server, "Ada"));
    auto reply = api.put("settings", R"({"ignore":["first"],"ignore":["second"],"other":{"x":1}})");
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(reply.json(), json(R"({"ignore":["second"]})"));
    // 2.0 is an integer; 1.5 is not.
    auto captured = api.post(
        "places/capture",
        R"({"app":"A","title":"T","text":"Een twee.","via":"ax","selection":{"text":"twee","start":4.0}})");
    EXPECT_EQ(at(captured.json(), "anchor.start"), JSONValue(4));
}

} // namespace
