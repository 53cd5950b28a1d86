// Speech with scripted audio and speech: the player's tickets, ticks, highlight rule, bounds and
// remembered positions; waveform envelopes; the read-aloud model; the timed word layout; the panel.

#include "AppFixture.h"
#include "SpeechFakes.h"
#include "SpeechServiceTest.h"

#include "Clock.h"
#include "Theme.h"
#include "components/ListenView.h"
#include "state/Listening.h"
#include "state/Player.h"
#include "state/TimedWords.h"

#include <QAbstractButton>
#include <QApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolTip>

#include <cmath>
#include <fstream>
#include <list>
#include <set>

using namespace vesk;
using test::FakeAudio;
using test::FakeAudios;
using test::FakeSpeech;

Q_DECLARE_METATYPE(std::vector<SpokenWord>)
Q_DECLARE_METATYPE(std::optional<Player::WordRange>)
Q_DECLARE_METATYPE(std::optional<Player::Span>)
Q_DECLARE_METATYPE(std::vector<QSizeF>)
Q_DECLARE_METATYPE(std::vector<double>)
Q_DECLARE_METATYPE(std::vector<QPointF>)
Q_DECLARE_METATYPE(std::vector<ListenView::Word>)

namespace {

constexpr long sampleRate = 22050;

// What a play handed back: nothing yet, its playing time, or its failure's text.
struct Outcome {
    std::optional<double> seconds;
    std::optional<QString> failure;
    bool done() const { return seconds || failure; }
};

void send(QWidget* widget, QEvent::Type type, QPointF at, Qt::KeyboardModifiers modifiers = {}) {
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, at, widget->mapToGlobal(at), Qt::LeftButton, buttons, modifiers);
    QApplication::sendEvent(widget, &event);
}

// Press at `from`, move through `to` in two steps, release there.
void dragAcross(QWidget* widget, double from, double to, Qt::KeyboardModifiers modifiers = {},
                double y = 10) {
    send(widget, QEvent::MouseButtonPress, {from, y}, modifiers);
    send(widget, QEvent::MouseMove, {(from + to) / 2, y}, modifiers);
    send(widget, QEvent::MouseMove, {to, y}, modifiers);
    send(widget, QEvent::MouseButtonRelease, {to, y}, modifiers);
}

std::optional<Player::Span> span(double lower, double upper) {
    return Player::Span{lower, upper};
}

} // namespace

class SpeechTest final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void playReturnsTimeOverRate_data();
    void playReturnsTimeOverRate();
    void newerPlayWins();
    void stopWhileLoading();
    void highlightRule_data();
    void highlightRule();
    void notificationsFollowChanges();
    void endsRepeatsAndRemembers();
    void positionAndSeek();
    void badSpeechNeverCrashes();
    void peaks();
    void peaksKeepTheRecentSixtyFour();

    void listeningResumesAndReplays();
    void listeningStartPoint_data();
    void listeningStartPoint();
    void listeningSecondPressWhileLoading();
    void listeningSpans();
    void listeningSlow();
    void listeningFailures();
    void listeningStopAndSeekEdges();

    void timedWordsArrange_data();
    void timedWordsArrange();
    void timedWordsFit();

    void timeLabels_data();
    void timeLabels();
    void wordSpans_data();
    void wordSpans();
    void panelWords();
    void panelWaveformMouse_data();
    void panelWaveformMouse();
    void panelWordMouse();
    void panelControlsAndScreenshots();

private:
    // A track of `seconds` of silence for `text`, with these words.
    std::filesystem::path script(const QString& text, double seconds, std::vector<SpokenWord> words = {});
    Outcome& play(const QString& text, const QString& owner, float rate = 1, qsizetype base = 0);
    // Plays and waits until the audio has started.
    FakeAudio::State& started(const QString& text, const QString& owner, float rate = 1);
    std::unique_ptr<Listening> listening(const QString& text, const QString& owner = QStringLiteral("sel"));
    // The player's envelope of the file, once it has arrived.
    std::vector<float> loadPeaks(const std::filesystem::path& path);
    std::filesystem::path file(const QString& name) const {
        return QDir(folder_->path()).filePath(name).toStdString();
    }

    TestClock clock_;
    std::unique_ptr<QTemporaryDir> folder_;
    FakeAudios audios_;
    std::shared_ptr<FakeSpeech> speech_;
    std::unique_ptr<Player> player_;
    std::list<Outcome> outcomes_;
    QStringList notices_;
};

void SpeechTest::init() {
    folder_ = std::make_unique<QTemporaryDir>();
    audios_ = {};
    speech_ = std::make_shared<FakeSpeech>();
    player_ = std::make_unique<Player>(speech_, audios_.factory(), clock_);
    outcomes_.clear();
    notices_.clear();
}

void SpeechTest::cleanup() {
    player_.reset();
    // Deliveries still queued for the old player go nowhere.
    QCoreApplication::processEvents();
}

std::filesystem::path SpeechTest::script(const QString& text, double seconds, std::vector<SpokenWord> words) {
    const auto path = test::writeWav(file(QString::number(qHash(text)) + QStringLiteral(".wav")),
                                     std::lround(seconds * sampleRate));
    speech_->script(text, {std::move(words), path, std::nullopt});
    return path;
}

Outcome& SpeechTest::play(const QString& text, const QString& owner, float rate, qsizetype base) {
    auto& outcome = outcomes_.emplace_back();
    player_->play(
        text, owner, base, rate, [&outcome](double seconds) { outcome.seconds = seconds; },
        [&outcome](std::exception_ptr error) {
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& e) {
                outcome.failure = QString::fromUtf8(e.what());
            }
        });
    return outcome;
}

FakeAudio::State& SpeechTest::started(const QString& text, const QString& owner, float rate) {
    auto& outcome = play(text, owner, rate);
    if (!QTest::qWaitFor([&] { return outcome.done(); }))
        qFatal("the play never ended");
    if (!outcome.seconds || audios_.made.empty())
        qFatal("the play failed: %s", qPrintable(outcome.failure.value_or(QString())));
    return audios_.last();
}

std::unique_ptr<Listening> SpeechTest::listening(const QString& text, const QString& owner) {
    return std::make_unique<Listening>(
        owner, 3, *player_, [this](const QString& line) { notices_ << line; },
        [player = player_.get(), text](auto loaded, auto failed) {
            player->loadTrack(text, loaded, failed);
        });
}

