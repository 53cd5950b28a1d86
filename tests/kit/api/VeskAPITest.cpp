#include "service/VeskAPI.h"
#include "harness/ChatSubject.h"
#include "platform/Cancelled.h"
#include "support/ScriptedServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <future>
#include <limits>
#include <mutex>

using namespace vesk;
using test::RecordedRequest;
using test::Reply;
using test::ScriptedServer;
using namespace std::chrono_literals;

namespace {

// A token store the tests can change while requests run, counting how often it is asked.
struct Tokens {
    std::mutex mutex;
    std::optional<std::string> token;
    std::atomic<int> calls = 0;

    TokenFunction function() {
        return [this] {
            ++calls;
            std::lock_guard lock(mutex);
            return token;
        };
    }
};

class VeskAPITest : public ::testing::Test {
protected:
    VeskAPI api(const std::string& basePath = "/api/") {
        return VeskAPI(server.url(basePath), tokens.function(), "/nonexistent/audio", "/nonexistent/images");
    }

    ScriptedServer server;
    Tokens tokens;
};

template <class T> JSONValue json(const T& record) {
    return toJSON(record);
}

// One operation: what it must send, and a check of what it returns for the reply.
struct Endpoint {
    std::string name;
    std::string method;
    std::string target; // below the base
    std::optional<JSONValue> body;
    Reply reply;
    std::function<void(const VeskAPI&)> call;
};

template <class R>
Endpoint returning(std::string name, std::string method, std::string target, std::optional<JSONValue> body,
                   std::function<R(const VeskAPI&)> call) {
    // The default record read back proves the reply went through the right reader.
    return {std::move(name),
            std::move(method),
            std::move(target),
            std::move(body),
            Reply::json(encodeJSON(R{})),
            [call](const VeskAPI& api) { EXPECT_EQ(call(api), R{}); }};
}

Endpoint unread(std::string name, std::string method, std::string target,
                std::function<void(const VeskAPI&)> call) {
    return {std::move(name), std::move(method),  std::move(target),
            std::nullopt,    Reply::noContent(), std::move(call)};
}

std::vector<Endpoint> endpoints() {
    const Profile profile{"en", "nl-1", {LanguageGoal{"nl", "B1", std::nullopt}}};
    MaterialNew material;
    material.title = "Krant";
    material.pages = {"Een zin.", "Nog een."};
    MaterialPatch patch;
    patch.languages = std::vector<std::string>{"nl", "en"};
    TurnStart start;
    start.text = "hallo";
    TurnFinish finish;
    finish.content.ask = "ask";
    finish.content.parts = {TextPart{"antwoord"}};
    finish.status = TurnFinish::Status::failed;
    finish.error = "boom";
    SuggestCards cards;
    ReviewRequest review;
    SpeechRequest speech;
    speech.text = "goedemorgen";
    ImageNomination nomination;
    nomination.title = "fiets";
    nomination.prompt = "a bicycle";
    const PlaceFacts place{"Firefox", "Nieuws", "https://example.org/a", std::nullopt, std::nullopt};
    CaptureRequest capture;
    capture.text = "captured";
    const Settings settings{{"Terminal", "KeePass"}};

    using A = const VeskAPI&;
    return {
        returning<TokenResponse>("exchangeCode", "POST", "auth/token",
                                 JSONValue::parse(R"({"code":"c-1","verifier":"v-1"})"),
                                 [](A api) { return api.exchangeCode("c-1", "v-1"); }),
        unread("endSession", "DELETE", "auth/session", [](A api) { api.endSession(); }),
        returning<AccountUsage>("fetchAccount", "GET", "account", std::nullopt,
                                [](A api) { return api.fetchAccount(); }),
        returning<Profile>("fetchProfile", "GET", "profile", std::nullopt,
                           [](A api) { return api.fetchProfile(); }),
        returning<Profile>("saveProfile", "PUT", "profile", json(profile),
                           [profile](A api) { return api.saveProfile(profile); }),
        returning<Library>("fetchLibrary", "GET", "materials", std::nullopt,
                           [](A api) { return api.fetchLibrary(); }),
        returning<Material>("fetchMaterial", "GET", "materials/m_1", std::nullopt,
                            [](A api) { return api.fetchMaterial("m_1"); }),
        returning<Material>("createMaterial", "POST", "materials", json(material),
                            [material](A api) { return api.createMaterial(material); }),
        unread("deleteMaterial", "DELETE", "materials/m_2", [](A api) { api.deleteMaterial("m_2"); }),
        returning<Material>("updateMaterial", "PATCH", "materials/m_3", json(patch),
                            [patch](A api) { return api.updateMaterial("m_3", patch); }),
        returning<SentencesRead>("readSentences", "GET", "materials/m_4/sentences?from=3&to=7&only=all",
                                 std::nullopt, [](A api) { return api.readSentences("m_4", 3, 7, false); }),
        returning<SentencesRead>("readSentences untouched", "GET",
                                 "materials/m_4/sentences?from=1&to=12&only=untouched", std::nullopt,
                                 [](A api) { return api.readSentences("m_4", 1, 12, true); }),
        returning<TurnStarted>("startTurn", "POST", "chats/c_1/turns", json(start),
                               [start](A api) { return api.startTurn("c_1", start); }),
        returning<Message>("finishTurn", "PUT", "messages/t_1", json(finish),
                           [finish](A api) { return api.finishTurn("t_1", finish); }),
        returning<CardsApplied>("applyCards", "POST", "messages/t_2/cards", json(cards),
                                [cards](A api) { return api.applyCards("t_2", cards); }),
        returning<History>("fetchHistory", "GET", "chats/c_2/messages", std::nullopt,
                           [](A api) { return api.fetchHistory("c_2"); }),
        returning<Bag>("fetchCards", "GET", "cards", std::nullopt,
                       [](A api) { return api.fetchCards(false, false); }),
        returning<CardDetail>("fetchCard", "GET", "cards/k_1", std::nullopt,
                              [](A api) { return api.fetchCard("k_1"); }),
        returning<ReviewResponse>("reviewCard", "POST", "cards/k_2/review", json(review),
                                  [review](A api) { return api.reviewCard("k_2", review); }),
        unread("deleteCard", "DELETE", "cards/k_3", [](A api) { api.deleteCard("k_3"); }),
        returning<SpeechResponse>("requestSpeech", "POST", "speech", json(speech),
                                  [speech](A api) { return api.requestSpeech(speech); }),
        returning<ImageMatches>("findImages", "GET", "images?q=fiets&lang=nl", std::nullopt,
                                [](A api) { return api.findImages("fiets", "nl"); }),
        returning<NominationResult>("nominateImage", "POST", "images", json(nomination),
                                    [nomination](A api) { return api.nominateImage(nomination); }),
        returning<Image>("fetchImage", "GET", "images/i_1", std::nullopt,
                         [](A api) { return api.fetchImage("i_1"); }),
        returning<ResolveResponse>("resolvePlace", "POST", "places/resolve", json(place),
                                   [place](A api) { return api.resolvePlace(place); }),
        returning<CaptureResponse>("captureText", "POST", "places/capture", json(capture),
                                   [capture](A api) { return api.captureText(capture); }),
        returning<Settings>("fetchSettings", "GET", "settings", std::nullopt,
                            [](A api) { return api.fetchSettings(); }),
        returning<Settings>("saveSettings", "PUT", "settings", json(settings),
                            [settings](A api) { return api.saveSettings(settings); }),
    };
}

template <class E, class F> E thrown(F&& call) {
    try {
        call();
    } catch (const E& e) {
        return e;
    }
    throw std::runtime_error("the expected error was not thrown");
}

} // namespace

