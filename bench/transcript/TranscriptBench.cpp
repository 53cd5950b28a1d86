// A chat of 200 replies, each with prose (card references, a bold word) and two widgets, one open and one
// folded, shown in full at 860 px: its first build, a relayout after a width change, a reply of 5,000 deltas
// streamed into it, a widget's tag sent again with new props, and Tab through it (also in the default window). Run offscreen: transcript_bench. With the
// accessibility bridge on: QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 (Xvfb, an AT-SPI bus).

#include "Clock.h"
#include "Theme.h"
#include "chat/ChatView.h"
#include "chat/Transcript.h"
#include "state/AppModel.h"
#include "state/ChatModel.h"
#include "text/Accessibility.h"
#include "text/SelectableText.h"
#include "widgets/FoldingComponent.h"

#include "service/Coding.h"
#include "support/ScriptedServer.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLayout>
#include <QScrollArea>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <map>

using namespace vesk;
using test::Reply;
using test::ScriptedServer;

namespace {

constexpr int replies = 200;
// TRANSCRIPT_DELTAS overrides the count for a quick look.
const int deltas = qEnvironmentVariableIsSet("TRANSCRIPT_DELTAS") ? qEnvironmentVariableIntValue("TRANSCRIPT_DELTAS") : 5000;
constexpr int viewWidth = ChatView::maxWidth + 48;

const char* explainInput = R"({"title":"Der Dativ","kind":"grammar","points":["Nach «mit» steht der Dativ.",
  "Der [Hund](card:hund) spielt mit **dem** Ball."],"table":{"head":["Fall","Artikel"],"rows":[["Nominativ","der"],
  ["Dativ","dem"]]}})";
const char* examplesInput = R"({"target":"mit dem Hund","items":[{"say":"Ich gehe mit dem Hund.","mean":"I walk the dog.",
  "mark":"mit dem Hund"},{"say":"Sie spielt mit dem Hund.","mean":"She plays with the dog.","mark":"mit dem Hund"}],
  "fold":true})";

Message message(const std::string& id, Message::Role role, const std::string& text) {
    Message m;
    m.id = id;
    m.role = role;
    m.at = "2025-03-07T14:05:09Z";
    if (role == Message::Role::tutor)
        m.content = TurnContent{"", {ReplyPart(TextPart{text})}};
    else
        m.text = text;
    return m;
}

Message reply(const std::string& id) {
    std::string prose;
    for (int s = 0; s < 4; ++s)
        prose += "Der [Hund](card:hund) bellt, weil die [Katze](card:katze) auf dem Dach sitzt und **niemand** sie "
                 "herunterholt. ";
    Message m = message(id, Message::Role::tutor, prose);
    m.content->parts.push_back(
        ReplyPart(ToolPart{id + "-w1", "show_explain", JSONValue::parse(explainInput), JSONValue(), std::nullopt}));
    m.content->parts.push_back(
        ReplyPart(ToolPart{id + "-w2", "show_examples", JSONValue::parse(examplesInput), JSONValue(), std::nullopt}));
    return m;
}

std::string history() {
    History h;
    for (int i = 0; i < replies; ++i) {
        h.messages.push_back(message("q" + std::to_string(i), Message::Role::learner, "Was heißt das hier?"));
        h.messages.push_back(reply("t" + std::to_string(i)));
    }
    return encodeJSON(h);
}

struct Fixture {
    ScriptedServer server;
    QTemporaryDir folder;
    TestClock clock;
    std::unique_ptr<AppModel> app;
    std::shared_ptr<Channel<TurnUpdate>> channel;

    Fixture() {
        Material material;
        material.id = "m1";
        material.chat = "c1";
        material.title = "Der Hund";
        material.languages = {"de"};
        server.route("GET", "/api/chats/c1/messages", Reply::json(history()));
        server.route("GET", "/api/materials/m1", Reply::json(encodeJSON(material)));
        server.route("GET", "/api/cards", Reply::json(R"({"cards":[],"due":0,"hard":0,"all":0})"));
        AppConfig config;
        config.site = QUrl(QString::fromStdString(server.url("/")));
        config.apiBase = QUrl(QString::fromStdString(server.url("/api/")));
        config.defaultsFile = (folder.path() + QStringLiteral("/defaults.json")).toStdString();
        app = std::make_unique<AppModel>(config, clock);
        app->setTurnEngineMaker([this] {
            return [this](ChatSubject, TurnStart) {
                channel = std::make_shared<Channel<TurnUpdate>>();
                return Receiver<TurnUpdate>(channel);
            };
        });
    }

