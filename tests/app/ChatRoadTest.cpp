// The chat panel against vesk-server, its gateway on the scripted model server: a material picked from the
// panel's list opens its chat and runs the opening turn; a question streams prose and a widget into the
// transcript, its suggested card shows as a chip and lands in the bag, a reload shows the same turn, a
// failing model shows its text, and a question sent while the service is down goes back into the composer.

#include "ServiceRoad.h"
#include "chat/ChatView.h"
#include "chat/ChatWindow.h"
#include "chat/ChatWindowView.h"
#include "chat/Composer.h"
#include "chat/MaterialsList.h"
#include "chat/Transcript.h"
#include "components/NoteText.h"
#include "shell/AppRoot.h"
#include "state/ChatModel.h"
#include "text/SelectableText.h"
#include "widgets/FoldingComponent.h"

#include <QLabel>

namespace vesk {
namespace {

class ChatRoadTest final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init() { folder_ = std::make_unique<QTemporaryDir>(); }
    void cleanup() { folder_.reset(); }
    void fromTheListToTheBag();

private:
    std::unique_ptr<QTemporaryDir> folder_;
    TestClock clock_;
};

TutorTurnView* replyRow(ChatView& view, const ChatModel& chat) {
    return qobject_cast<TutorTurnView*>(view.row(chat.entries().back().id));
}

// Text, widgets and chips of a reply as the transcript shows them: "text:Ein Fuchs.", "widget:open",
// "chip:der Fuchs", "failed:<line>".
QStringList shown(TutorTurnView& row) {
    QStringList out;
    for (QWidget* block : row.blockViews()) {
        if (auto* note = qobject_cast<NoteText*>(block))
            out << QStringLiteral("text:") + note->text()->text().plainText().trimmed();
        else if (auto* widget = qobject_cast<FoldingComponent*>(block))
            out << (widget->isOpen() ? QStringLiteral("widget:open") : QStringLiteral("widget:folded"));
        else
            out << QStringLiteral("other");
    }
    if (row.cards())
        for (CardChip* chip : row.cards()->chips())
            out << QStringLiteral("chip:") + QString::fromStdString(chip->card().front);
    if (row.failureLabel())
        out << QStringLiteral("failed:") + row.failureLabel()->text();
    return out;
}

void ChatRoadTest::fromTheListToTheBag() {
    test::ServiceRoad road(R"({"replies":[
      {"steps":[{"text":["Willkommen ","zum Fuchs."]}]},
      {"steps":[{"text":["Ein ","Fuchs. "]},
                {"tool":{"id":"t1","name":"show_explain","input":{"title":"Fuchs","kind":"meaning","points":["A fox."]}},"pieces":3},
                {"tool":{"id":"t2","name":"suggest_cards","input":{"cards":[{"op":"add","lang":"de","kind":"word","key":"fuchs",
                   "front":"der Fuchs","back":"the fox","example":"Der Fuchs schläft."}]}}}]},
      {"steps":[{"text":"Fertig."}]},
      {"status":500,"json":{"error":{"type":"overloaded_error","message":"Overloaded"}}}]})",
                           *folder_, clock_);
    QTRY_VERIFY(road.app.profile());
    AppModel& app = road.app;
    AppRoot parts(app);
    const Material material = road.paste("Der Fuchs", "Der Fuchs schläft. Er träumt von Hühnern.");

    // The panel's list holds the material; a click opens its chat, whose opening turn runs.
    ChatPanel& panel = parts.chats().makePanel();
    panel.resize(640, 800);
    panel.show();
    ChatWindowView* view = panel.view();
    parts.chats().state().setListing(true);
    QCOMPARE(view->content(), ChatWindowView::Content::list);
    MaterialsList* list = view->materialsList();
    QTRY_VERIFY(list->materials().has_value());
    MaterialRow* row = nullptr;
    for (MaterialRow* candidate : list->rows())
        if (candidate->titleLabel()->text() == QStringLiteral("Der Fuchs"))
            row = candidate;
    QVERIFY(row);
    QTest::mouseClick(row, Qt::LeftButton);
    QTRY_COMPARE(view->content(), ChatWindowView::Content::chat);
    ChatModel* chat = parts.chats().state().chat();
    QVERIFY(chat);
    QCOMPARE(chat->subject().chat(), material.chat);
    QTRY_VERIFY_WITH_TIMEOUT(chat->entries().size() == 2 && !chat->running(), 20000);
    ChatView* transcript = view->chatView();
    QVERIFY(transcript);
    QCOMPARE(shown(*replyRow(*transcript, *chat)), QStringList{QStringLiteral("text:Willkommen zum Fuchs.")});

    // A question: its reply brings prose, a widget and a card, which lands in the bag.
    chat->setDraft(QStringLiteral("Was heißt Fuchs?"));
    chat->send();
    QTRY_VERIFY_WITH_TIMEOUT(chat->entries().size() == 4 && !chat->running(), 20000);
    const QStringList answered{QStringLiteral("text:Ein Fuchs."), QStringLiteral("widget:open"),
                               QStringLiteral("text:Fertig."), QStringLiteral("chip:der Fuchs")};
    QCOMPARE(shown(*replyRow(*transcript, *chat)), answered);
    const auto bagged = app.cardForKey("fuchs", {"de"});
    QVERIFY(bagged);
    QCOMPARE(bagged->front, std::string("der Fuchs"));
    test::saveArtefact(&panel, QStringLiteral("chat-road-answered"));

    // A reload from the service shows the same turns.
    auto* reloaded = new ChatModel(material, app);
    bool done = false;
    reloaded->load([&] { done = true; });
    QTRY_VERIFY(done);
    QCOMPARE(reloaded->entries(), chat->entries());
    {
        ChatView again(app, *reloaded);
        again.resize(640, 800);
        again.show();
        QTRY_VERIFY(replyRow(again, *reloaded));
        QCOMPARE(shown(*replyRow(again, *reloaded)), answered);
    }
    reloaded->release();

    // A failing model: the turn shows the model's text under the reply.
    chat->setDraft(QStringLiteral("Noch eine Frage"));
    chat->send();
    QTRY_VERIFY_WITH_TIMEOUT(chat->entries().size() == 6 && !chat->running(), 20000);
    const QStringList failed = shown(*replyRow(*transcript, *chat));
    QCOMPARE(failed.size(), 1);
    QVERIFY2(failed.front().startsWith(QStringLiteral("failed:")) &&
                 failed.front().contains(QStringLiteral("Overloaded")),
             qPrintable(failed.front()));
    test::saveArtefact(&panel, QStringLiteral("chat-road-failed"));

    // The model's address cannot be reached: the question is kept, stored in the transcript or back in the
    // composer.
    const ModelConnection hosted = app.connection();
    app.saveConnection(ModelConnection::make(ModelMode::claudeGateway, "http://127.0.0.1:9/", "m", std::nullopt,
                                             "low", std::nullopt),
                       std::string("key"));
    chat->setDraft(QStringLiteral("Hörst du mich?"));
    chat->send();
    QTRY_VERIFY_WITH_TIMEOUT(!chat->running(), 20000);
    const auto asked = std::find_if(chat->entries().begin(), chat->entries().end(), [](const ChatEntry& entry) {
        return entry.learner() && entry.learner()->text == std::optional<std::string>("Hörst du mich?");
    });
    const bool stored = asked != chat->entries().end() && !asked->id.starts_with("sent-");
    QVERIFY2(stored || chat->draft() == QStringLiteral("Hörst du mich?"), qPrintable(chat->draft()));
    QVERIFY2(shown(*replyRow(*transcript, *chat)).front().contains(QStringLiteral("cannot reach 127.0.0.1")),
             qPrintable(shown(*replyRow(*transcript, *chat)).join(QLatin1Char('|'))));
    app.saveConnection(hosted, std::nullopt);
    chat->setDraft(QString());

    // The service goes down: a question sent now is not lost, it goes back into the composer.
    road.service.kill();
    Composer* composer = transcript->composer();
    chat->setDraft(QStringLiteral("Bist du noch da?"));
    QTest::keyClick(composer->field(), Qt::Key_Return);
    QCOMPARE(composer->field()->toPlainText(), QString());
    QTRY_VERIFY_WITH_TIMEOUT(!chat->running(), 20000);
    QCOMPARE(chat->draft(), QStringLiteral("Bist du noch da?"));
    QCOMPARE(composer->field()->toPlainText(), QStringLiteral("Bist du noch da?"));
    QVERIFY(composer->sendButton()->isEnabled());
    QVERIFY(shown(*replyRow(*transcript, *chat)).front().startsWith(QStringLiteral("failed:")));
    test::saveArtefact(&panel, QStringLiteral("chat-road-service-down"));
    parts.chats().close();
}

} // namespace
} // namespace vesk

std::unique_ptr<QObject> makeChatRoadTest() {
    return std::make_unique<vesk::ChatRoadTest>();
}

#include "ChatRoadTest.moc"