TEST_F(VeskAPITest, EveryOperationSendsItsMethodPathQueryHeadersAndBody) {
    const VeskAPI client = api();
    tokens.token = "tok-1";
    for (const auto& endpoint : endpoints()) {
        SCOPED_TRACE(endpoint.name);
        server.route("*", "/*", endpoint.reply);
        server.clearRequests();
        const int callsBefore = tokens.calls;
        endpoint.call(client);
        ASSERT_EQ(server.requestCount(), 1u);
        const RecordedRequest seen = server.lastRequest();
        EXPECT_EQ(seen.method, endpoint.method);
        EXPECT_EQ(seen.target, "/api/" + endpoint.target);
        EXPECT_EQ(seen.header("Authorization"), "Bearer tok-1");
        EXPECT_EQ(tokens.calls - callsBefore, 1);
        if (endpoint.body) {
            EXPECT_EQ(JSONValue::parse(seen.body), *endpoint.body) << seen.body;
            EXPECT_EQ(seen.header("Content-Type"), "application/json");
        } else {
            EXPECT_EQ(seen.body, "");
            EXPECT_FALSE(seen.header("Content-Type"));
        }
        // No headers of the client's own beyond these.
        EXPECT_FALSE(seen.header("User-Agent"));
        EXPECT_FALSE(seen.header("Accept-Language"));
    }
}

