// The bag pane with 10,000 cards in three languages. Run offscreen: QT_QPA_PLATFORM=offscreen bag_bench
//
// BM_FirstPaint: from the bag's reply to the list's first paint (target ≤ 150 ms); the counter
// rss_growth_MiB is the resident memory the loaded and painted list added (target < 20 MiB).
// BM_FilterSwitch: from a filtered bag's reply to the list painted again (target ≤ 50 ms).

#include "Clock.h"
#include "bag/BagList.h"
#include "bag/BagView.h"
#include "state/AppModel.h"

#include "support/ScriptedServer.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>

using namespace vesk;
using test::Reply;
using test::ScriptedServer;

namespace {

constexpr int cardCount = 10000;
const std::array<std::string, 3> languages{"nl", "de", "fr"};
const std::array<std::string, 7> kinds{"word", "phrase", "pattern", "concept", "rule", "exception", "tip"};

Bag bagOf(const std::optional<std::string>& lang) {
    Bag bag;
    for (int i = 0; i < cardCount; ++i) {
        const std::string& cardLang = languages[static_cast<std::size_t>(i) % languages.size()];
        if (lang && *lang != cardLang)
            continue;
        CardSummary card;
        card.id = "c" + std::to_string(i);
        card.lang = cardLang;
        card.kind = kinds[static_cast<std::size_t>(i) % kinds.size()];
        card.key = "woord" + std::to_string(i);
        card.front = "het woord nummer " + std::to_string(i);
        card.back = "the word number " + std::to_string(i);
        card.due = "2026-03-02T09:00:00Z";
        card.hard = i % 11 == 0;
        bag.cards.push_back(std::move(card));
    }
    bag.all = static_cast<std::int64_t>(bag.cards.size());
    return bag;
}

double residentMiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').front().toDouble() / 1024.0;
    return 0;
}

// Counts the paints of the list's viewport.
class PaintCounter final : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

struct Fixture {
    ScriptedServer server;
    QTemporaryDir folder;
    TestClock clock;
    std::unique_ptr<AppModel> app;

    Fixture() {
        // The pane's own loads find an empty bag; the benchmark hands it the big replies.
        server.route("GET", "/api/cards", Reply::json(R"({"cards":[],"due":0,"hard":0,"all":0})"));
        AppConfig config;
        config.site = QUrl(QString::fromStdString(server.url("/")));
        config.apiBase = QUrl(QString::fromStdString(server.url("/api/")));
        config.defaultsFile = (folder.path() + QStringLiteral("/defaults.json")).toStdString();
        app = std::make_unique<AppModel>(config, clock);
    }

    std::unique_ptr<BagView> shownPane() {
        auto view = std::make_unique<BagView>(*app);
        view->resize(1100, 760);
        bool loaded = false;
        QObject::connect(view.get(), &BagView::bagLoaded, view.get(), [&loaded] { loaded = true; });
        view->show();
        while (!loaded)
            QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        QObject::disconnect(view.get(), &BagView::bagLoaded, view.get(), nullptr);
        return view;
    }
};

using Steady = std::chrono::steady_clock;

// Applies the reply and runs the event loop until the list has painted.
double applyAndPaint(BagView& view, PaintCounter& counter, Bag bag, const std::optional<std::string>& lang) {
    const int before = counter.paints;
    const auto start = Steady::now();
    view.applyBag(std::move(bag), lang);
    while (counter.paints == before)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return std::chrono::duration<double>(Steady::now() - start).count();
}

void BM_FirstPaint(benchmark::State& state) {
    Fixture fixture;
    double growth = 0;
    for (auto _ : state) {
        auto view = fixture.shownPane();
        PaintCounter counter;
        view->list()->viewport()->installEventFilter(&counter);
        Bag bag = bagOf(std::nullopt);
        const double before = residentMiB();
        state.SetIterationTime(applyAndPaint(*view, counter, std::move(bag), std::nullopt));
        growth = std::max(growth, residentMiB() - before);
        benchmark::DoNotOptimize(view->model().rowCount());
    }
    state.counters["rss_growth_MiB"] = growth;
}
BENCHMARK(BM_FirstPaint)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_FilterSwitch(benchmark::State& state) {
    Fixture fixture;
    auto view = fixture.shownPane();
    PaintCounter counter;
    view->list()->viewport()->installEventFilter(&counter);
    applyAndPaint(*view, counter, bagOf(std::nullopt), std::nullopt);
    std::size_t next = 0;
    for (auto _ : state) {
        const std::string& lang = languages[next++ % languages.size()];
        Bag bag = bagOf(lang);
        state.SetIterationTime(applyAndPaint(*view, counter, std::move(bag), lang));
    }
    state.counters["rows"] = view->model().rowCount();
}
BENCHMARK(BM_FilterSwitch)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