std::vector<float> SpeechTest::loadPeaks(const std::filesystem::path& path) {
    std::optional<std::vector<float>> result;
    player_->loadPeaks({{}, path, 0}, [&](std::vector<float> peaks) { result = std::move(peaks); });
    if (!QTest::qWaitFor([&] { return result.has_value(); }))
        qFatal("no peaks");
    return *result;
}

// ---- player ---------------------------------------------------------------------------------------------

void SpeechTest::playReturnsTimeOverRate_data() {
    QTest::addColumn<double>("seconds");
    QTest::addColumn<float>("rate");
    QTest::addColumn<double>("expected");
    QTest::newRow("normal") << 3.0 << 1.0F << 3.0;
    QTest::newRow("slow: 3 s at 0.75 takes 4") << 3.0 << 0.75F << 4.0;
    QTest::newRow("fast") << 1.5 << 2.0F << 0.75;
}

void SpeechTest::playReturnsTimeOverRate() {
    QFETCH(double, seconds);
    QFETCH(float, rate);
    QFETCH(double, expected);
    script(QStringLiteral("Hallo Welt"), seconds);
    QSignalSpy nows(player_.get(), &Player::nowChanged);
    auto& outcome = play(QStringLiteral("Hallo Welt"), QStringLiteral("m1:0:main"), rate, 4);
    // Speaking from the moment the play begins, before any audio.
    QCOMPARE(player_->now(), (Player::Now{QStringLiteral("m1:0:main"), 4, std::nullopt}));
    QCOMPARE(nows.count(), 1);
    QVERIFY(!player_->hasAudio());
    QTRY_VERIFY(outcome.done());
    QCOMPARE(*outcome.seconds, expected);
    const auto& audio = audios_.last();
    QVERIFY(audio.playing);
    QCOMPARE(audio.rate, double(rate));
    QCOMPARE(audio.time, 0.0);
    QVERIFY(player_->ticking());
    QCOMPARE(player_->duration(), seconds);
    QCOMPARE(speech_->texts(), std::vector<std::string>{"Hallo Welt"});
}

void SpeechTest::newerPlayWins() {
    script(QStringLiteral("eins"), 1);
    script(QStringLiteral("zwei"), 2);
    script(QStringLiteral("drei"), 3);
    // Two plays in quick succession: only the second sounds, and the first hands back 0.
    auto& first = play(QStringLiteral("eins"), QStringLiteral("a"));
    auto& second = play(QStringLiteral("zwei"), QStringLiteral("b"));
    QCOMPARE(player_->now()->owner, QStringLiteral("b"));
    QTRY_VERIFY(first.done() && second.done());
    QCOMPARE(*first.seconds, 0.0);
    QCOMPARE(*second.seconds, 2.0);
    QCOMPARE(audios_.made.size(), std::size_t(1));
    QCOMPARE(audios_.last().file.filename(), script(QStringLiteral("zwei"), 2).filename());
    QVERIFY(!player_->stopped());

    // A play over a playing one stops it and remembers where it stood.
    auto& playing = audios_.last();
    playing.time = 1.25;
    auto& third = play(QStringLiteral("drei"), QStringLiteral("c"));
    QVERIFY(playing.gone);
    QCOMPARE(player_->stopped(), (Player::Stopped{QStringLiteral("b"), 1.25}));
    QTRY_VERIFY(third.done());
    QCOMPARE(*third.seconds, 3.0);
    // A play for another owner leaves the remembered position alone.
    QCOMPARE(player_->position(QStringLiteral("b")), 1.25);
}

void SpeechTest::stopWhileLoading() {
    script(QStringLiteral("eins"), 1);
    player_->seek(QStringLiteral("x"), 0.5);
    QSignalSpy stops(player_.get(), &Player::stoppedChanged);
    auto& outcome = play(QStringLiteral("eins"), QStringLiteral("a"));
    player_->stop();
    QVERIFY(!player_->now());
    QTRY_VERIFY(outcome.done());
    QCOMPARE(*outcome.seconds, 0.0);
    QVERIFY(audios_.made.empty());
    QVERIFY(!player_->ticking());
    QCOMPARE(stops.count(), 0);
    QCOMPARE(player_->stopped(), (Player::Stopped{QStringLiteral("x"), 0.5}));
}

void SpeechTest::highlightRule_data() {
    QTest::addColumn<std::vector<SpokenWord>>("words");
    QTest::addColumn<double>("time");
    QTest::addColumn<std::optional<Player::WordRange>>("word");
    const std::vector<SpokenWord> two{{0, 5, 0.0, 0.5}, {6, 10, 0.5, 1.0}};
    using R = Player::WordRange;
    QTest::newRow("inside the first") << two << 0.2 << std::optional(R{0, 5});
    QTest::newRow("t1 equal to the time: the next word") << two << 0.5 << std::optional(R{6, 4});
    QTest::newRow("t1 of the last word") << two << 1.0 << std::optional<R>();
    QTest::newRow("overlap: the earlier in the list")
        << std::vector<SpokenWord>{{0, 3, 0.0, 1.0}, {4, 9, 0.5, 1.5}} << 0.7 << std::optional(R{0, 3});
    QTest::newRow("gap between words")
        << std::vector<SpokenWord>{{0, 3, 0.0, 0.4}, {4, 9, 0.6, 1.0}} << 0.5 << std::optional<R>();
    QTest::newRow("before the first word")
        << std::vector<SpokenWord>{{0, 3, 0.3, 0.6}} << 0.1 << std::optional<R>();
    QTest::newRow("emoji before the word: UTF-16 offsets pass through")
        << std::vector<SpokenWord>{{3, 7, 0.0, 1.0}} << 0.1 << std::optional(R{3, 4});
}

void SpeechTest::highlightRule() {
    QFETCH(std::vector<SpokenWord>, words);
    QFETCH(double, time);
    QFETCH(std::optional<Player::WordRange>, word);
    const auto path = test::writeWav(file(QStringLiteral("w.wav")), 2 * sampleRate);
    const auto ticket = player_->beginRequest(QStringLiteral("a"), 0);
    QVERIFY(player_->current(ticket));
    player_->startTrack({words, path, 2.0}, 0, {}, 1);
    audios_.last().time = time;
    player_->tick();
    QCOMPARE(player_->now()->word, word);
    QCOMPARE(player_->time(), time);
}

