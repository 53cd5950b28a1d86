#include "platform/Crypto.h"
#include "platform/Files.h"
#include "service/VeskAPI.h"
#include "support/LocalService.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>
#include <variant>

using namespace vesk;
namespace fs = std::filesystem;

namespace {

class VeskAPIServiceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { service = new test::LocalService(VESK_SERVER_PATH); }
    static void TearDownTestSuite() {
        delete service;
        service = nullptr;
    }

    VeskAPI signedIn(const std::string& name) {
        const std::string token = service->mintToken(name);
        return VeskAPI(
            service->apiBase(), [token] { return std::optional<std::string>(token); }, cache.path() / "audio",
            cache.path() / "images");
    }

    template <class F> static APIError apiError(F&& call) {
        try {
            call();
        } catch (const APIError& e) {
            return e;
        }
        throw std::runtime_error("no APIError");
    }

    static test::LocalService* service;
    test::TempDir cache;
};

test::LocalService* VeskAPIServiceTest::service = nullptr;

} // namespace

TEST_F(VeskAPIServiceTest, SignedOutRequestsAreRefused) {
    const VeskAPI api(
        service->apiBase(), [] { return std::optional<std::string>(); }, cache.path() / "a",
        cache.path() / "i");
    const APIError error = apiError([&] { api.fetchAccount(); });
    EXPECT_EQ(error.status, 401);
    EXPECT_EQ(error.error, "unauthorized");
    EXPECT_EQ(error.detail, "Sign in to Vesk again.");
}

TEST_F(VeskAPIServiceTest, ProfileSettingsAndAccount) {
    const VeskAPI api = signedIn("profile-learner");
    EXPECT_EQ(apiError([&] { api.fetchProfile(); }).status, 404);

    const Profile profile{"en", "nl", {LanguageGoal{"nl", "B1", std::nullopt}}};
    EXPECT_EQ(api.saveProfile(profile), profile);
    EXPECT_EQ(api.fetchProfile(), profile);

    EXPECT_EQ(api.fetchSettings(), Settings{});
    EXPECT_EQ(api.saveSettings(Settings{{" Terminal ", "Terminal", "", "KeePassXC"}}),
              (Settings{{"Terminal", "KeePassXC"}}));
    EXPECT_EQ(api.fetchSettings(), (Settings{{"Terminal", "KeePassXC"}}));

    const AccountUsage usage = api.fetchAccount();
    EXPECT_EQ(usage.materials, 0);
}

TEST_F(VeskAPIServiceTest, MaterialsFromCreationToDeletion) {
    const VeskAPI api = signedIn("reader");
    MaterialNew text;
    text.title = "Het weer";
    text.pages = {"Het regent vandaag. Morgen schijnt de zon. Dan gaan we fietsen."};
    const Material created = api.createMaterial(text);
    EXPECT_EQ(created.title, "Het weer");
    EXPECT_FALSE(created.chat.empty());

    const Library library = api.fetchLibrary();
    EXPECT_TRUE(std::any_of(library.materials.begin(), library.materials.end(),
                            [&](const MaterialSummary& m) { return m.id == created.id; }));
    EXPECT_EQ(api.fetchMaterial(created.id), created);

    const SentencesRead firstTwo = api.readSentences(created.id, 1, 2, false);
    EXPECT_EQ(firstTwo.total, 3);
    ASSERT_EQ(firstTwo.sentences.size(), 2u);
    EXPECT_EQ(firstTwo.sentences[0].n, 1);
    EXPECT_EQ(firstTwo.sentences[1].say, "Morgen schijnt de zon.");
    EXPECT_EQ(api.readSentences(created.id, 1, 10, true).sentences.size(), 3u);

    MaterialPatch patch;
    patch.title = "Weer en wind";
    patch.languages = std::vector<std::string>{"nl"};
    const Material renamed = api.updateMaterial(created.id, patch);
    EXPECT_EQ(renamed.title, "Weer en wind");
    EXPECT_EQ(renamed.languages, std::vector<std::string>{"nl"});

    EXPECT_NO_THROW(api.fetchHistory(created.chat));
    EXPECT_NO_THROW(api.fetchCards(false, false));
    EXPECT_NO_THROW(api.fetchCards(true, true, "zon", created.id, "nl"));

    api.deleteMaterial(created.id);
    EXPECT_EQ(apiError([&] { api.fetchMaterial(created.id); }).status, 404);
    EXPECT_EQ(apiError([&] { api.deleteMaterial(created.id); }).status, 404);

    // Another account does not see the material at all.
    const Material kept = api.createMaterial(text);
    const VeskAPI stranger = signedIn("stranger");
    EXPECT_EQ(apiError([&] { stranger.fetchMaterial(kept.id); }).status, 404);
}

