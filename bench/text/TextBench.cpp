// Run offscreen: QT_QPA_PLATFORM=offscreen build/bench/text/text_bench
//
// BM_HighlightChange: one spoken-word change on a 20,000-character passage, painted (target ≤ 1 ms, with no
// relayout: the "relayouts" counter stays 0).
// BM_TranscriptWidth: 200 tutor notes laid out again after the width changes between two widths the size
// cache has seen (target ≤ 40 ms).

#include "Theme.h"
#include "components/NoteAttributedText.h"
#include "text/SelectableText.h"
#include "text/SelectionPresenter.h"

#include <QApplication>
#include <QTextBoundaryFinder>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

#include <vector>

using namespace vesk;

namespace {

QString passage(int length) {
    const QString sentence = QStringLiteral(
        "Der alte Hund schläft jeden Nachmittag im Garten, während die Kinder nebenan Fußball spielen. ");
    QString out;
    while (out.size() < length)
        out += sentence;
    out.truncate(length);
    return out;
}

std::vector<TextRange> words(const QString& text) {
    std::vector<TextRange> out;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Word, text);
    int start = 0;
    for (auto at = finder.toNextBoundary(); at >= 0; at = finder.toNextBoundary()) {
        if (finder.boundaryReasons() & QTextBoundaryFinder::EndOfItem)
            out.push_back({start, static_cast<int>(at) - start});
        start = static_cast<int>(at);
    }
    return out;
}

void BM_HighlightChange(benchmark::State& state) {
    SilentSelectionPresenter presenter;
    QTextCharFormat format;
    format.setFont(Theme::readingFont(17));
    const QString text = passage(static_cast<int>(state.range(0)));
    SelectableText view(presenter);
    view.setText(AttributedText(text, format));
    view.resize(640, view.heightForWidth(640));
    view.show();
    view.grab();
    const auto spoken = words(text);
    const int layouts = view.stats().layouts;
    // What a tick paints: the word left and the word reached, into a screen-sized surface.
    QImage surface(640, 480, QImage::Format_ARGB32_Premultiplied);
    std::size_t next = spoken.size() / 2;
    std::optional<TextRange> before;
    for (auto _ : state) {
        const TextRange word = spoken[next++ % spoken.size()];
        view.setHighlight(word);
        QRegion dirty = view.rangeRect(word).toAlignedRect();
        if (before)
            dirty += view.rangeRect(*before).toAlignedRect();
        const QRect box = dirty.boundingRect();
        view.render(&surface, QPoint(), QRegion(box));
        before = word;
    }
    state.counters["relayouts"] = view.stats().layouts - layouts;
    state.counters["height"] = view.height();
}
BENCHMARK(BM_HighlightChange)->Arg(500)->Arg(20000)->Unit(benchmark::kMicrosecond);

void BM_TranscriptWidth(benchmark::State& state) {
    SilentSelectionPresenter presenter;
    QWidget transcript;
    auto* column = new QVBoxLayout(&transcript);
    column->setSpacing(12);
    for (int i = 0; i < 200; ++i) {
        const QString note = QStringLiteral("Reply %1: «Guten Morgen» is the usual greeting until about ten; "
                                            "later you say «Guten Tag». With friends, «Hallo» or «Moin» in "
                                            "the north. Try it in a sentence of your own.")
                                 .arg(i);
        auto* view = new SelectableText(presenter);
        view->setText(noteAttributedText(note, Theme::nsInk(), nullptr).text);
        column->addWidget(view);
    }
    auto layOut = [&](int width) {
        transcript.resize(width, column->totalHeightForWidth(width));
        column->activate();
        QApplication::sendPostedEvents();
    };
    transcript.show();
    layOut(520);
    layOut(640);
    bool wide = false;
    for (auto _ : state) {
        layOut(wide ? 640 : 520);
        wide = !wide;
    }
    state.counters["height"] = transcript.height();
}
BENCHMARK(BM_TranscriptWidth)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    Theme::apply(app);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