void SpeechTest::notificationsFollowChanges() {
    std::vector<SpokenWord> words;
    for (int i = 0; i < 4; ++i)
        words.push_back({i * 5, i * 5 + 4, i * 0.25, i == 3 ? 1.2 : (i + 1) * 0.25});
    script(QStringLiteral("eins zwei drei vier"), 1.2, words);
    auto& audio = started(QStringLiteral("eins zwei drei vier"), QStringLiteral("a"));
    QSignalSpy nows(player_.get(), &Player::nowChanged);
    QSignalSpy times(player_.get(), &Player::timeChanged);
    std::vector<qsizetype> spoken;
    connect(player_.get(), &Player::nowChanged, this, [&] {
        if (player_->now() && player_->now()->word)
            spoken.push_back(player_->now()->word->location);
    });
    // 30 ticks of 1/30 s through the clock's timer: `now` wakes once per word, `time` on every tick.
    for (int i = 1; i <= 30; ++i) {
        audio.time = i / 30.0;
        clock_.advance(Player::tickPeriod);
    }
    QCOMPARE(spoken, (std::vector<qsizetype>{0, 5, 10, 15}));
    QCOMPARE(nows.count(), 4);
    QCOMPARE(times.count(), 30);
    // An equal time is stored silently.
    player_->tick();
    QCOMPARE(times.count(), 30);

    // `stopped` notifies on every write, equal or not.
    QSignalSpy stops(player_.get(), &Player::stoppedChanged);
    player_->seek(QStringLiteral("other"), 1);
    player_->seek(QStringLiteral("other"), 1);
    QCOMPARE(stops.count(), 2);
}

void SpeechTest::endsRepeatsAndRemembers() {
    script(QStringLiteral("eins"), 3);
    auto& audio = started(QStringLiteral("eins"), QStringLiteral("a"));

    // Repeating with no span: the audio ended by itself, the whole track starts again, no new request.
    player_->setBounds({std::nullopt, true});
    audio.time = 3;
    audio.playing = false;
    player_->tick();
    QCOMPARE(audio.time, 0.0);
    QVERIFY(audio.playing);
    QCOMPARE(audio.plays, 2);
    QCOMPARE(player_->time(), 0.0);
    QVERIFY(player_->ticking());
    QCOMPARE(speech_->requests(), 1);

    // Repeating a span: its end starts it again at its start.
    player_->setBounds({span(1, 2), true});
    audio.time = 2;
    player_->tick();
    QCOMPARE(audio.time, 1.0);
    QVERIFY(player_->now());

    // The span's end without repeat stops and remembers the span's start.
    player_->setBounds({span(1, 2), false});
    audio.time = 2.01;
    player_->tick();
    QVERIFY(!player_->now());
    QVERIFY(audio.gone);
    QVERIFY(!player_->ticking());
    QCOMPARE(player_->stopped(), (Player::Stopped{QStringLiteral("a"), 1.0}));
    QCOMPARE(player_->position(QStringLiteral("a")), 1.0);

    // The end of the track without a span remembers 0.
    auto& again = started(QStringLiteral("eins"), QStringLiteral("a"));
    again.time = 2.9;
    again.playing = false;
    player_->tick();
    QCOMPARE(player_->stopped(), (Player::Stopped{QStringLiteral("a"), 0.0}));
    // A tick without audio does nothing.
    player_->tick();
    QVERIFY(!player_->now());
}

void SpeechTest::positionAndSeek() {
    script(QStringLiteral("eins zwei"), 2, {{0, 4, 0, 1}, {5, 9, 1, 2}});
    player_->seek(QStringLiteral("a"), 1.5);
    QCOMPARE(player_->position(QStringLiteral("a")), 1.5);
    QCOMPARE(player_->position(QStringLiteral("b")), 0.0);
    // Loading (no audio yet): the remembered time.
    auto& outcome = play(QStringLiteral("eins zwei"), QStringLiteral("a"));
    QCOMPARE(player_->position(QStringLiteral("a")), 1.5);
    QTRY_VERIFY(outcome.done());
    auto& audio = audios_.last();
    // A silent owner's seek replaces the remembered position of another owner.
    player_->seek(QStringLiteral("b"), 0.25);
    QCOMPARE(player_->stopped(), (Player::Stopped{QStringLiteral("b"), 0.25}));
    QCOMPARE(audio.time, 0.0);
    // The speaking owner's seek moves the audio, the time and the word at once.
    player_->seek(QStringLiteral("a"), 1.2);
    QCOMPARE(audio.time, 1.2);
    QCOMPARE(player_->time(), 1.2);
    QCOMPARE(player_->position(QStringLiteral("a")), 1.2);
    QCOMPARE(player_->now()->word, std::optional(Player::WordRange{5, 4}));
    // Stopping remembers the audio's time.
    audio.time = 1.4;
    player_->stop();
    QCOMPARE(player_->stopped(), (Player::Stopped{QStringLiteral("a"), 1.4}));
    QVERIFY(!player_->ticking());
}

