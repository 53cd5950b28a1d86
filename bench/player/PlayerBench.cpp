// Speech playback figures:
// - Peaks10Min: the waveform envelope of a 10-minute mono WAV (22050 Hz, 16-bit), as computed off the GUI
//   thread.
// - Tick: one 1/30 s step of the player over a 200-word track with audio whose time moves 1/30 s a step.
// - WordLateness: the real audio backend (no sound device) plays about 60 s of speech from vesk-server;
//   each change of the spoken word is compared with its word's t0 on the audio's own time line (the time
//   the tick read) and on the wall clock (the audio's start taken as the median of wall time minus audio
//   time over all ticks). Reports p50, p95 and the largest, in ms.
//
//   build/bench/player/player [--benchmark_filter=...]

#include "Clock.h"
#include "state/Player.h"
#include "audio/QtAudioBackend.h"

#include "service/VeskAPI.h"
#include "support/LocalService.h"
#include "support/TempDir.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <benchmark/benchmark.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace vesk;

namespace {

std::filesystem::path tenMinuteWav(const std::filesystem::path& folder) {
    const auto file = folder / "ten-minutes.wav";
    SF_INFO info{};
    info.samplerate = 22050;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* handle = sf_open(file.c_str(), SFM_WRITE, &info);
    std::vector<float> block(22050);
    for (int second = 0; second < 600; ++second) {
        for (std::size_t i = 0; i < block.size(); ++i)
            block[i] =
                static_cast<float>(0.5 * std::sin(static_cast<double>(i) * 0.05) * ((second % 7) / 7.0));
        sf_writef_float(handle, block.data(), static_cast<sf_count_t>(block.size()));
    }
    sf_close(handle);
    return file;
}

void Peaks10Min(benchmark::State& state) {
    test::TempDir folder;
    const auto file = tenMinuteWav(folder.path());
    for (auto _ : state)
        benchmark::DoNotOptimize(Player::computePeaks(file));
}
BENCHMARK(Peaks10Min)->Unit(benchmark::kMillisecond);

class SteppingAudio final : public AudioBackend {
public:
    explicit SteppingAudio(double length) : length_(length) {}
    void setRate(double) override {}
    double currentTime() const override {
        time_ = std::fmod(time_ + 1.0 / 30, length_ - 0.1);
        return time_;
    }
    void setCurrentTime(double seconds) override { time_ = seconds; }
    bool playing() const override { return true; }
    void play() override {}
    void stop() override {}

private:
    double length_;
    mutable double time_ = 0;
};

class NoSpeech final : public SpeechService {
public:
    SpeechResponse requestSpeech(const SpeechRequest&, std::stop_token) const override { return {}; }
    std::filesystem::path audioFile(std::string_view, std::stop_token) const override { return {}; }
};

void Tick(benchmark::State& state) {
    TestClock clock;
    const double length = 80;
    Player player(
        std::make_shared<NoSpeech>(),
        [length](const std::filesystem::path&) { return std::make_unique<SteppingAudio>(length); }, clock);
    Player::Track track{{}, "bench.wav", length};
    for (int i = 0; i < 200; ++i)
        track.words.push_back({i * 6, i * 6 + 5, i * 0.4, i * 0.4 + 0.35});
    player.beginRequest(QStringLiteral("bench"), 0);
    player.startTrack(track, 0, {}, 1);
    for (auto _ : state)
        player.tick();
}
BENCHMARK(Tick);

double percentile(std::vector<double> values, double p) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(std::ceil(p * static_cast<double>(values.size()))) - 1;
    return values[std::min(index, values.size() - 1)];
}

QString minuteOfText() {
    const QString sentence = QStringLiteral(
        "The river runs past the old mill, and every morning the baker walks along it with fresh bread "
        "for the people of the village. ");
    QString text;
    while (text.split(QLatin1Char(' '), Qt::SkipEmptyParts).size() < 180)
        text += sentence;
    return text.trimmed();
}

void WordLateness(benchmark::State& state) {
    test::LocalService service(VESK_SERVER_PATH);
    test::TempDir cache;
    auto api = std::make_shared<const VeskAPI>(
        service.apiBase(), [token = service.mintToken("bench")] { return std::optional(token); },
        cache.path() / "audio", cache.path() / "images");
    SystemClock clock;
    Player player(std::make_shared<APISpeech>(api), QtAudioBackend::factory(), clock);
    const QString text = minuteOfText();
    for (auto _ : state) {
        std::optional<Player::Track> track;
        player.loadTrack(
            text, [&](Player::Track t) { track = std::move(t); },
            [](std::exception_ptr e) { std::rethrow_exception(e); });
        while (!track)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);

        QElapsedTimer wall;
        std::vector<std::pair<double, double>> ticks;            // wall s, audio s
        std::vector<std::tuple<double, double, double>> changes; // wall s, audio s, t0
        QObject::connect(&player, &Player::timeChanged,
                         [&] { ticks.emplace_back(wall.nsecsElapsed() / 1e9, player.time()); });
        QObject::connect(&player, &Player::nowChanged, [&] {
            if (!player.now() || !player.now()->word)
                return;
            const auto location = player.now()->word->location;
            for (const auto& word : track->words)
                if (word.start == location) {
                    changes.emplace_back(wall.nsecsElapsed() / 1e9, player.time(), word.t0);
                    break;
                }
        });
        bool ended = false;
        player.play(
            text, QStringLiteral("bench"), 0, 1, [&](double) { wall.start(); },
            [](std::exception_ptr e) { std::rethrow_exception(e); });
        QObject::connect(&player, &Player::nowChanged, [&] { ended = !player.now(); });
        while (!ended)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        QObject::disconnect(&player, nullptr, nullptr, nullptr);

        std::vector<double> origins;
        for (const auto& [w, a] : ticks)
            if (a > 0)
                origins.push_back(w - a);
        const double origin = percentile(origins, 0.5);
        std::vector<double> onAudio, onWall;
        for (const auto& [w, a, t0] : changes) {
            onAudio.push_back((a - t0) * 1000);
            onWall.push_back((w - origin - t0) * 1000);
        }
        state.counters["seconds"] = track->duration;
        state.counters["words"] = static_cast<double>(changes.size());
        state.counters["audio_p50_ms"] = percentile(onAudio, 0.5);
        state.counters["audio_p95_ms"] = percentile(onAudio, 0.95);
        state.counters["audio_max_ms"] = percentile(onAudio, 1);
        state.counters["wall_p50_ms"] = percentile(onWall, 0.5);
        state.counters["wall_p95_ms"] = percentile(onWall, 0.95);
        state.counters["wall_max_ms"] = percentile(onWall, 1);
    }
}
BENCHMARK(WordLateness)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
