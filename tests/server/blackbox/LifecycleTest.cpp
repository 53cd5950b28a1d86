// Start-up, refused starts, the Host check, routing errors, logs, stop and restart.

#include "server/harness/ApiClient.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <fstream>

using namespace vesk;
using namespace vesk::test;

namespace {

TEST(Lifecycle, ReadyLineThenCleanStop) {
    TempDir dir;
    LocalService server(serverProgram, dir);
    EXPECT_EQ(server.readyLine(),
              "vesk-server listening on http://127.0.0.1:" + std::to_string(server.port()) + "/");
    EXPECT_GT(server.port(), 0);
    EXPECT_EQ(Api(server).get("account").status, 401);
    EXPECT_EQ(server.stop(), 0);
    EXPECT_EQ(server.laterOutput(), "") << "nothing but the ready line goes to stdout";

    // The database and its folder are private.
    struct stat info {};
    ASSERT_EQ(stat(LocalService::database(dir).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(stat((dir.path() / "files" / "images").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST(Lifecycle, RefusedStarts) {
    TempDir dir;
    auto config = [&](const std::string& name, const std::string& content, mode_t mode) {
        auto path = dir.path() / name;
        std::ofstream(path) << content;
        chmod(path.c_str(), mode);
        return path.string();
    };
    std::string db = LocalService::database(dir).string();
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string message;
    };
    std::vector<Case> cases{
        {{"--db", db, "--bind", "0.0.0.0", "--port", "0"}, 1, "--allow-remote"},
        {{"--db", db, "--bind", "not-an-address"}, 1, "not an IPv4 or IPv6 address"},
        {{"--db", db, "--port", "70000"}, 1, "--port"},
        {{"--db", db, "--frobnicate"}, 1, "unknown option"},
        {{"--db", db, "--config", (dir.path() / "missing.json").string()}, 1, "does not exist"},
        {{"--db", db, "--config", config("typo.json", R"({"allowanse": 5})", 0600)},
         1,
         "unknown key \"allowanse\""},
        {{"--db", db, "--config", config("open.json", R"({"upstream_key": "k"})", 0644)},
         1,
         "config file holds a key and is readable by others: chmod 600 it"},
        {{"--db", db, "--config", config("plain.json", R"({"upstream_url": "http://example.test"})", 0600)},
         1,
         "https://"},
    };
    for (const Case& c : cases) {
        auto finished = LocalService::run(serverProgram, c.args);
        EXPECT_EQ(finished.exitCode, c.exitCode) << c.args.back() << ": " << finished.err;
        EXPECT_NE(finished.err.find(c.message), std::string::npos) << finished.err;
        EXPECT_TRUE(finished.out.empty());
        EXPECT_EQ(finished.err.find("\"k\""), std::string::npos);
    }
}

TEST(Lifecycle, BusyPortAndNewerSchemaExitTwo) {
    TempDir dir, other;
    LocalService first(serverProgram, dir);
    auto second = LocalService::run(serverProgram, {"--db", LocalService::database(other).string(), "--port",
                                                    std::to_string(first.port())});
    EXPECT_EQ(second.exitCode, 2) << second.err;

    first.stop();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(LocalService::database(dir).c_str(), &db), SQLITE_OK);
    sqlite3_exec(db, "UPDATE meta SET value = '2' WHERE key = 'schema_version'", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    auto newer =
        LocalService::run(serverProgram, {"--db", LocalService::database(dir).string(), "--port", "0"});
    EXPECT_EQ(newer.exitCode, 2);
    EXPECT_NE(newer.err.find("newer"), std::string::npos) << newer.err;
}

TEST(Lifecycle, HostHeaderMustNameThisService) {
    TempDir dir;
    LocalService server(serverProgram, dir);
    std::string token = signIn(server, "Ada");
    std::string port = std::to_string(server.port());
    struct Case {
        std::string host;
        int status;
    };
    for (const Case& c : std::vector<Case>{{"127.0.0.1:" + port, 200},
                                           {"localhost:" + port, 200},
                                           {"LOCALHOST", 200},
                                           {"[::1]:" + port, 200},
                                           {"127.0.0.1", 200},
                                           {"127.0.0.1:1", 403},
                                           {"evil.test", 403},
                                           {"localhost.evil.test:" + port, 403}}) {
        auto reply = Api(server, token).get("account", {{"Host", c.host}});
        EXPECT_EQ(reply.status, c.status) << c.host;
        if (c.status == 403) {
            EXPECT_EQ(reply.json(), json(R"({"error":"bad_host",
                "detail":"This service answers only on its own address."})"));
        }
    }
    EXPECT_EQ(Api(server)
                  .send("GET", std::string("/signin?challenge=") + pkceChallenge, {}, {{"Host", "evil.test"}})
                  .status,
              403);
    // A request without Host is accepted.
    auto noHost = rawExchange(server.port(),
                              "GET /api/account HTTP/1.0\r\nAuthorization: Bearer " + token + "\r\n\r\n");
    EXPECT_EQ(noHost.rfind("HTTP/1.1 200", 0), 0u) << noHost;
}

TEST(Lifecycle, ErrorsMadeByTheHttpLayerCarryAnApiError) {
    TempDir dir;
    LocalService server(serverProgram, dir);
    auto garbage = rawExchange(server.port(), "NONSENSE\r\n\r\n");
    EXPECT_EQ(garbage.rfind("HTTP/1.1 400", 0), 0u) << garbage;
    EXPECT_NE(garbage.find(R"("error":"bad_request")"), std::string::npos) << garbage;
    auto longTarget = rawExchange(server.port(), "GET /api/" + std::string(9000, 'a') +
                                                     " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_NE(longTarget.find("\"error\":"), std::string::npos) << longTarget.substr(0, 200);
}

TEST(Lifecycle, UnknownRoutesMethodsAndOptions) {
    TempDir dir;
    LocalService server(serverProgram, dir);
    Api api(server, signIn(server, "Ada"));
    for (std::string target : {"/api/nothing", "/api/materials/", "/api/", "/elsewhere", "/api/account/x"}) {
        auto reply = api.send("GET", target, {}, {});
        EXPECT_EQ(reply.status, 404) << target;
        EXPECT_EQ(text(reply.json(), "error"), "not_found") << target;
    }
    auto patch = api.send("PATCH", "/api/materials", "{}", {});
    EXPECT_EQ(patch.status, 405);
    EXPECT_EQ(patch.header("Allow"), "GET, POST");
    EXPECT_EQ(patch.json(), json(R"({"error":"method_not_allowed","detail":"PATCH is not allowed here."})"));
    auto options = api.send("OPTIONS", "/api/materials", {}, {});
    EXPECT_EQ(options.status, 405);
    EXPECT_EQ(options.header("Access-Control-Allow-Origin"), "");
}

TEST(Lifecycle, LogsHoldNoSecrets) {
    TempDir dir;
    LocalService server(serverProgram, dir);
    std::string code = signinCode(server, "Ada");
    auto reply = Api(server).post("auth/token", std::string(R"({"code":")") + code + R"(","verifier":")" +
                                                    pkceVerifier + R"("})");
    std::string token = text(reply.json(), "token");
    Api api(server, token);
    api.post("materials", R"({"kind":"text","via":"paste","pages":["Geheime tekst."]})");
    api.get("materials?secret=query-value");
    server.stop();
    std::string log = server.log();
    EXPECT_NE(log.find("POST /api/auth/token 200"), std::string::npos) << log;
    EXPECT_NE(log.find("GET /api/materials 200"), std::string::npos) << log;
    for (const std::string& secret :
         {token, code, std::string(pkceChallenge), std::string(pkceVerifier), std::string("query-value"),
          std::string("Geheime"), std::string("Bearer")})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

TEST(Lifecycle, RestartKeepsEveryRecord) {
    TempDir dir;
    std::string token, material, library, profile, settings, account;
    {
        LocalService server(serverProgram, dir);
        token = signIn(server, "Ada");
        Api api(server, token);
        material = api.post("materials", R"({"kind":"text","via":"paste","pages":["Een. Twee."]})").body;
        ASSERT_EQ(api.put("profile", R"({"support":"en","voice":"x","languages":[{"lang":"nl"}]})").status,
                  200);
        ASSERT_EQ(api.put("settings", R"({"ignore":["de"]})").status, 200);
        api.post("places/capture",
                 R"({"app":"Firefox","title":"T","url":"https://ex.test/","text":"Hoi.","via":"ax"})");
        library = api.get("materials").body;
        profile = api.get("profile").body;
        settings = api.get("settings").body;
        account = api.get("account").body;
        EXPECT_EQ(server.stop(), 0);
    }
    LocalService again(serverProgram, dir);
    Api api(again, token);
    EXPECT_EQ(api.get("materials").body, library);
    EXPECT_EQ(api.get("profile").body, profile);
    EXPECT_EQ(api.get("settings").body, settings);
    EXPECT_EQ(api.get("account").body, account);
    std::string id = text(json(material), "id");
    auto reread = api.get("materials/" + id).json();
    EXPECT_EQ(at(reread, "passages"), at(json(material), "passages"));
}

} // namespace