void SpeechTest::badSpeechNeverCrashes() {
    // Words out of order, beyond the text, empty or negative: only words inside the text light up.
    const QString text = QStringLiteral("Hallo 😀 du");
    script(text, 2,
           {{9, 11, 1.0, 1.5}, {0, 5, 0.0, 0.5}, {6, 40, 0.5, 1.0}, {-2, 3, 1.5, 1.8}, {4, 4, 1.8, 2.0}});
    auto& audio = started(text, QStringLiteral("a"));
    std::set<std::pair<qsizetype, qsizetype>> lit;
    for (double t = 0; t < 2; t += 0.05) {
        audio.time = t;
        player_->tick();
        if (player_->now() && player_->now()->word)
            lit.insert({player_->now()->word->location, player_->now()->word->length});
    }
    QCOMPARE(lit, (std::set<std::pair<qsizetype, qsizetype>>{{0, 5}, {9, 2}}));
    // A loaded track, as the read-aloud model keeps it, holds the words inside the text in their order.
    std::optional<Player::Track> track;
    player_->loadTrack(text, [&](Player::Track loaded) { track = std::move(loaded); }, {});
    QTRY_VERIFY(track);
    QCOMPARE(track->words, (std::vector<SpokenWord>{{9, 11, 1.0, 1.5}, {0, 5, 0.0, 0.5}}));

    // A 503 goes to the caller, and the player is idle.
    speech_->script(QStringLiteral("busy"), {{}, {}, APIError(503, "unavailable", "Speech is busy")});
    auto& busy = play(QStringLiteral("busy"), QStringLiteral("a"));
    QTRY_VERIFY(busy.done());
    QVERIFY(busy.failure);
    QVERIFY(!player_->now());

    // An audio file that does not open fails the load, not the program.
    const auto garbage = file(QStringLiteral("garbage.wav"));
    std::ofstream(garbage) << "not audio";
    speech_->script(QStringLiteral("garbage"), {{}, garbage, std::nullopt});
    auto& broken = play(QStringLiteral("garbage"), QStringLiteral("a"));
    QTRY_VERIFY(broken.done());
    QVERIFY2(broken.failure && broken.failure->contains(QLatin1String("garbage.wav")),
             qPrintable(broken.failure.value_or(QString())));
    QVERIFY(!player_->now());

    // Audio that cannot be made: the newest play ends with its failure.
    const auto unplayable = script(QStringLiteral("stumm"), 1);
    audios_.broken.insert(unplayable);
    auto& mute = play(QStringLiteral("stumm"), QStringLiteral("a"));
    QTRY_VERIFY(mute.done());
    QVERIFY(mute.failure);
    QVERIFY(!player_->now());
}

void SpeechTest::peaks() {

    // Under 240 frames: one frame per bucket, the rest stay 0; the loudest is 1.
    auto peaks = loadPeaks(test::writeWav(file(QStringLiteral("short.wav")), 100, 1, [](long f, int) {
        return f == 10 ? 0.5F : f == 20 ? -0.25F : 0.0F;
    }));
    QCOMPARE(peaks.size(), std::size_t(240));
    QCOMPARE(peaks[10], 1.0F);
    QVERIFY(std::abs(peaks[20] - 0.5F) < 0.01F);
    QVERIFY(std::all_of(peaks.begin() + 100, peaks.end(), [](float v) { return v == 0; }));

    // Stereo: the loudest of both channels; 2400 frames give 10 frames a bucket.
    peaks = loadPeaks(test::writeWav(file(QStringLiteral("stereo.wav")), 2400, 2, [](long f, int c) {
        return f < 1200 ? (c == 0 ? 0.25F : 0.0F) : (c == 1 ? -0.5F : 0.1F);
    }));
    QVERIFY(std::abs(peaks[0] - 0.5F) < 0.01F);
    QCOMPARE(peaks[239], 1.0F);

    // Silence: 240 zeros, kept; the second load comes from memory even with the file gone.
    const auto silent = test::writeWav(file(QStringLiteral("silent.wav")), 5000);
    QCOMPARE(loadPeaks(silent), std::vector<float>(240, 0.0F));
    std::filesystem::remove(silent);
    QCOMPARE(loadPeaks(silent), std::vector<float>(240, 0.0F));

    // A file that cannot be read: empty, not kept, tried again next time.
    const auto later = file(QStringLiteral("later.wav"));
    std::ofstream(later) << "not yet";
    QVERIFY(loadPeaks(later).empty());
    test::writeWav(later, 480, 1, [](long, int) { return 0.5F; });
    QCOMPARE(loadPeaks(later), std::vector<float>(240, 1.0F));
    QVERIFY(Player::computePeaks(test::writeWav(file(QStringLiteral("empty.wav")), 0)).empty());
    QVERIFY_THROWS_EXCEPTION(std::exception, Player::computePeaks(file(QStringLiteral("missing.wav"))));
}

void SpeechTest::peaksKeepTheRecentSixtyFour() {
    const auto name = [this](int i) { return file(QStringLiteral("p%1.wav").arg(i)); };
    const int kept = static_cast<int>(Player::peaksKept);
    for (int i = 0; i <= kept; ++i)
        test::writeWav(name(i), 240, 1, [](long, int) { return 0.5F; });
    for (int i = 0; i < kept; ++i)
        QVERIFY(!loadPeaks(name(i)).empty());
    // File 0 was used again, so the 65th file pushes out file 1, the least recently used.
    QVERIFY(!loadPeaks(name(0)).empty());
    QVERIFY(!loadPeaks(name(kept)).empty());
    for (int i = 0; i <= kept; ++i)
        std::filesystem::remove(name(i));
    QVERIFY(!loadPeaks(name(0)).empty());
    QVERIFY(loadPeaks(name(1)).empty());
    QVERIFY(!loadPeaks(name(2)).empty());
    QVERIFY(!loadPeaks(name(kept)).empty());
}

// ---- read-aloud model -------------------------------------------------------------------------------------

void SpeechTest::listeningResumesAndReplays() {
    script(QStringLiteral("Guten Morgen"), 3, {{0, 5, 0, 1}, {6, 12, 1, 3}});
    auto model = listening(QStringLiteral("Guten Morgen"));
    QSignalSpy tracks(model.get(), &Listening::trackChanged);
    QSignalSpy peaks(model.get(), &Listening::peaksChanged);
    model->toggle();
    QVERIFY(model->shown());
    QVERIFY(model->speaks());
    QCOMPARE(player_->now(), (Player::Now{QStringLiteral("sel"), 3, std::nullopt}));
    QTRY_VERIFY(player_->hasAudio());
    QCOMPARE(audios_.last().time, 0.0);
    QTRY_COMPARE(peaks.count(), 1);
    QCOMPARE(model->peaks(), std::vector<float>(240, 0.0F));

    // Stop and play again: it resumes where it stopped, with the track it has.
    audios_.last().time = 1.5;
    model->toggle();
    QVERIFY(!model->speaks());
    QCOMPARE(player_->stopped(), (Player::Stopped{QStringLiteral("sel"), 1.5}));
    model->toggle();
    QVERIFY(player_->hasAudio());
    QCOMPARE(audios_.last().time, 1.5);
    QCOMPARE(player_->time(), 1.5);
    QCOMPARE(speech_->requests(), 1);
    QCOMPARE(tracks.count(), 1);
    QCOMPARE(peaks.count(), 1);

    // Repeating without a span loops the whole track.
    model->setRepeats(true);
    audios_.last().time = 3;
    audios_.last().playing = false;
    player_->tick();
    QCOMPARE(audios_.last().time, 0.0);
    QVERIFY(model->speaks());
}