TEST_F(VeskAPIServiceTest, SpeechIsDownloadedOnceWithTheToken) {
    const VeskAPI api = signedIn("listener");
    api.saveProfile(Profile{"en", "nl", {LanguageGoal{"nl", std::nullopt, std::nullopt}}});
    const SpeechResponse speech = api.requestSpeech(SpeechRequest{"Goedemorgen allemaal."});
    ASSERT_TRUE(speech.audioUrl.starts_with(service->url())) << speech.audioUrl;

    const fs::path local = api.audioFile(speech.audioUrl);
    EXPECT_EQ(local, cache.path() / "audio" / (sha256Hex(speech.audioUrl) + ".wav"));
    const std::string wav = readFile(local);
    EXPECT_TRUE(wav.starts_with("RIFF")) << wav.substr(0, 16);
    EXPECT_EQ(api.audioData(speech.audioUrl), wav);

    // The file is the listener's: another account, or no token, cannot fetch it.
    test::TempDir otherCache;
    const std::string token = service->mintToken("someone-else");
    const VeskAPI other(
        service->apiBase(), [token] { return std::optional<std::string>(token); },
        otherCache.path() / "audio", otherCache.path() / "images");
    EXPECT_EQ(apiError([&] { other.audioFile(speech.audioUrl); }).status, 404);
    EXPECT_FALSE(fs::exists(otherCache.path() / "audio"));
}

TEST_F(VeskAPIServiceTest, APictureIsNominatedDrawnAndCached) {
    const VeskAPI api = signedIn("painter");
    ImageNomination nomination;
    nomination.title = "De fiets";
    nomination.concept_ = "fiets";
    nomination.lang = "nl";
    nomination.prompt = "A red bicycle leaning against a canal railing in Amsterdam";
    const NominationResult result = api.nominateImage(nomination);
    ASSERT_TRUE(std::holds_alternative<NominationAccepted>(result));
    const std::string id = std::get<NominationAccepted>(result).image.id;
    EXPECT_TRUE(isImageID(id)) << id;

    // Drawing runs on the service's worker; wait for it without a deadline of our own beyond sanity.
    Image image = api.fetchImage(id);
    for (int i = 0; i < 200 && image.status == Image::Status::drawing; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        image = api.fetchImage(id);
    }
    ASSERT_EQ(image.status, Image::Status::ready);
    ASSERT_TRUE(image.url);
    const std::string png = api.imageFile(*image.url);
    EXPECT_TRUE(png.starts_with("\x89PNG")) << png.substr(0, 8);
    EXPECT_EQ(api.imageFile(*image.url), png);

    const ImageMatches matches = api.findImages("fiets", "nl");
    ASSERT_FALSE(matches.images.empty());
    EXPECT_EQ(matches.images.front().id, id);
}

TEST_F(VeskAPIServiceTest, EndingTheSessionSignsOut) {
    const VeskAPI api = signedIn("leaving");
    EXPECT_NO_THROW(api.fetchAccount());
    api.endSession();
    EXPECT_EQ(apiError([&] { api.fetchAccount(); }).status, 401);
}
