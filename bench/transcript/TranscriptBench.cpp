// A chat of 200 replies (prose with card references) shown in full at 860 px, then a reply of 5,000
// deltas streamed into it. Run offscreen: QT_QPA_PLATFORM=offscreen transcript_bench

#include "AppModel.h"
#include "Clock.h"
#include "chat/ChatModel.h"
#include "chat/ChatView.h"

#include "service/Coding.h"
#include "support/ScriptedServer.h"

#include <QApplication>
#include <QLayout>
#include <QScrollArea>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>

using namespace vesk;
using test::Reply;
using test::ScriptedServer;

namespace {

constexpr int replies = 200;
constexpr int deltas = 5000;
constexpr int viewWidth = ChatView::maxWidth + 48;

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

std::string history() {
    History h;
    for (int i = 0; i < replies; ++i) {
        h.messages.push_back(message("q" + std::to_string(i), Message::Role::learner, "Was heißt das hier?"));
        std::string prose;
        for (int s = 0; s < 4; ++s)
            prose += "Der [Hund](card:hund) bellt, weil die [Katze](card:katze) auf dem Dach sitzt und "
                     "niemand sie herunterholt. ";
        h.messages.push_back(message("t" + std::to_string(i), Message::Role::tutor, prose));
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
};

using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// The rows laid out now, at the view's width.
void layOut(ChatView& view) {
    view.scrollArea()->widget()->layout()->activate();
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

void BM_ShowChat(benchmark::State& state) {
    Fixture fixture;
    ChatModel* chat = fixture.loadedChat();
    for (auto _ : state) {
        const auto start = Clock::now();
        ChatView view(*fixture.app, *chat);
        showInFull(view);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        benchmark::DoNotOptimize(view.scrollArea()->widget()->height());
    }
    state.counters["rows"] = static_cast<double>(chat->entries().size());
    chat->release();
}
BENCHMARK(BM_ShowChat)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_StreamReply(benchmark::State& state) {
    Fixture fixture;
    ChatModel* chat = fixture.loadedChat();
    ChatView view(*fixture.app, *chat);
    showInFull(view);
    for (auto _ : state) {
        chat->setDraft(QStringLiteral("Noch eine Frage"));
        chat->send();
        TurnStarted started;
        started.learner = message("qx", Message::Role::learner, "Noch eine Frage");
        started.tutor = message("tx", Message::Role::tutor, "");
        started.tutor->status = Message::Status::streaming;
        started.tutor->content.reset();
        fixture.channel->send(TurnUpdate::Started{started});
        layOut(view);
        // Per-delta times of the first and the last thousand deltas show whether a delta's cost grows.
        Clock::duration first{}, last{}, all{};
        for (int i = 0; i < deltas; ++i) {
            const std::string piece = (i % 40 == 39) ? "[Hund](card:hund).\n\n" : "wort ";
            const auto start = Clock::now();
            fixture.channel->send(TurnUpdate::Wire{WireEvent(ReplyText{piece})});
            QApplication::processEvents();
            layOut(view);
            const auto spent = Clock::now() - start;
            all += spent;
            if (i < 1000)
                first += spent;
            if (i >= deltas - 1000)
                last += spent;
        }
        state.SetIterationTime(std::chrono::duration<double>(all).count());
        state.counters["ms_per_delta"] = ms(all) / deltas;
        state.counters["ms_per_delta_first_1000"] = ms(first) / 1000;
        state.counters["ms_per_delta_last_1000"] = ms(last) / 1000;
        fixture.channel->finish();
        while (chat->running())
            QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    chat->release();
}
BENCHMARK(BM_StreamReply)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