void SpeechTest::listeningStartPoint_data() {
    QTest::addColumn<std::optional<Player::Span>>("marked");
    QTest::addColumn<double>("from");
    QTest::addColumn<double>("start");
    const std::optional<Player::Span> none;
    QTest::newRow("resume in the middle") << none << 1.2 << 1.2;
    QTest::newRow("within 1/30 s of the track's end") << none << 2.98 << 0.0;
    QTest::newRow("just before that") << none << 2.95 << 2.95;
    QTest::newRow("after the track's end") << none << 3.5 << 0.0;
    QTest::newRow("inside the span") << span(1, 2) << 1.5 << 1.5;
    QTest::newRow("within 1/30 s of the span's end") << span(1, 2) << 1.98 << 1.0;
    QTest::newRow("before the span") << span(1, 2) << 0.5 << 1.0;
}

void SpeechTest::listeningStartPoint() {
    QFETCH(std::optional<Player::Span>, marked);
    QFETCH(double, from);
    QFETCH(double, start);
    script(QStringLiteral("Guten Morgen"), 3);
    auto model = listening(QStringLiteral("Guten Morgen"));
    model->setSpan(marked);
    model->play(from);
    QTRY_VERIFY(player_->hasAudio());
    QCOMPARE(audios_.last().time, start);
    QCOMPARE(player_->bounds(), (Player::Bounds{marked, false}));
}

void SpeechTest::listeningSecondPressWhileLoading() {
    script(QStringLiteral("Guten Morgen"), 3);
    auto model = listening(QStringLiteral("Guten Morgen"));
    QSignalSpy stops(player_.get(), &Player::stoppedChanged);
    model->toggle();
    model->toggle();
    QVERIFY(!model->speaks());
    QTRY_VERIFY(model->track());
    QCoreApplication::processEvents();
    QVERIFY(audios_.made.empty());
    QVERIFY(!player_->stopped());
    QCOMPARE(stops.count(), 0);
}

void SpeechTest::listeningSpans() {
    script(QStringLiteral("Guten Morgen"), 3);
    auto model = listening(QStringLiteral("Guten Morgen"));
    // Marked while silent: plays from the span's start, repeating.
    model->repeatSpan(1, 2);
    QVERIFY(model->repeats());
    QTRY_VERIFY(player_->hasAudio());
    auto* audio = &audios_.last();
    QCOMPARE(audio->time, 1.0);
    QCOMPARE(player_->bounds(), (Player::Bounds{span(1, 2), true}));
    // Marked while speaking: jumps to the new start without reloading.
    audio->time = 1.5;
    model->repeatSpan(0.5, 1.0);
    QCOMPARE(audio->time, 0.5);
    QCOMPARE(audios_.made.size(), std::size_t(1));
    QCOMPARE(player_->bounds(), (Player::Bounds{span(0.5, 1.0), true}));
    QCOMPARE(speech_->requests(), 1);
    // A span alone reaches the player only with the next bounds.
    model->setSpan(span(0.2, 0.4));
    QCOMPARE(player_->bounds(), (Player::Bounds{span(0.5, 1.0), true}));
    // Cleared while playing: runs on to the end of the track and stops there.
    model->clearSpan();
    QCOMPARE(player_->bounds(), (Player::Bounds{std::nullopt, false}));
    audio->time = 1.1;
    player_->tick();
    QVERIFY(model->speaks());
    audio->time = 3;
    audio->playing = false;
    player_->tick();
    QVERIFY(!model->speaks());
    QCOMPARE(player_->position(QStringLiteral("sel")), 0.0);
}

void SpeechTest::listeningSlow() {
    script(QStringLiteral("Guten Morgen"), 3);
    auto model = listening(QStringLiteral("Guten Morgen"));
    // Silent: taken at the next play.
    model->setSlow(true);
    model->toggle();
    QTRY_VERIFY(player_->hasAudio());
    QCOMPARE(audios_.last().rate, 0.75);
    // Speaking: at once.
    model->setSlow(false);
    QCOMPARE(audios_.last().rate, 1.0);
    QSignalSpy slows(model.get(), &Listening::slowChanged);
    model->setSlow(false);
    QCOMPARE(slows.count(), 0);
}

void SpeechTest::listeningFailures() {
    speech_->script(QStringLiteral("kaputt"), {{}, {}, APIError(503, "unavailable", "Speech is resting")});
    auto model = listening(QStringLiteral("kaputt"));
    // The current play's failure: one notice with the service's detail, no playback, no track.
    model->toggle();
    QTRY_COMPARE(notices_, QStringList{QStringLiteral("Speech is resting")});
    QVERIFY(!player_->now());
    QVERIFY(!model->track());
    // The next toggle tries again.
    model->toggle();
    QTRY_COMPARE(speech_->requests(), 2);
    QTRY_COMPARE(notices_.size(), 2);

    // A failure after a newer play took over shows nothing and leaves the newer play alone.
    script(QStringLiteral("anders"), 1);
    model->toggle();
    auto& other = play(QStringLiteral("anders"), QStringLiteral("other"));
    QTRY_VERIFY(other.done());
    QTRY_COMPARE(speech_->requests(), 4);
    QCoreApplication::processEvents();
    QCOMPARE(notices_.size(), 2);
    QCOMPARE(player_->now()->owner, QStringLiteral("other"));

    // Audio that cannot be made: a notice too.
    const auto unplayable = script(QStringLiteral("stumm"), 1);
    audios_.broken.insert(unplayable);
    auto mute = listening(QStringLiteral("stumm"), QStringLiteral("mute"));
    mute->toggle();
    QTRY_COMPARE(notices_.size(), 3);
    QVERIFY(!player_->now());
    QVERIFY(mute->track());
}

