// Run offscreen: QT_QPA_PLATFORM=offscreen build/bench/widgets/widgets_bench
//
// BM_WordDiff: the diff and token map of two 1,000-word sentences that differ in every tenth word (target
// ≤ 10 ms; computed once per props change).
// BM_BuildChunks: the display chunks of a 300-chunk gloss, three words each (target ≤ 2 ms).

#include "widgets/CorrectionView.h"
#include "widgets/GlossChunksView.h"

#include <QGuiApplication>

#include <benchmark/benchmark.h>

using namespace vesk;

namespace {

const char* const words[] = {"der", "alte", "Hund", "schläft", "im", "Garten,", "während", "Kinder", "spielen."};

void BM_WordDiff(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    QString wrote;
    QString fixed;
    for (int i = 0; i < count; ++i) {
        const QString word = QString::fromUtf8(words[i % 9]);
        wrote += word + QLatin1Char(' ');
        fixed += (i % 10 == 3 ? word.toUpper() : word) + QLatin1Char(' ');
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(correction::diffText(wrote, fixed));
}
BENCHMARK(BM_WordDiff)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_BuildChunks(benchmark::State& state) {
    GlossChunks props;
    for (int i = 0; i < state.range(0); ++i) {
        GlossChunks::Chunk chunk;
        for (int w = 0; w < 3; ++w) {
            const std::string word = words[(i * 3 + w) % 9];
            props.text += word + " ";
            chunk.words.push_back({word, "gloss", std::to_string(w)});
        }
        chunk.means = "meaning";
        props.chunks.push_back(std::move(chunk));
    }
    const QString source = QString::fromStdString(props.text);
    for (auto _ : state)
        benchmark::DoNotOptimize(gloss::buildChunks(props, source));
}
BENCHMARK(BM_BuildChunks)->Arg(300)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
