// Speech over HTTP: espeak-ng audio, word spans in UTF-16, and audio files served only to their account.

#include "Scenario.h"

#include <cstring>

namespace vesk::test {
namespace {

struct Word {
    std::int64_t start, end;
    double t0, t1;
};

std::vector<Word> words(const JSONValue& reply) {
    std::vector<Word> out;
    for (const auto& word : *at(reply, "words").arrayValue())
        out.push_back({integer(word, "start"), integer(word, "end"), *at(word, "t0").numberValue(),
                       *at(word, "t1").numberValue()});
    return out;
}

std::uint32_t little(const std::string& bytes, std::size_t at, int size) {
    std::uint32_t value = 0;
    for (int i = size - 1; i >= 0; --i)
        value = value * 256 + static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    return value;
}

// The path of an absolute address on this server.
std::string pathOf(const std::string& url, const LocalService& server) {
    std::string origin = "http://127.0.0.1:" + std::to_string(server.port());
    EXPECT_EQ(url.rfind(origin + "/api/files/audio/", 0), 0u) << url;
    return url.substr(origin.size());
}

void expectTimings(const std::vector<Word>& spoken, double duration) {
    for (std::size_t i = 0; i < spoken.size(); ++i) {
        EXPECT_LT(spoken[i].t0, spoken[i].t1);
        if (i > 0) {
            EXPECT_LT(spoken[i - 1].t0, spoken[i].t0);
            EXPECT_EQ(spoken[i - 1].t1, spoken[i].t0);
            EXPECT_LE(spoken[i - 1].end, spoken[i].start);
        }
    }
    ASSERT_FALSE(spoken.empty());
    EXPECT_LE(spoken.back().t1, duration + 1e-9);
}

TEST(Speech, WordsAndTheirAudio) {
    TempDir dir;
    LocalService server(serverProgram, dir);
    Api ada(server, signIn(server, "Ada")), bo(server, signIn(server, "Bo"));
    ASSERT_EQ(ada.put("profile", R"({"support":"en","voice":"default","languages":[{"lang":"de"}]})").status,
              200);

    auto reply = ada.post("speech", R"({"text":"Grüße aus München"})");
    ASSERT_EQ(reply.status, 200) << reply.body;
    auto spoken = words(reply.json());
    ASSERT_EQ(spoken.size(), 3u) << reply.body;
    EXPECT_EQ(spoken[0].start, 0);
    EXPECT_EQ(spoken[0].end, 5);
    EXPECT_EQ(spoken[1].start, 6);
    EXPECT_EQ(spoken[1].end, 9);
    EXPECT_EQ(spoken[2].start, 10);
    EXPECT_EQ(spoken[2].end, 17);

    std::string url = text(reply.json(), "audio_url");
    std::string path = pathOf(url, server);
    auto audio = ada.send("GET", path, {}, {});
    ASSERT_EQ(audio.status, 200);
    EXPECT_EQ(audio.header("Content-Type"), "audio/wav");
    EXPECT_EQ(audio.header("Cache-Control"), "private, max-age=31536000, immutable");
    const std::string& wav = audio.body;
    ASSERT_GT(wav.size(), 44u);
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    EXPECT_EQ(wav.substr(8, 4), "WAVE");
    EXPECT_EQ(little(wav, 20, 2), 1u);     // PCM
    EXPECT_EQ(little(wav, 22, 2), 1u);     // mono
    EXPECT_EQ(little(wav, 24, 4), 22050u); // Hz
    EXPECT_EQ(little(wav, 34, 2), 16u);    // bits
    double duration = little(wav, 40, 4) / 2.0 / 22050.0;
    expectTimings(spoken, duration);

    EXPECT_EQ(Api(server).send("GET", path, {}, {}).status, 401);
    EXPECT_EQ(bo.send("GET", path, {}, {}).status, 404);
    EXPECT_EQ(ada.send("GET", path.substr(0, path.size() - 5) + "X.wav", {}, {}).status, 404);
    EXPECT_EQ(ada.send("GET", "/api/files/audio/..%2Fv.db", {}, {}).status, 404);

    auto again = ada.post("speech", R"({"text":"Grüße aus München"})");
    EXPECT_EQ(text(again.json(), "audio_url"), url);
    EXPECT_EQ(at(again.json(), "words"), at(reply.json(), "words"));
    // Bo, learning German too, asks for the same words: the same file, now his as well.
    ASSERT_EQ(bo.put("profile", R"({"support":"en","voice":"default","languages":[{"lang":"de"}]})").status,
              200);
    EXPECT_EQ(text(bo.post("speech", R"({"text":"Grüße aus München"})").json(), "audio_url"), url);
    EXPECT_EQ(bo.send("GET", path, {}, {}).status, 200);
}

TEST(Speech, SpansCountUTF16UnitsBeforeTheWord) {
    TempDir dir;
    LocalService server(serverProgram, dir);
    Api ada(server, signIn(server, "Ada"));
    ASSERT_EQ(ada.put("profile", R"({"support":"en","voice":"default","languages":[{"lang":"es"}]})").status,
              200);
    auto reply = ada.post("speech", R"({"text":"¿Qué tal? 😀 Bien"})");
    ASSERT_EQ(reply.status, 200) << reply.body;
    auto spoken = words(reply.json());
    bool que = false, bien = false;
    for (const auto& word : spoken) {
        que = que || (word.start == 1 && word.end == 4);
        bien = bien || (word.start == 13 && word.end == 17);
    }
    EXPECT_TRUE(que) << reply.body;
    EXPECT_TRUE(bien) << reply.body;

    struct Case {
        std::string body;
        int status;
        std::string error;
    };
    const Case cases[] = {
        {R"({"text":"   "})", 422, "empty_text"},
        {R"({"text":"\n\t"})", 422, "empty_text"},
        {R"({"text":")" + std::string(20001, 'a') + R"("})", 422, "too_long"},
        {R"({"text":3})", 400, "bad_request"},
        {R"({})", 400, "bad_request"},
    };
    for (const Case& c : cases) {
        auto refused = ada.post("speech", c.body);
        EXPECT_EQ(refused.status, c.status) << c.body.substr(0, 40);
        EXPECT_EQ(text(refused.json(), "error"), c.error);
    }
}

} // namespace
} // namespace vesk::test