void SpeechTest::listeningStopAndSeekEdges() {
    script(QStringLiteral("Guten Morgen"), 3);
    // Seek before the track has loaded moves to 0.
    auto model = listening(QStringLiteral("Guten Morgen"));
    model->seek(2);
    QCOMPARE(player_->stopped(), (Player::Stopped{QStringLiteral("sel"), 0.0}));
    // Stop on a text whose panel was never shown leaves the player alone.
    auto& outcome = play(QStringLiteral("Guten Morgen"), QStringLiteral("sel"));
    QTRY_VERIFY(outcome.done());
    model->stop();
    QVERIFY(player_->hasAudio());
    // Its toggle stops what plays under its slot; the next one loads and plays; a seek clamps to the track.
    model->toggle();
    QVERIFY(!player_->now());
    model->toggle();
    QTRY_VERIFY(player_->hasAudio() && model->track());
    model->seek(7);
    QCOMPARE(audios_.last().time, 3.0);
    model->stop();
    QVERIFY(!player_->now());
}

// ---- timed words ------------------------------------------------------------------------------------------

void SpeechTest::timedWordsArrange_data() {
    QTest::addColumn<std::vector<QSizeF>>("sizes");
    QTest::addColumn<std::vector<double>>("starts");
    QTest::addColumn<std::vector<QPointF>>("positions");
    const QSizeF w20(20, 10);
    QTest::newRow("far apart: own time positions")
        << std::vector{w20, w20} << std::vector{0.1, 0.5} << std::vector{QPointF(10, 0), QPointF(50, 0)};
    QTest::newRow("quick succession: pushed, spacing apart")
        << std::vector{w20, w20, w20} << std::vector{0.0, 0.05, 0.1}
        << std::vector{QPointF(0, 0), QPointF(22, 0), QPointF(44, 0)};
    QTest::newRow("no room: next line at its own time, then pushed from there")
        << std::vector{QSizeF(60, 10), QSizeF(50, 12), QSizeF(18, 10)} << std::vector{0.0, 0.3, 0.35}
        << std::vector{QPointF(0, 0), QPointF(30, 12), QPointF(82, 12)};
    QTest::newRow("a third line") << std::vector{QSizeF(60, 10), QSizeF(50, 12), w20}
                                  << std::vector{0.0, 0.3, 0.35}
                                  << std::vector{QPointF(0, 0), QPointF(30, 12), QPointF(35, 26)};
    QTest::newRow("ending exactly at the width stays")
        << std::vector{w20, w20} << std::vector{0.0, 0.8} << std::vector{QPointF(0, 0), QPointF(80, 0)};
    QTest::newRow("start 1: flush right")
        << std::vector{w20} << std::vector{1.0} << std::vector{QPointF(80, 0)};
    QTest::newRow("wider than the width: x 0")
        << std::vector{QSizeF(150, 10)} << std::vector{0.5} << std::vector{QPointF(0, 0)};
    QTest::newRow("missing start counts as 0")
        << std::vector{w20, w20} << std::vector<double>{} << std::vector{QPointF(0, 0), QPointF(22, 0)};
    QTest::newRow("tallest word sets the line")
        << std::vector{QSizeF(40, 10), QSizeF(40, 30), QSizeF(40, 10)} << std::vector{0.0, 0.0, 0.0}
        << std::vector{QPointF(0, 0), QPointF(42, 0), QPointF(0, 32)};
}

void SpeechTest::timedWordsArrange() {
    QFETCH(std::vector<QSizeF>, sizes);
    QFETCH(std::vector<double>, starts);
    QFETCH(std::vector<QPointF>, positions);
    QCOMPARE(TimedWords::arrange(sizes, starts, 100, 2), positions);
}

void SpeechTest::timedWordsFit() {
    const std::vector sizes{QSizeF(60, 10), QSizeF(50, 12), QSizeF(18, 10)};
    QCOMPARE(TimedWords::fit(sizes, {0.0, 0.3, 0.35}, 100.0, 2), QSizeF(100, 24));
    QCOMPARE(TimedWords::fit(sizes, {0.0, 0.3, 0.35}, std::nullopt, 2), QSizeF(132, 12));
    QCOMPARE(TimedWords::fit({}, {}, 100.0, 2), QSizeF(100, 0));
    QCOMPARE(TimedWords::fit({}, {}, std::nullopt, 2), QSizeF(0, 0));
    // The layout places its widgets the same way, inside its rectangle.
    QWidget host;
    auto* layout = new TimedWords(&host);
    std::vector<QWidget*> children;
    for (int width : {60, 50, 18}) {
        auto* child = new QWidget;
        child->setFixedSize(width, 10);
        layout->addWidget(child);
        children.push_back(child);
    }
    layout->setStarts({0.0, 0.3, 0.35});
    QCOMPARE(layout->heightForWidth(100), 22);
    layout->setGeometry(QRect(5, 7, 100, 40));
    QCOMPARE(children[1]->geometry(), QRect(35, 19, 50, 10));
    QCOMPARE(children[2]->pos(), QPoint(87, 19));
}

// ---- panel ------------------------------------------------------------------------------------------------

void SpeechTest::timeLabels_data() {
    QTest::addColumn<double>("seconds");
    QTest::addColumn<QString>("label");
    QTest::newRow("zero") << 0.0 << QStringLiteral("0:00.0");
    QTest::newRow("75.26") << 75.26 << QStringLiteral("1:15.3");
    QTest::newRow("59.96 rounds up a minute") << 59.96 << QStringLiteral("1:00.0");
    QTest::newRow("half a tenth rounds away from zero") << 0.25 << QStringLiteral("0:00.3");
    QTest::newRow("negative is 0") << -3.0 << QStringLiteral("0:00.0");
    QTest::newRow("an hour and more") << 3725.0 << QStringLiteral("62:05.0");
    QTest::newRow("not a number") << std::nan("") << QStringLiteral("0:00.0");
}

void SpeechTest::timeLabels() {
    QFETCH(double, seconds);
    QFETCH(QString, label);
    QCOMPARE(ListenView::timeLabel(seconds), label);
}

