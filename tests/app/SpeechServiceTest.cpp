// The real audio backend, offscreen and without a sound device, playing speech from vesk-server: the words
// light up at their UTF-16 spans, a rate change keeps the time continuous, and playback ends by itself.

#include "SpeechServiceTest.h"

#include "AppFixture.h"
#include "SpeechFakes.h"
#include "state/AudioModule.h"
#include "state/ChatModel.h"

#include "state/Player.h"
#include "audio/QtAudioBackend.h"

#include "harness/ChatSubject.h"
#include "service/VeskAPI.h"
#include "support/LocalService.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cmath>

using namespace vesk;

namespace {

struct Sample {
    qint64 wallMs;
    double time;
};

} // namespace

SpeechServiceTest::SpeechServiceTest() = default;
SpeechServiceTest::~SpeechServiceTest() = default;

void SpeechServiceTest::initTestCase() {
    service_ = std::make_unique<test::LocalService>(VESK_SERVER_PATH);
    api_ = std::make_shared<const VeskAPI>(
        service_->apiBase(), [token = service_->mintToken("ada")] { return std::optional(token); });
}

void SpeechServiceTest::cleanupTestCase() {
    service_.reset();
}

void SpeechServiceTest::missingFileIsRefused() {
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, QtAudioBackend("/nonexistent/speech.wav"));
}

// The program's audio comes from its module, loaded with the first sound: a file plays through it to its
// end, and its refusals reach the caller.
void SpeechServiceTest::audioFromTheModule() {
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, moduleAudio()("/nonexistent/speech.wav"));
    QTemporaryDir folder;
    const auto file =
        test::writeWav(QDir(folder.path()).filePath(QStringLiteral("tone.wav")).toStdString(), 22050, 1,
                       [](long frame, int) { return 0.3F * std::sin(0.05F * float(frame)); });
    auto audio = moduleAudio()(file);
    audio->play();
    QTRY_VERIFY_WITH_TIMEOUT(audio->currentTime() > 0.2, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!audio->playing(), 10000);
}

void SpeechServiceTest::playsAndHighlightsWords() {
    SystemClock clock;
    QtAudioBackend* audio = nullptr;
    Player player(
        std::make_shared<APISpeech>(api_),
        [&audio](const std::filesystem::path& file) -> std::unique_ptr<AudioBackend> {
            auto made = std::make_unique<QtAudioBackend>(file);
            audio = made.get();
            return made;
        },
        clock);
    const QString text = QStringLiteral("Grüße aus München 😀 und Köln");
    QStringList spoken;
    connect(&player, &Player::nowChanged, this, [&] {
        if (player.now() && player.now()->word) {
            const auto word = *player.now()->word;
            spoken << text.mid(player.now()->base + word.location, word.length);
        }
    });
    std::optional<double> seconds;
    std::optional<QString> failure;
    player.play(
        text, QStringLiteral("next:Hör zu"), 0, 1, [&](double s) { seconds = s; },
        [&](std::exception_ptr error) { failure = QString::fromStdString(learnerMessage(error)); });
    QTRY_VERIFY_WITH_TIMEOUT(seconds || failure, 15000);
    QVERIFY2(seconds, qPrintable(failure.value_or(QString())));
    QVERIFY(*seconds > 1);
    QVERIFY(audio);

    std::vector<Sample> samples;
    QElapsedTimer wall;
    wall.start();
    connect(&player, &Player::timeChanged, this, [&] { samples.push_back({wall.elapsed(), player.time()}); });
    QTRY_VERIFY_WITH_TIMEOUT(player.time() > 0.6, 10000);
    player.setRate(0.75);
    QVERIFY(audio->buffered());
    QCOMPARE(audio->appliedRate(), 0.75);
    QTRY_VERIFY_WITH_TIMEOUT(!player.now(), 20000);

    QCOMPARE(spoken, (QStringList{QStringLiteral("Grüße"), QStringLiteral("aus"), QStringLiteral("München"),
                                  QStringLiteral("und"), QStringLiteral("Köln")}));
    QCOMPARE(player.stopped(), (Player::Stopped{QStringLiteral("next:Hör zu"), 0.0}));

    // The time moves on every tick and never jumps: no step back, none ahead of the audio by much.
    QVERIFY(samples.size() > 20);
    double slowest = 1;
    for (std::size_t i = 1; i < samples.size(); ++i) {
        const double step = samples[i].time - samples[i - 1].time;
        QVERIFY2(step > -0.03 && step < 0.2,
                 qPrintable(QStringLiteral("step %1 s at %2 s").arg(step).arg(samples[i].time)));
        slowest = std::min(slowest, step);
    }
    // After the change the audio runs at 0.75: about 25 ms of audio per 33 ms tick.
    const auto& last = samples.back();
    const auto after =
        std::find_if(samples.begin(), samples.end(), [](const Sample& s) { return s.time > 0.9; });
    QVERIFY(after != samples.end());
    const double rate = (last.time - after->time) / (double(last.wallMs - after->wallMs) / 1000);
    QVERIFY2(rate > 0.6 && rate < 0.9, qPrintable(QString::number(rate)));
}

void SpeechServiceTest::nextItemSpeaksAndStartsNoTurn() {
    QTemporaryDir folder;
    test::setSession(service_->mintToken("ada"));
    SystemClock clock;
    AppModel app(test::configFor(*service_, folder), clock);
    int engines = 0;
    app.setTurnEngineMaker([&engines]() -> TurnEngine {
        ++engines;
        throw AppError("no turns here");
    });
    Material material;
    material.id = "m1";
    material.chat = "c1";
    material.title = "Grüße";
    material.passages = {Passage{"p1", 0, std::nullopt, "😀 Viele Grüße aus München", {}}};
    auto* chat = new ChatModel(ChatSubject(material), app);

    auto& player = app.player();
    const QString anchored = QStringLiteral("aus München");
    QStringList spoken;
    connect(&player, &Player::nowChanged, this, [&] {
        if (player.now() && player.now()->word)
            spoken << anchored.mid(player.now()->word->location, player.now()->word->length);
    });
    const Next::Item item{"Read it aloud", "read", std::nullopt, anchored.toStdString()};
    QVERIFY(chat->canRun(item, "m7"));
    chat->runItem(item, "m7");
    QCOMPARE(player.now(), (Player::Now{QStringLiteral("next:m7"), 0, std::nullopt}));
    QVERIFY(!chat->running());
    QTRY_VERIFY_WITH_TIMEOUT(player.hasAudio() || app.notice(), 15000);
    QVERIFY2(!app.notice(), qPrintable(app.notice().value_or(QString())));
    QTRY_VERIFY_WITH_TIMEOUT(!player.now(), 20000);
    QCOMPARE(spoken, (QStringList{QStringLiteral("aus"), QStringLiteral("München")}));
    QCOMPARE(engines, 0);
    QVERIFY(chat->entries().empty());
    chat->release();
}