    ChatModel* loadedChat() {
        Material material;
        material.id = "m1";
        material.chat = "c1";
        material.languages = {"de"};
        auto* chat = new ChatModel(ChatSubject(material), *app);
        bool loaded = false;
        chat->load([&] { loaded = true; });
        while (!loaded)
            QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        return chat;
    }

    // Starts a question's turn; its reply has the id "tx".
    void startTurn(ChatModel& chat) {
        chat.setDraft(QStringLiteral("Noch eine Frage"));
        chat.send();
        TurnStarted started;
        started.learner = message("qx", Message::Role::learner, "Noch eine Frage");
        started.tutor = message("tx", Message::Role::tutor, "");
        started.tutor->status = Message::Status::streaming;
        started.tutor->content.reset();
        channel->send(TurnUpdate::Started{started});
    }

    void endTurn(ChatModel& chat) {
        channel->finish();
        while (chat.running())
            QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
};

using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// The rows laid out now, at the view's width, and the visible part painted.
void layOut(ChatView& view) {
    view.scrollArea()->fit();
    QApplication::processEvents();
}

// The whole chat, every entry shown, at the transcript's widest.
void showInFull(ChatView& view) {
    while (view.start() > 0)
        view.showEarlier();
    view.resize(viewWidth, 800);
    view.show();
    layOut(view);
}

// The documents measured or laid out so far, per text view.
std::map<const SelectableText*, int> textWork(const QWidget& root) {
    std::map<const SelectableText*, int> out;
    for (const auto* text : root.findChildren<SelectableText*>())
        out[text] = text->stats().measures + text->stats().layouts;
    return out;
}

int widgetBlocks(ChatView& view) {
    return static_cast<int>(view.findChildren<FoldingComponent*>().size());
}

void BM_FirstBuild(benchmark::State& state) {
    Fixture fixture;
    ChatModel* chat = fixture.loadedChat();
    int widgets = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        ChatView view(*fixture.app, *chat);
        showInFull(view);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        widgets = widgetBlocks(view);
        benchmark::DoNotOptimize(view.scrollArea()->widget()->height());
    }
    state.counters["rows"] = static_cast<double>(chat->entries().size());
    state.counters["widgets"] = widgets;
    chat->release();
}
BENCHMARK(BM_FirstBuild)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// Each iteration a width not seen before, so that no size cache answers.
void BM_RelayoutAfterWidthChange(benchmark::State& state) {
    Fixture fixture;
    ChatModel* chat = fixture.loadedChat();
    ChatView view(*fixture.app, *chat);
    showInFull(view);
    int width = viewWidth;
    for (auto _ : state) {
        width -= 7;
        const auto start = Clock::now();
        view.resize(width, 800);
        layOut(view);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    state.counters["widgets"] = widgetBlocks(view);
    chat->release();
}
BENCHMARK(BM_RelayoutAfterWidthChange)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_StreamReply(benchmark::State& state) {
    Fixture fixture;
    ChatModel* chat = fixture.loadedChat();
    ChatView view(*fixture.app, *chat);
    showInFull(view);
    for (auto _ : state) {
        fixture.startTurn(*chat);
        layOut(view);
        const auto before = textWork(view);
        // Per-delta times of the first and the last fifth of the deltas show whether a delta's cost grows.
        Clock::duration first{}, last{}, all{};
        for (int i = 0; i < deltas; ++i) {
            const std::string piece = (i % 40 == 39) ? "[Hund](card:hund).\n\n" : (i % 9 == 4 ? "**wort** " : "wort ");
            const auto start = Clock::now();
            fixture.channel->send(TurnUpdate::Wire{WireEvent(ReplyText{piece})});
            QApplication::processEvents();
            layOut(view);
            const auto spent = Clock::now() - start;
            all += spent;
            if (i < deltas / 5)
                first += spent;
            if (i >= deltas - deltas / 5)
                last += spent;
        }
        state.SetIterationTime(std::chrono::duration<double>(all).count());
        state.counters["ms_per_delta"] = ms(all) / deltas;
        state.counters["ms_per_delta_first_fifth"] = ms(first) / (deltas / 5);
        state.counters["ms_per_delta_last_fifth"] = ms(last) / (deltas / 5);
        // Text views of the earlier rows that measured or laid out anything while the reply streamed.
        int touched = 0;
        for (const auto& [text, work] : textWork(view))
            if (auto found = before.find(text); found != before.end() && found->second != work)
                ++touched;
        state.counters["other_texts_touched"] = touched;
        fixture.endTurn(*chat);
    }
    chat->release();
}
BENCHMARK(BM_StreamReply)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// A widget's tag again with new props (a picture arrived), in the last of 200 replies.
void BM_TagUpdate(benchmark::State& state) {
    Fixture fixture;
    ChatModel* chat = fixture.loadedChat();
    ChatView view(*fixture.app, *chat);
    showInFull(view);
    fixture.startTurn(*chat);
    Examples examples = decodeJSON<Examples>(examplesInput);
    Explain explain = decodeJSON<Explain>(explainInput);
    fixture.channel->send(TurnUpdate::Wire{WireEvent(ReplyText{"Schau dir das an."})});
    fixture.channel->send(TurnUpdate::Wire{WireEvent(WidgetTag{0, explain, false})});
    fixture.channel->send(TurnUpdate::Wire{WireEvent(WidgetTag{1, examples, false})});
    TutorTurnView* row = nullptr;
    while (!row || row->blockViews().size() < 3) {
        QApplication::processEvents();
        row = qobject_cast<TutorTurnView*>(view.row("tx"));
    }
    layOut(view);
    const std::vector<QWidget*> blocks = row->blockViews();
    auto* updated = qobject_cast<FoldingComponent*>(blocks[2]);
    int touched = 0;
    int replaced = 0;
    int n = 0;
    for (auto _ : state) {
        examples.items[0].image = "img-" + std::to_string(++n);
        auto before = textWork(view);
        for (const auto* text : updated->findChildren<SelectableText*>())
            before.erase(text);
        const auto start = Clock::now();
        fixture.channel->send(TurnUpdate::Wire{WireEvent(WidgetTag{1, examples, false})});
        while (std::get<Examples>(updated->props()).items[0].image != examples.items[0].image)
            QApplication::processEvents();
        layOut(view);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        for (const auto& [text, work] : textWork(view))
            if (auto found = before.find(text); found != before.end() && found->second != work)
                ++touched;
        replaced += row->blockViews() != blocks;
    }
    state.counters["other_texts_touched"] = touched;
    state.counters["blocks_replaced"] = replaced;
    fixture.endTurn(*chat);
    chat->release();
}
BENCHMARK(BM_TagUpdate)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// Tab through the transcript from the first control of reply 100 (of 200, all shown), or from the first
// control of the default window's first reply: the time to handle each key press.
void BM_Tab(benchmark::State& state) {
    const bool all = state.range(0) == 1;
    Fixture fixture;
    ChatModel* chat = fixture.loadedChat();
    ChatView view(*fixture.app, *chat);
    if (all) {
        showInFull(view);
    } else {
        view.resize(viewWidth, 800);
        view.show();
        layOut(view);
    }
    QApplication::setActiveWindow(&view);
    QApplication::processEvents();
    const std::string from = all ? "t100" : "t" + std::to_string(replies - ChatView::window / 2);
    QWidget* start = nullptr;
    for (QWidget* widget : view.row(from)->findChildren<QWidget*>())
        if (!start && widget->isVisible() && (widget->focusPolicy() & Qt::TabFocus))
            start = widget;
    constexpr int tabs = 100;
    int moved = 0;
    for (auto _ : state) {
        start->setFocus(Qt::TabFocusReason);
        QApplication::processEvents();
        Clock::duration spent{};
        for (int i = 0; i < tabs; ++i) {
            QWidget* focus = QApplication::focusWidget();
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_Tab, Qt::NoModifier);
            const auto begin = Clock::now();
            QApplication::sendEvent(focus, &press);
            QApplication::sendEvent(focus, &release);
            spent += Clock::now() - begin;
            moved += QApplication::focusWidget() != focus;
            // What the Tab asked for afterwards (its stop scrolled into view), outside the time.
            QApplication::processEvents();
        }
        state.SetIterationTime(std::chrono::duration<double>(spent).count());
        state.counters["ms_per_tab"] = ms(spent) / tabs;
    }
    state.counters["rows"] = static_cast<double>(view.shownIDs().size());
    state.counters["moves"] = moved;
    chat->release();
}
BENCHMARK(BM_Tab)->ArgName("all")->Arg(1)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char** argv) {
    // A platform given outside (xcb, for a run with the accessibility bridge on) is kept.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    Theme::apply(application);
    // As in the application: text views offer their text, and a streaming reply's updates are paced.
    SystemClock pacing;
    Accessibility::install(pacing);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