void SpeechTest::wordSpans_data() {
    QTest::addColumn<std::vector<ListenView::Word>>("words");
    QTest::addColumn<double>("a");
    QTest::addColumn<double>("b");
    QTest::addColumn<std::optional<Player::Span>>("result");
    const std::vector<ListenView::Word> words{
        {QStringLiteral("a"), 0.5, 1.0}, {QStringLiteral("b"), 1.0, 1.6}, {QStringLiteral("c"), 2.0, 2.5}};
    QTest::newRow("no words") << std::vector<ListenView::Word>{} << 0.0 << 1.0
                              << std::optional<Player::Span>();
    QTest::newRow("inside one word: that word") << words << 1.1 << 1.3 << span(1.0, 1.6);
    QTest::newRow("either direction") << words << 2.2 << 0.7 << span(0.5, 2.5);
    QTest::newRow("before the first word: its t0") << words << 0.1 << 0.9 << span(0.5, 1.0);
    QTest::newRow("past the last word: its t1") << words << 2.3 << 9.0 << span(2.0, 2.5);
    QTest::newRow("in a gap: outward to whole words") << words << 1.7 << 1.8 << span(1.0, 2.5);
    QTest::newRow("a point where two words meet: nothing")
        << words << 1.0 << 1.0 << std::optional<Player::Span>();
}

void SpeechTest::wordSpans() {
    QFETCH(std::vector<ListenView::Word>, words);
    QFETCH(double, a);
    QFETCH(double, b);
    QFETCH(std::optional<Player::Span>, result);
    QCOMPARE(ListenView::wordSpan(words, a, b), result);
}

void SpeechTest::panelWords() {
    const QString text = QStringLiteral("😀 Grüß dich");
    Player::Track track{
        {{3, 7, 0.0, 0.5}, {8, 30, 0.5, 1.0}, {8, 12, 1.0, 1.5}, {5, 5, 1.5, 1.6}, {-1, 2, 0, 1}}, {}, 2};
    const std::vector<ListenView::Word> words{{QStringLiteral("Grüß"), 0.0, 0.5},
                                              {QStringLiteral("dich"), 1.0, 1.5}};
    QCOMPARE(ListenView::wordsOf(track, text), words);
    QVERIFY(ListenView::wordsOf(std::nullopt, text).empty());

    // The current word is the last one begun, through gaps and past the end.
    script(text, 2, track.words);
    auto model = listening(text);
    ListenView view(*model, text);
    QCOMPARE(view.timeText(), QStringLiteral("0:00.0 / 0:00.0"));
    QVERIFY(!view.currentWord());
    model->toggle();
    QTRY_VERIFY(player_->hasAudio());
    QCOMPARE(view.words(), words);
    QCOMPARE(view.currentWord(), std::optional<std::size_t>(0));
    for (auto [time, current] : {std::pair{0.7, 0}, {1.2, 1}, {1.9, 1}}) {
        audios_.last().time = time;
        player_->tick();
        QCOMPARE(view.currentWord(), std::optional<std::size_t>(current));
    }
    QCOMPARE(view.timeText(), QStringLiteral("0:01.9 / 0:02.0"));
}

void SpeechTest::panelWaveformMouse_data() {
    // The waveform is 400 pixels wide over a 4 s track: 100 pixels a second.
    QTest::addColumn<std::optional<Player::Span>>("before");
    QTest::addColumn<double>("from");
    QTest::addColumn<double>("to");
    QTest::addColumn<bool>("shift");
    QTest::addColumn<std::optional<Player::Span>>("after");
    QTest::addColumn<double>("position");
    const std::optional<Player::Span> none;
    QTest::newRow("click moves the playhead") << none << 250.0 << 250.0 << false << none << 2.5;
    QTest::newRow("drag scrubs") << none << 100.0 << 300.0 << false << none << 3.0;
    QTest::newRow("Shift-drag marks a span and plays it")
        << none << 100.0 << 180.0 << true << span(1.0, 1.8) << 1.0;
    QTest::newRow("Shift-drag under 0.08 s keeps the old span")
        << span(2.0, 3.0) << 100.0 << 107.0 << true << span(2.0, 3.0) << 0.0;
    QTest::newRow("near the lower edge moves it, Shift or not")
        << span(1.0, 2.0) << 105.0 << 50.0 << true << span(0.5, 2.0) << 0.5;
    QTest::newRow("near the upper edge moves it")
        << span(1.0, 2.0) << 195.0 << 260.0 << false << span(1.0, 2.6) << 1.0;
    QTest::newRow("both edges near: the lower moves")
        << span(1.0, 1.05) << 103.0 << 150.0 << false << span(1.05, 1.5) << 1.05;
    QTest::newRow("an edge past the other swaps the ends")
        << span(1.0, 2.0) << 200.0 << 50.0 << false << span(0.5, 1.0) << 0.5;
    QTest::newRow("beyond the strip clamps") << none << 100.0 << 900.0 << false << none << 4.0;
}

void SpeechTest::panelWaveformMouse() {
    QFETCH(std::optional<Player::Span>, before);
    QFETCH(double, from);
    QFETCH(double, to);
    QFETCH(bool, shift);
    QFETCH(std::optional<Player::Span>, after);
    QFETCH(double, position);
    const QString text = QStringLiteral("eins zwei drei");
    script(text, 4, {{0, 4, 0, 1}, {5, 9, 1, 2}, {10, 14, 2, 4}});
    auto model = listening(text);
    model->toggle();
    QTRY_VERIFY(player_->hasAudio());
    model->toggle();
    model->setSpan(before);
    ListenView view(*model, text);
    view.waveform()->setFixedWidth(400);
    view.resize(400, 120);
    view.show();
    QCOMPARE(view.waveform()->width(), 400);

    send(view.waveform(), QEvent::MouseButtonPress, {from, 10}, shift ? Qt::ShiftModifier : Qt::NoModifier);
    send(view.waveform(), QEvent::MouseMove, {(from + to) / 2, 10});
    send(view.waveform(), QEvent::MouseMove, {to, 10});
    // While marking, the draft is what the strip and the words show.
    if (after != before)
        QCOMPARE(view.shownSpan(), after);
    send(view.waveform(), QEvent::MouseButtonRelease, {to, 10});
    QVERIFY(!view.draft());
    QCOMPARE(model->span(), after);
    if (after != before)
        QVERIFY(model->repeats());
    QTRY_COMPARE(player_->position(QStringLiteral("sel")), position);
}