TEST_F(VeskAPITest, BaseAddressAndPathJoinWithOneSlash) {
    struct Case {
        std::string basePath;
        std::string expectedTarget;
        std::string expectedModel;
    };
    const std::vector<Case> cases = {
        {"/api", "/api/materials", "/api/model"},
        {"/api/", "/api/materials", "/api/model"},
        {"/", "/materials", "/model"},
        {"", "/materials", "/model"},
        {"/v/1", "/v/1/materials", "/v/1/model"},
    };
    server.route("GET", "/*", Reply::json(encodeJSON(Library{})));
    for (const auto& c : cases) {
        SCOPED_TRACE("base path '" + c.basePath + "'");
        const VeskAPI client = api(c.basePath);
        client.fetchLibrary();
        EXPECT_EQ(server.lastRequest().target, c.expectedTarget);
        EXPECT_EQ(client.modelURL(), server.url(c.expectedModel));
    }
}

TEST_F(VeskAPITest, IdentifiersAreSplicedIntoThePathUnchangedButEncoded) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"m_01ABC", "/api/materials/m_01ABC"}, {"a b", "/api/materials/a%20b"},
        {"x/y", "/api/materials/x/y"},         {"what?#no%", "/api/materials/what%3F%23no%25"},
        {"café", "/api/materials/caf%C3%A9"},  {"a:b@c+d", "/api/materials/a:b@c+d"},
    };
    server.route("GET", "/*", Reply::json(encodeJSON(Material{})));
    const VeskAPI client = api();
    for (const auto& [id, target] : cases) {
        SCOPED_TRACE(id);
        client.fetchMaterial(id);
        const auto seen = server.lastRequest();
        EXPECT_EQ(seen.target, target);
        EXPECT_FALSE(seen.query);
    }
}

TEST_F(VeskAPITest, QueryItemsKeepTheirOrderAndAreEncoded) {
    struct Case {
        std::string name;
        std::function<void(const VeskAPI&)> call;
        std::string target;
    };
    using A = const VeskAPI&;
    const std::vector<Case> cases = {
        {"no flags, no texts", [](A api) { api.fetchCards(false, false); }, "/api/cards"},
        {"flags and language", [](A api) { api.fetchCards(true, true, std::nullopt, std::nullopt, "nl"); },
         "/api/cards?due=1&hard=1&lang=nl"},
        {"hard only", [](A api) { api.fetchCards(false, true); }, "/api/cards?hard=1"},
        {"every text", [](A api) { api.fetchCards(true, false, "a+b c&d=é", "m_1", "nl"); },
         "/api/cards?due=1&q=a%2Bb%20c%26d%3D%C3%A9&material=m_1&lang=nl"},
        {"empty search given", [](A api) { api.fetchCards(false, false, ""); }, "/api/cards?q="},
        {"images", [](A api) { api.findImages("ice cream/100%", "en"); },
         "/api/images?q=ice%20cream%2F100%25&lang=en"},
        {"sentences", [](A api) { api.readSentences("m_1", 3, 7, false); },
         "/api/materials/m_1/sentences?from=3&to=7&only=all"},
    };
    server.route("GET", "/api/cards", Reply::json(encodeJSON(Bag{})));
    server.route("GET", "/api/images", Reply::json(encodeJSON(ImageMatches{})));
    server.route("GET", "/api/materials/*", Reply::json(encodeJSON(SentencesRead{})));
    const VeskAPI client = api();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.call(client);
        EXPECT_EQ(server.lastRequest().target, c.target);
    }
}

