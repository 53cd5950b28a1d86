// Sign-in with PKCE end to end, sessions and the bearer check.

#include "server/harness/ApiClient.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace vesk;
using namespace vesk::test;

namespace {

const httplib::Headers form{{"Content-Type", "application/x-www-form-urlencoded"}};

std::string tokenBody(const std::string& code, const std::string& verifier) {
    return R"({"code":")" + code + R"(","verifier":")" + verifier + R"("})";
}

class Signin : public ::testing::Test {
protected:
    TempDir dir;
    LocalService server{serverProgram, dir};
    Api anonymous{server};
};

TEST_F(Signin, PageShowsTheFormWithItsHeaders) {
    auto page = anonymous.send(
        "GET", std::string("/signin?challenge=") + pkceChallenge + "&state=%3Cb%3E&x=1", {}, {});
    ASSERT_EQ(page.status, 200) << page.body;
    EXPECT_EQ(page.header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(page.header("Cache-Control"), "no-store");
    EXPECT_EQ(page.header("X-Frame-Options"), "DENY");
    EXPECT_EQ(page.header("Referrer-Policy"), "no-referrer");
    EXPECT_EQ(page.header("Content-Security-Policy"),
              "default-src 'none'; style-src 'unsafe-inline'; form-action 'self' vesk:");
    EXPECT_NE(page.body.find("<title>Sign in to Vesk</title>"), std::string::npos);
    EXPECT_NE(page.body.find(R"(<form method="post" action="/signin">)"), std::string::npos);
    EXPECT_NE(page.body.find(std::string(R"(name="challenge" value=")") + pkceChallenge), std::string::npos);
    EXPECT_NE(page.body.find(R"(name="state" value="&lt;b&gt;")"), std::string::npos) << "state is escaped";
    EXPECT_EQ(page.body.find("<b>"), std::string::npos);
    EXPECT_NE(page.body.find(R"(name="name")"), std::string::npos);
    EXPECT_NE(page.body.find(R"(name="email")"), std::string::npos);

    // Existing accounts get a button each.
    signIn(server, "Ada");
    page = anonymous.send("GET", std::string("/signin?challenge=") + pkceChallenge, {}, {});
    EXPECT_NE(page.body.find(R"(name="account" value="a_)"), std::string::npos);
    EXPECT_NE(page.body.find(">Ada</button>"), std::string::npos);
}

TEST_F(Signin, BadLinksAreRefusedWithTheErrorPage) {
    const std::string longState(513, 's');
    for (std::string query : {std::string(""), std::string("?state=x"), std::string("?challenge=short"),
                              std::string("?challenge=") + std::string(pkceChallenge).substr(1) + "*",
                              std::string("?challenge=") + pkceChallenge + "&state=" + longState}) {
        auto page = anonymous.send("GET", "/signin" + query, {}, {});
        EXPECT_EQ(page.status, 400) << query;
        EXPECT_NE(page.body.find("This sign-in link is not valid. Start signing in again from Vesk."),
                  std::string::npos);
        auto posted = anonymous.send("POST", "/signin",
                                     query.empty() ? "name=Ada" : query.substr(1) + "&name=Ada", form);
        EXPECT_EQ(posted.status, 400) << query;
    }
}

TEST_F(Signin, CodeForTokenWithProofOnce) {
    // The redirect carries a 43-character code, and the state percent-encoded.
    auto redirect = anonymous.send(
        "POST", "/signin", std::string("challenge=") + pkceChallenge + "&state=x+y%26z&name=Ada", form);
    ASSERT_EQ(redirect.status, 303) << redirect.body;
    std::string location = redirect.header("Location");
    ASSERT_EQ(location.rfind("vesk://signin?code=", 0), 0u) << location;
    std::string code = location.substr(19, 43);
    // cpp-httplib's client decodes Location, so read this one raw.
    auto raw = rawExchange(server.port(),
                           "POST /signin HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                           "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 76\r\n\r\n"
                           "challenge=" +
                               std::string(pkceChallenge) + "&state=x+y%26z&name=Ada");
    EXPECT_NE(raw.find("&state=x%20y%26z\r\n"), std::string::npos) << raw;
    EXPECT_NE(redirect.body.find("If Vesk did not open, click here"), std::string::npos);

    auto token = anonymous.post("auth/token", tokenBody(code, pkceVerifier));
    ASSERT_EQ(token.status, 200) << token.body;
    auto reply = token.json();
    EXPECT_EQ(text(reply, "token").size(), 43u);
    EXPECT_EQ(text(reply, "account.name"), "Ada");
    EXPECT_EQ(text(reply, "account.id").rfind("a_", 0), 0u);
    EXPECT_EQ(at(reply, "account").objectValue()->size(), 2u) << "no email key without an email";

    auto again = anonymous.post("auth/token", tokenBody(code, pkceVerifier));
    EXPECT_EQ(again.status, 400);
    EXPECT_EQ(again.json(), json(R"({"error":"invalid_grant",
        "detail":"This sign-in code was already used. Sign in again."})"));

    // A wrong proof burns the code.
    std::string second = signinCode(server, "Ada");
    auto wrong = anonymous.post("auth/token", tokenBody(second, std::string(pkceVerifier) + "x"));
    EXPECT_EQ(wrong.status, 400);
    EXPECT_EQ(wrong.json(), json(R"({"error":"invalid_grant",
        "detail":"The sign-in proof does not match. Sign in again."})"));
    EXPECT_EQ(anonymous.post("auth/token", tokenBody(second, pkceVerifier)).status, 400);

    auto unknown = anonymous.post("auth/token", tokenBody(std::string(43, 'A'), pkceVerifier));
    EXPECT_EQ(unknown.json(), json(R"({"error":"invalid_grant",
        "detail":"This sign-in code is unknown. Sign in again."})"));

    // The same name in another case is the same account; an email is kept.
    auto bo = anonymous.send(
        "POST", "/signin", std::string("challenge=") + pkceChallenge + "&name=+ADA+&email=ada%40example.test",
        form);
    std::string boCode = bo.header("Location").substr(19, 43);
    auto same = anonymous.post("auth/token", tokenBody(boCode, pkceVerifier)).json();
    EXPECT_EQ(text(same, "account.id"), text(reply, "account.id"));
    EXPECT_EQ(text(same, "account.email"), "ada@example.test");
}

TEST_F(Signin, AccountButtonAndRefusedNames) {
    std::string token = signIn(server, "Ada");
    std::string id = text(Api(server, token).get("account").json(), "account.id");
    auto viaButton =
        anonymous.send("POST", "/signin", std::string("challenge=") + pkceChallenge + "&account=" + id, form);
    EXPECT_EQ(viaButton.status, 303);
    auto gone = anonymous.send(
        "POST", "/signin",
        std::string("challenge=") + pkceChallenge + "&account=a_00000000000000000000000000", form);
    EXPECT_EQ(gone.status, 400);
    EXPECT_NE(gone.body.find("That account no longer exists."), std::string::npos);

    for (std::string fields : {std::string("name=+++"), std::string("name=") + std::string(81, 'n'),
                               std::string("name=A%01b"), std::string("name=Bo&email=a%40b%40c")}) {
        auto page =
            anonymous.send("POST", "/signin", std::string("challenge=") + pkceChallenge + "&" + fields, form);
        EXPECT_EQ(page.status, 400) << fields;
        EXPECT_NE(page.body.find("<form"), std::string::npos) << "the form again, with a message";
    }
    EXPECT_EQ(Api(server, token).get("account").status, 200);

    auto oversized = anonymous.send(
        "POST", "/signin", std::string("challenge=") + pkceChallenge + "&name=" + std::string(17 * 1024, 'n'),
        form);
    EXPECT_EQ(oversized.status, 413);
    EXPECT_EQ(oversized.header("Content-Type"), "text/html; charset=utf-8");
}

TEST_F(Signin, BearerTokensAndSessions) {
    std::string token = signIn(server, "Ada");
    std::string other = signIn(server, "Ada");
    struct Case {
        std::optional<std::string> authorization;
        int status;
    };
    for (const Case& c : std::vector<Case>{{std::nullopt, 401},
                                           {"Bearer x", 401},
                                           {"Bearer  " + token, 401},
                                           {"Basic " + token, 401},
                                           {"Bearer", 401},
                                           {"Bearer " + token, 200},
                                           {"bEARER " + token, 200}}) {
        httplib::Headers headers;
        if (c.authorization)
            headers.emplace("Authorization", *c.authorization);
        auto reply = anonymous.send("GET", "/api/account", {}, headers);
        EXPECT_EQ(reply.status, c.status) << c.authorization.value_or("(none)");
        if (c.status == 401) {
            EXPECT_EQ(reply.json(), json(R"({"error":"unauthorized","detail":"Sign in to Vesk again."})"));
            EXPECT_EQ(reply.header("WWW-Authenticate"), "Bearer");
        }
    }
    Api ada(server, token);
    auto out = ada.del("auth/session");
    EXPECT_EQ(out.status, 204);
    EXPECT_TRUE(out.body.empty());
    EXPECT_EQ(ada.get("account").status, 401);
    EXPECT_EQ(Api(server, other).get("account").status, 200) << "other sessions stay";
}

TEST(SigninClock, CodesLiveTenMinutes) {
    TempDir dir;
    auto clock = dir.path() / "now";
    auto setClock = [&](const char* time) { std::ofstream(clock) << time << "\n"; };
    setClock("2026-03-07T09:00:00Z");
    LocalService server(serverProgram, dir, {"--test-clock", clock.string()});
    std::string early = signinCode(server, "Ada");
    std::string late = signinCode(server, "Ada");
    setClock("2026-03-07T09:09:59Z");
    EXPECT_EQ(Api(server).post("auth/token", tokenBody(early, pkceVerifier)).status, 200);
    setClock("2026-03-07T09:10:00Z");
    auto expired = Api(server).post("auth/token", tokenBody(late, pkceVerifier));
    EXPECT_EQ(expired.status, 400);
    EXPECT_EQ(expired.json(), json(R"({"error":"invalid_grant",
        "detail":"This sign-in code has expired. Sign in again."})"));
}

TEST(MintToken, PrintsATokenThatWorks) {
    TempDir dir;
    auto minted = LocalService::run(serverProgram,
                                    {"--db", LocalService::database(dir).string(), "--mint-token", "Ada"});
    ASSERT_EQ(minted.exitCode, 0) << minted.err;
    ASSERT_EQ(minted.out.size(), 44u) << minted.out;
    EXPECT_EQ(minted.out.back(), '\n');
    std::string token = minted.out.substr(0, 43);
    LocalService server(serverProgram, dir);
    auto account = Api(server, token).get("account");
    ASSERT_EQ(account.status, 200);
    EXPECT_EQ(text(account.json(), "account.name"), "Ada");
    // The page's name matching: "ada" is the same account.
    EXPECT_EQ(text(Api(server, signIn(server, "ada")).get("account").json(), "account.id"),
              text(account.json(), "account.id"));

    auto refused = LocalService::run(serverProgram,
                                     {"--db", LocalService::database(dir).string(), "--mint-token", "  "});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_TRUE(refused.out.empty());
}

} // namespace
