// Run offscreen: QT_QPA_PLATFORM=offscreen build/bench/selection/selection_bench
//
// BM_ReleaseToPanel: a mouse release over a selected word of a passage, through the selection report and the
// widget's card, to its panel placed and shown; no preview (target ≤ 50 ms).
// BM_CachedPreview: the same with a preview stored for the selection: the panel's first frame holds the gloss
// (counter "glossInFirstFrame" 1) and no request is made ("requests" 0).

#include "Clock.h"
#include "platform/FloatingPanel.h"
#include "selection/SelectionCard.h"
#include "selection/SelectionWidget.h"
#include "state/AppModel.h"
#include "state/PreviewState.h"
#include "state/Previews.h"
#include "text/SelectableText.h"
#include "widgets/GlossChunksView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace vesk;

namespace {

const QString sentence = QStringLiteral("Het oude huis aan de gracht is groot en stil.");

GlossChunks gloss() {
    GlossChunks made;
    made.text = "oude huis";
    made.chunks = {{{{"oude", "old"}, {"huis", "house"}}, std::string("the old house"), {}}};
    made.translation = "old house";
    return made;
}

struct Bench {
    QTemporaryDir folder;
    SystemClock clock;
    std::unique_ptr<AppModel> app;
    SelectionWidget* widget = nullptr;
    QWidget window;
    SelectableText* text = nullptr;
    int calls = 0;
    bool withPreview = false;

    Bench() {
        AppConfig config;
        config.site = QUrl(QStringLiteral("http://127.0.0.1:9/"));
        config.apiBase = QUrl(QStringLiteral("http://127.0.0.1:9/api/"));
        config.defaultsFile = (folder.path() + QStringLiteral("/defaults.json")).toStdString();
        app = std::make_unique<AppModel>(config, clock);
        app->previews().setMaker([this]() -> Previews::Call {
            ++calls;
            return [](const Previews::Key&, const std::vector<std::string>&, std::stop_token) {
                return gloss();
            };
        });
        widget = new SelectionWidget(*app);
        app->setSelectionPresenter(std::unique_ptr<SelectionPresenter>(widget));
        text = new SelectableText(app->selection(), &window);
        QTextCharFormat format;
        format.setFont(QFont(QStringLiteral("DejaVu Serif"), 17));
        text->setText(AttributedText(sentence, format));
        text->setGeometry(0, 0, 640, 80);
        text->setOnSelect([this](const TextSelection& selection) {
            SelectionMenu menu;
            menu.app = app.get();
            menu.text = selection.text;
            menu.owner = QStringLiteral("p1");
            menu.base = selection.range.start;
            menu.run = [](const QString&) {};
            menu.ask = [] {};
            if (withPreview)
                menu.preview = PreviewState::make(*app, selection.text, sentence, {"nl"});
            app->selection().show(std::move(menu), selection.bounds, selection.area);
        });
        window.resize(800, 600);
        window.show();
        QApplication::processEvents();
    }

    // Drags over "oude huis" and lets go; answers the time from the release to the panel shown.
    double select() {
        const QRectF word = text->rangeRect({4, 9});
        const QPointF from(word.left() + 1, word.center().y());
        const QPointF to(word.right() - 1, word.center().y());
        QMouseEvent press(QEvent::MouseButtonPress, from, text->mapToGlobal(from), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(text, &press);
        QMouseEvent move(QEvent::MouseMove, to, text->mapToGlobal(to), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(text, &move);
        QMouseEvent release(QEvent::MouseButtonRelease, to, text->mapToGlobal(to), Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        QElapsedTimer timer;
        timer.start();
        QApplication::sendEvent(text, &release);
        while (!(widget->panel() && widget->panel()->isVisible()))
            QApplication::processEvents();
        return static_cast<double>(timer.nsecsElapsed()) / 1e9;
    }

    void reset() {
        widget->close();
        QApplication::processEvents();
    }
};

void BM_ReleaseToPanel(benchmark::State& state) {
    Bench bench;
    for (auto _ : state) {
        state.SetIterationTime(bench.select());
        state.PauseTiming();
        bench.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ReleaseToPanel)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_CachedPreview(benchmark::State& state) {
    Bench bench;
    bench.withPreview = true;
    // Store the preview once, as an earlier opening would have.
    bool stored = false;
    auto wait = bench.app->previews().get(Previews::key(QStringLiteral("oude huis"), sentence, *bench.app),
                                          {"nl"}, [&](const GlossChunks&) { stored = true; }, {});
    while (!stored)
        QApplication::processEvents();
    const int before = bench.calls;
    int glossFirst = 1;
    for (auto _ : state) {
        state.SetIterationTime(bench.select());
        if (!qobject_cast<GlossChunksView*>(bench.widget->card()->previewContent()))
            glossFirst = 0;
        state.PauseTiming();
        bench.reset();
        state.ResumeTiming();
    }
    state.counters["requests"] = bench.calls - before;
    state.counters["glossInFirstFrame"] = glossFirst;
}
BENCHMARK(BM_CachedPreview)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