TEST_F(VeskAPITest, TheTokenIsAskedForEveryRequestAndSentOnlyWhenThere) {
    server.route("GET", "/api/profile", Reply::json(encodeJSON(Profile{})));
    const VeskAPI client = api();

    client.fetchProfile();
    EXPECT_FALSE(server.lastRequest().header("Authorization"));
    EXPECT_EQ(client.currentToken(), std::nullopt);

    tokens.token = "first";
    client.fetchProfile();
    EXPECT_EQ(server.lastRequest().header("Authorization"), "Bearer first");

    tokens.token = "second";
    EXPECT_EQ(client.currentToken(), "second");
    client.fetchProfile();
    EXPECT_EQ(server.lastRequest().header("Authorization"), "Bearer second");
}

TEST_F(VeskAPITest, FailingStatusesBecomeAPIErrors) {
    struct Case {
        std::string name;
        Reply reply;
        int status;
        std::string error;
        std::optional<std::string> detail;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"error body with detail",
         Reply::json(R"({"error":"unauthorized","detail":"Sign in to Vesk again."})", 401), 401,
         "unauthorized", "Sign in to Vesk again.", "unauthorized: Sign in to Vesk again."},
        {"error body without detail", Reply::json(R"({"error":"not_found"})", 404), 404, "not_found",
         std::nullopt, "not_found"},
        {"html page", Reply::text("<html><body>Oops</body></html>", 500, "text/html"), 500,
         "internal server error", std::nullopt, "internal server error"},
        {"empty body", Reply::withStatus(400), 400, "bad request", std::nullopt, "bad request"},
        {"json of another shape", Reply::json(R"({"message":"x"})", 418), 418, "client error", std::nullopt,
         "client error"},
        {"unknown server status", Reply::json("[]", 599), 599, "server error", std::nullopt, "server error"},
    };
    const VeskAPI client = api();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.route("GET", "/api/profile", c.reply);
        const auto error = thrown<APIError>([&] { client.fetchProfile(); });
        EXPECT_EQ(error.status, c.status);
        EXPECT_EQ(error.error, c.error);
        EXPECT_EQ(error.detail, c.detail);
        EXPECT_EQ(error.message(), c.message);
        EXPECT_EQ(std::string(error.what()), c.message);
        // send only checks the status, and fails the same way.
        server.route("DELETE", "/api/cards/k_1", c.reply);
        EXPECT_EQ(thrown<APIError>([&] { client.deleteCard("k_1"); }).message(), c.message);
    }
}

TEST_F(VeskAPITest, SuccessBodiesAreReadOnlyWhereARecordIsExpected) {
    const VeskAPI client = api();
    server.route("*", "/api/cards/k_1", Reply::noContent());
    EXPECT_NO_THROW(client.deleteCard("k_1"));
    EXPECT_THROW(client.fetchCard("k_1"), DecodingError);

    // send ignores whatever a success carries.
    server.route("DELETE", "/api/cards/k_1", Reply::text("not json"));
    EXPECT_NO_THROW(client.deleteCard("k_1"));

    // A reply of the wrong shape is the reader's error, never an APIError.
    server.route("GET", "/api/profile", Reply::json(R"({"support":"en"})"));
    EXPECT_THROW(client.fetchProfile(), DecodingError);
    server.route("GET", "/api/profile", Reply::text("<html></html>", 200, "text/html"));
    EXPECT_THROW(client.fetchProfile(), DecodingError);
}

TEST_F(VeskAPITest, TransferFailuresStayTransferErrors) {
    server.route("GET", "/api/profile", Reply::dropped());
    const VeskAPI client = api();
    EXPECT_THROW(client.fetchProfile(), HttpError);

    const VeskAPI nowhere("http://127.0.0.1:1/api/", tokens.function(), "/a", "/i");
    EXPECT_THROW(nowhere.fetchProfile(), HttpError);
}