void SpeechTest::panelWordMouse() {
    const QString text = QStringLiteral("eins zwei drei vier");
    script(text, 4, {{0, 4, 0, 1}, {5, 9, 1, 2}, {10, 14, 2, 3}, {15, 19, 3, 4}});
    auto model = listening(text);

    // Before load: no words, no playhead; clicks and drags in the waveform do nothing.
    ListenView view(*model, text);
    view.resize(400, 120);
    view.show();
    QVERIFY(view.words().empty());
    dragAcross(view.waveform(), 100, 300, Qt::ShiftModifier);
    send(view.waveform(), QEvent::MouseButtonPress, {50, 10});
    send(view.waveform(), QEvent::MouseButtonRelease, {50, 10});
    QVERIFY(!player_->stopped());
    QVERIFY(!model->span());

    model->toggle();
    QTRY_VERIFY(player_->hasAudio());
    model->toggle();
    QCoreApplication::processEvents();
    const double w = view.wordFlow()->width();
    QVERIFY(w > 0);
    // A click on a word jumps to its start.
    auto* third = view.wordView(2);
    const QPointF inThird = QRectF(third->geometry()).center();
    send(view.wordFlow(), QEvent::MouseButtonPress, inThird);
    send(view.wordFlow(), QEvent::MouseButtonRelease, inThird);
    QCOMPARE(player_->stopped(), (Player::Stopped{QStringLiteral("sel"), 2.0}));
    QVERIFY(!model->span());
    // Under 4 pixels it is still a click.
    send(view.wordFlow(), QEvent::MouseButtonPress, inThird);
    send(view.wordFlow(), QEvent::MouseMove, inThird + QPointF(3, 0));
    send(view.wordFlow(), QEvent::MouseButtonRelease, inThird + QPointF(3, 0));
    QVERIFY(!model->span());
    // A drag across words marks whole words by time, whatever the line, and plays them.
    dragAcross(view.wordFlow(), w * 1.2 / 4, w * 2.5 / 4);
    QCOMPARE(model->span(), span(1.0, 3.0));
    QVERIFY(model->repeats());
    QTRY_VERIFY(player_->hasAudio());
    QCOMPARE(audios_.last().time, 1.0);
    QVERIFY(!view.draft());
    // Within one word: exactly that word.
    dragAcross(view.wordFlow(), w * 3.2 / 4, w * 3.6 / 4);
    QCOMPARE(model->span(), span(3.0, 4.0));
}

void SpeechTest::panelControlsAndScreenshots() {
    const QString text = QStringLiteral("Wir gehen heute 😀 in den Park am See");
    std::vector<SpokenWord> words;
    qsizetype from = 0;
    double t = 0.1;
    for (const auto& word : text.split(QLatin1Char(' '))) {
        if (word != QStringLiteral("😀"))
            words.push_back({from, from + word.size(), t, t + 0.35});
        from += word.size() + 1;
        t += 0.4;
    }
    const auto path = test::writeWav(file(QStringLiteral("voice.wav")), 4 * sampleRate, 1, [](long f, int) {
        const double envelope = std::abs(std::sin(f / double(sampleRate) * 2.4));
        return float(0.8 * envelope * std::sin(f * 0.07));
    });
    speech_->script(text, {words, path, std::nullopt});
    auto model = listening(text);
    ListenView view(*model, text);
    view.resize(460, 140);
    view.show();
    // Before load: the hint, no Clear, nothing on.
    QVERIFY(view.hint()->isVisible());
    QVERIFY(!view.clearButton()->isVisible());
    QCOMPARE(view.repeatButton()->toolTip(), QStringLiteral("Repeat all of it"));
    QCOMPARE(view.speedButton()->text(), QStringLiteral("0.75×"));
    QCOMPARE(view.speedButton()->toolTip(), QStringLiteral("Slower"));
    QVERIFY(view.waveform()->toolTip().contains(QLatin1String("Shift-drag")));
    test::saveArtefact(&view, QStringLiteral("panel-before-load"));

    model->toggle();
    QTRY_VERIFY(player_->hasAudio());
    QTRY_VERIFY(!model->peaks().empty());
    model->repeatSpan(1.3, 2.5);
    audios_.last().time = 1.9;
    player_->tick();
    QVERIFY(view.clearButton()->isVisible());
    QVERIFY(!view.hint()->isVisible());
    QVERIFY(view.repeatButton()->isChecked());
    QCOMPARE(view.repeatButton()->toolTip(), QStringLiteral("Stop repeating"));
    QCOMPARE(view.timeText(), QStringLiteral("0:01.9 / 0:04.0"));
    test::saveArtefact(&view, QStringLiteral("panel-playing-span"));
    // The words take no mouse events themselves; their tooltip still shows when the pointer rests on a word,
    // and only there.
    {
        QWidget* word = view.wordView(1);
        QVERIFY(word);
        QWidget* flow = view.wordFlow();
        const QPoint at = word->geometry().center();
        view.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&view));
        QTest::mouseMove(view.windowHandle(), flow->mapTo(&view, at));
        QTRY_VERIFY(QToolTip::isVisible());
        QCOMPARE(QToolTip::text(), QStringLiteral("Click to jump here · drag across words to repeat them"));
        QToolTip::hideText();
        QTRY_VERIFY(!QToolTip::isVisible());
        const QPoint gap(flow->width() - 1, flow->height() - 1);
        QVERIFY(!flow->childAt(gap));
        QHelpEvent beside(QEvent::ToolTip, gap, flow->mapToGlobal(gap));
        QApplication::sendEvent(flow, &beside);
        QVERIFY(!QToolTip::isVisible());
    }

    // The controls drive the model.
    view.repeatButton()->click();
    QVERIFY(!model->repeats());
    QCOMPARE(view.repeatButton()->toolTip(), QStringLiteral("Repeat the marked part"));
    view.speedButton()->click();
    QVERIFY(model->slow());
    QCOMPARE(audios_.last().rate, 0.75);
    QVERIFY(view.speedButton()->isChecked());
    QCOMPARE(view.speedButton()->toolTip(), QStringLiteral("Normal speed"));
    view.clearButton()->click();
    QVERIFY(!model->span());
    QVERIFY(view.hint()->isVisible());
    test::saveArtefact(&view, QStringLiteral("panel-slow"));
}

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    Theme::apply(application);
    SpeechTest fakes;
    SpeechServiceTest service;
    int status = QTest::qExec(&fakes, argc, argv);
    status |= QTest::qExec(&service, argc, argv);
    return status;
}

#include "SpeechTest.moc"