// What the learner reads of a failed call: a service error's detail alone, else its error; a failed transfer
// as the platform's own line.
TEST_F(VeskAPITest, WhatTheLearnerReadsOfAFailure) {
    server.route("GET", "/api/profile",
                 Reply::json(R"({"error":"the service refused","detail":"because of D"})", 409));
    server.route("GET", "/api/cards", Reply::json(R"({"error":"not_found"})", 404));
    server.route("GET", "/api/files/picftp.png", Reply::redirect("ftp://127.0.0.1/picftp.png"));
    const VeskAPI client = api();
    const VeskAPI nowhere("http://127.0.0.1:1/api/", tokens.function(), "/a", "/i");
    const auto failure = [](const std::function<void()>& call) {
        try {
            call();
        } catch (...) {
            return std::current_exception();
        }
        return std::exception_ptr();
    };
    struct Row {
        std::string name;
        std::exception_ptr error;
        std::optional<std::string> learner; // none: the error's own line
    };
    const Row rows[] = {
        {"refused with a detail", failure([&] { client.fetchProfile(); }), "because of D"},
        {"refused without a detail", failure([&] { client.fetchCards(false, false); }), "not_found"},
        {"a picture redirected to another scheme", failure([&] { client.imageFile("files/picftp.png"); }),
         "files/picftp.png"},
        {"no connection", failure([&] { nowhere.fetchProfile(); }), std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(row.error);
        std::string own;
        try {
            std::rethrow_exception(row.error);
        } catch (const std::exception& e) {
            own = e.what();
        }
        EXPECT_FALSE(own.empty());
        EXPECT_EQ(learnerMessage(row.error), row.learner.value_or(own));
    }
}

TEST_F(VeskAPITest, AnUnwritableBodySendsNothingAndAsksNoToken) {
    TurnFinish finish;
    finish.content.parts = {ToolPart{"u1", "say", JSONValue(std::numeric_limits<double>::quiet_NaN()),
                                     JSONValue(), std::nullopt}};
    const VeskAPI client = api();
    EXPECT_THROW(client.finishTurn("t_1", finish), EncodingError);
    EXPECT_EQ(server.requestCount(), 0u);
    EXPECT_EQ(tokens.calls, 0);
}

TEST_F(VeskAPITest, CancellingARequestInFlightEndsItWithCancelled) {
    server.route("GET", "/api/profile", Reply::stalled());
    const VeskAPI client = api();
    std::stop_source stop;
    auto call = std::async(std::launch::async, [&] { return client.fetchProfile(stop.get_token()); });
    ASSERT_TRUE(server.waitForRequests(1));
    stop.request_stop();
    // Far below the 60 s idle timeout: the stop itself ended the call.
    ASSERT_EQ(call.wait_for(10s), std::future_status::ready);
    EXPECT_THROW(call.get(), Cancelled);
}

TEST_F(VeskAPITest, ManyRequestsRunAtOnce) {
    Reply slow = Reply::stream({encodeJSON(Profile{})}, "application/json", 50ms);
    server.route("GET", "/api/profile", slow);
    const VeskAPI client = api();
    std::vector<std::future<Profile>> calls;
    for (int i = 0; i < 6; ++i)
        calls.push_back(std::async(std::launch::async, [&] { return client.fetchProfile(); }));
    for (auto& call : calls)
        EXPECT_EQ(call.get(), Profile{});
    EXPECT_EQ(server.requestCount(), 6u);
}

// Resident bytes now, and the peak since the last reset (Linux: writing 5 to clear_refs resets it).
std::size_t statusKiB(std::string_view field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with(field))
            return std::stoul(line.substr(field.size()));
    return 0;
}

TEST_F(VeskAPITest, RepliesOverTheirLimitAreRefusedAndLeaveMemoryBounded) {
    const std::string block(64 * 1024, ' ');
    constexpr std::uint64_t perMiB = 16;
    struct Case {
        std::string name;
        std::string path;
        Reply reply;
        std::function<void(const VeskAPI&)> call;
    };
    const std::vector<Case> cases = {
        {"a profile of 10 MiB", "/api/profile", Reply::flood(block, 10 * perMiB, false),
         [](const VeskAPI& c) { c.fetchProfile(); }},
        {"a material of 10 MiB, chunked", "/api/materials/m_1", Reply::flood(block, 10 * perMiB, true),
         [](const VeskAPI& c) { c.fetchMaterial("m_1"); }},
        {"a bag of 1 GiB", "/api/cards", Reply::flood(block, 1024 * perMiB, false),
         [](const VeskAPI& c) { c.fetchCards(false, false); }},
        {"a history of 1 GiB, chunked", "/api/chats/c_1/messages", Reply::flood(block, 1024 * perMiB, true),
         [](const VeskAPI& c) { c.fetchHistory("c_1"); }},
        {"a library that never ends", "/api/materials", Reply::flood(block, std::nullopt, false),
         [](const VeskAPI& c) { c.fetchLibrary(); }},
        {"a turn that never ends, chunked", "/api/chats/c_1/turns", Reply::flood(block, std::nullopt, true),
         [](const VeskAPI& c) { c.startTurn("c_1", TurnStart{}); }},
        {"an error reply of 1 GiB", "/api/settings",
         [&] {
             Reply r = Reply::flood(block, 1024 * perMiB, true);
             r.status = 500;
             return r;
         }(),
         [](const VeskAPI& c) { c.fetchSettings(); }},
    };
    const VeskAPI client = api();
    for (const auto& c : cases) {
        server.route("*", c.path, c.reply);
        std::ofstream("/proc/self/clear_refs") << "5";
        const std::size_t before = statusKiB("VmRSS:");
        try {
            c.call(client);
            ADD_FAILURE() << c.name << " was taken";
        } catch (const HttpError& e) {
            EXPECT_EQ(e.kind(), HttpError::Kind::tooLarge) << c.name;
            EXPECT_STREQ(e.what(), "The service sent a reply too large to read.") << c.name;
        }
        // Nothing near the reply's size was ever held: at most the largest limit, 32 MiB, twice over
        // while the body grows, and the sanitizers' quarantine.
        const std::size_t peak = statusKiB("VmHWM:");
        EXPECT_LT(peak - std::min(peak, before), 256u * 1024) << c.name << ": peak " << peak << " KiB";
    }
}

TEST(VeskAPIConstruction, RefusesAnAddressThatIsNotHttp) {
    for (const std::string base : {"ftp://example.org/api/", "not an address", "/api/", "http://h/api/?x=1"})
        EXPECT_THROW(VeskAPI(
                         base, [] { return std::optional<std::string>(); }, "/a", "/i"),
                     std::invalid_argument)
            << base;
}

TEST(PKCE, MatchesTheRFC7636Example) {
    const unsigned char octets[32] = {116, 24,  223, 180, 151, 153, 224, 37,  79,  250, 96,
                                      125, 216, 173, 187, 186, 22,  212, 37,  77,  105, 214,
                                      191, 240, 91,  88,  5,   88,  83,  132, 141, 121};
    const PKCE pair = makePKCE(std::string_view(reinterpret_cast<const char*>(octets), sizeof octets));
    EXPECT_EQ(pair.verifier, "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
    EXPECT_EQ(pair.challenge, "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(PKCE, FreshPairsAreURLSafeAndDiffer) {
    const PKCE a = makePKCE();
    const PKCE b = makePKCE();
    for (const auto& text : {a.verifier, a.challenge, b.verifier, b.challenge}) {
        EXPECT_EQ(text.size(), 43u);
        EXPECT_EQ(text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
                  std::string::npos)
            << text;
    }
    EXPECT_NE(a.verifier, b.verifier);
    EXPECT_NE(a.challenge, b.challenge);
    EXPECT_EQ(makePKCE(std::string_view()).verifier, "");
}

TEST(ImageID, Table) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"i_0123456789ABCDEFGHIJKLMNOP", true},   {"i_ZZZZZZZZZZZZZZZZZZZZZZZZZZ", true},
        {"i_0123456789ABCDEFGHIJKLMNOp", false},  // a small letter
        {"i_0123456789ABCDEFGHIJKLMNO", false},   // 27 characters
        {"i_0123456789ABCDEFGHIJKLMNOPQ", false}, // 29 characters
        {"I_0123456789ABCDEFGHIJKLMNOP", false},  // capital I
        {"m_0123456789ABCDEFGHIJKLMNOP", false},  {"i_0123456789ABCDEFGHIJKLMN-P", false},
        {"i_0123456789ABCDEFGHIJKLMNÖ", false}, // 28 bytes, not ASCII
        {"https://example.org/i_01.png", false},  {"", false},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(isImageID(text), expected) << text;
}
