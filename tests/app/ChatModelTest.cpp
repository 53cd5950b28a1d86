// The chat model with a scripted engine (a channel the test feeds) and a scripted service, then end to end
// against vesk-server with its gateway on the scripted model server.

#include "AppFixture.h"
#include "ScriptedTurns.h"
#include "ServiceRoad.h"

#include "state/ChatHold.h"
#include "state/ChatModel.h"

#include "service/Coding.h"
#include "support/ScriptedServer.h"
#include "support/TempDir.h"

#include <QPointer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <deque>
#include <memory>

namespace vesk {
namespace {

using test::Reply;
using test::ScriptedServer;

using ScriptedEngine = test::ScriptedTurns;

Message learner(std::string id, std::string text = "q") {
    Message m;
    m.id = std::move(id);
    m.role = Message::Role::learner;
    m.text = std::move(text);
    m.at = "2025-03-07T14:05:09Z";
    return m;
}

Message tutor(std::string id, Message::Status status = Message::Status::done) {
    Message m;
    m.id = std::move(id);
    m.role = Message::Role::tutor;
    m.status = status;
    m.at = "2025-03-07T14:05:10Z";
    return m;
}

TurnUpdate started(std::string learnerID, std::optional<std::string> tutorID,
                   std::optional<AnswerResult> answer = std::nullopt) {
    TurnStarted s;
    s.learner = learner(std::move(learnerID));
    if (tutorID)
        s.tutor = tutor(*tutorID, Message::Status::streaming);
    s.answer = std::move(answer);
    return TurnUpdate::Started{s};
}

TurnUpdate text(std::string s) {
    return TurnUpdate::Wire{WireEvent(ReplyText{std::move(s)})};
}
TurnUpdate open(std::string widget) {
    return TurnUpdate::Wire{WireEvent(WireTagOpen{std::move(widget)})};
}
TurnUpdate tag(std::int64_t index, std::string title = "t") {
    return TurnUpdate::Wire{
        WireEvent(WidgetTag{index, Explain{std::move(title), "meaning", {"p"}, {}}, false})};
}
TurnUpdate tagError() {
    return TurnUpdate::Wire{WireEvent(WireTagError{"explain", "missing \"title\" at the top", "{}"})};
}
CardOffer offer(std::string key, std::string lang = "de") {
    return CardOffer{lang, "word", key, "der " + key, "the " + key, key + " schläft.", {}, {}};
}
TurnUpdate cards(int added, std::vector<std::string> offered) {
    TurnCardsUpdate update;
    for (int i = 0; i < added; ++i)
        update.applied.added.push_back(SuggestedCard{"k" + std::to_string(i), "word", "f", "b", {}});
    for (auto& key : offered)
        update.sent.cards.push_back(CardOp(offer(key)));
    update.sent.cards.push_back(CardOp(CardUpdate{"k9", "ex", {}, {}})); // not an offer
    return update;
}
TurnUpdate finished(Message message) {
    return TurnUpdate::Finished{std::move(message)};
}
TurnUpdate failed(std::string text) {
    return TurnUpdate::Failed{std::move(text)};
}

// A stored reply: its text and one explain widget, and a suggest_cards call that offers `offered`.
Message storedReply(std::string id, std::vector<std::string> offered = {}) {
    Message m = tutor(std::move(id));
    TurnContent content;
    content.ask = "q";
    content.parts.push_back(TextPart{"Ein Fuchs."});
    content.parts.push_back(ToolPart{
        "t1", "show_explain", JSONValue::parse(R"({"title":"Fuchs","kind":"meaning","points":["A fox."]})"),
        JSONValue::parse(R"("shown")"), std::nullopt});
    SuggestCards suggest;
    for (auto& key : offered)
        suggest.cards.push_back(CardOp(offer(key)));
    content.parts.push_back(ToolPart{"t2", "suggest_cards", toJSON(suggest), JSONValue(), std::nullopt});
    m.content = content;
    return m;
}

// One line per entry: "learner <id> <text>" or "tutor <id> <blocks> open= cards= offers= <status> <error>";
// local ids show as "sent-*" and "live-*".
QString entryID(const std::string& id) {
    static const QRegularExpression local(QStringLiteral("^(sent|live)-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-"
                                                         "[0-9A-F]{4}-[0-9A-F]{12}$"));
    const QString text = QString::fromStdString(id);
    const auto match = local.match(text);
    return match.hasMatch() ? match.captured(1) + QStringLiteral("-*") : text;
}

QStringList describe(const ChatModel& chat) {
    QStringList out;
    for (const auto& entry : chat.entries()) {
        if (const Message* m = entry.learner()) {
            out << QStringLiteral("learner %1 %2")
                       .arg(entryID(entry.id), QString::fromStdString(m->text.value_or("")));
            continue;
        }
        const TutorTurn& turn = *entry.tutor();
        QStringList blocks;
        for (const auto& block : turn.blocks)
            if (const auto* t = std::get_if<ReplyText>(&block))
                blocks << QStringLiteral("text:") + QString::fromStdString(t->text);
            else
                blocks << QStringLiteral("tag:%1:%2")
                              .arg(std::get<WidgetTag>(block).index)
                              .arg(QString::fromStdString(
                                  std::get<Explain>(std::get<WidgetTag>(block).props).title));
        out << QStringLiteral("tutor %1 [%2] open=%3 cards=%4 offers=%5 %6 %7")
                   .arg(entryID(entry.id), blocks.join(QLatin1Char('|')),
                        QString::fromStdString(turn.openTag.value_or("")))
                   .arg(turn.cards.size())
                   .arg(turn.offers.size())
                   .arg(QString::fromStdString(std::string(rawValue(turn.status))),
                        QString::fromStdString(turn.error.value_or("")))
                   .trimmed();
    }
    return out;
}

Material material() {
    Material m;
    m.id = "m1";
    m.chat = "c1";
    m.title = "Der Fuchs";
    m.languages = {"de", "fr"};
    Passage p;
    p.id = "p1";
    p.text = "😀 Der Fuchs schläft.  Er träumt.";
    const QString t = QString::fromStdString(p.text);
    const auto firstEnd = t.indexOf(QStringLiteral("schläft.")) + 8;
    p.sentences = {{0, firstEnd}, {firstEnd, t.size()}, {7}};
    Passage q;
    q.id = "p2";
    q.text = "Kein Satz hier.";
    m.passages = {p, q};
    m.questions = {Question{"q1", 1, "Wer schläft?", {"der Fuchs", "das Huhn"}, std::nullopt}};
    return m;
}

const std::string profileJSON = R"({"support":"en","voice":"v","languages":[{"lang":"de","level":"B1"}]})";

class ChatModelTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void folding();
    void localEntriesAndTheTurnEnd();
    void aFailedEngineKeepsTheSentID();
    void busyTurnsAreRefused();
    void cancelAndRelease();
    void holdsKeepAReleasedChat_data();
    void holdsKeepAReleasedChat();
    void historyLoad();
    void emptyTurns();
    void quizAnswers();
    void bubblesAndSending();
    void failedSendGivesTheTextBack_data();
    void failedSendGivesTheTextBack();
    void nextItems();
    void anchorsAndSentences();
    void acceptOffer();
    void openingTurn();
    void endToEndAgainstTheService();

private:
    void makeApp(bool signedIn = true);
    // Runs `start` on the chat and plays the events into its stream; waits for the model to be idle.
    void runTurn(ChatModel& chat, const std::vector<TurnUpdate>& events, bool finish = true);
    std::size_t requestsTo(const std::string& method, const std::string& path) const;

    TestClock clock_;
    std::unique_ptr<ScriptedServer> server_;
    std::unique_ptr<QTemporaryDir> folder_;
    std::unique_ptr<AppModel> app_;
    ScriptedEngine engine_;
};

void ChatModelTest::init() {
    server_ = std::make_unique<ScriptedServer>();
    server_->route("GET", "/api/profile", Reply::json(profileJSON));
    server_->route("GET", "/api/cards", Reply::json(R"({"cards":[],"due":0,"hard":0,"all":0})"));
    server_->route("GET", "/api/materials/m1", Reply::json(toJSONString(material())));
    server_->route("GET", "/api/chats/c1/messages", Reply::json(R"({"messages":[]})"));
    folder_ = std::make_unique<QTemporaryDir>();
    engine_ = ScriptedEngine();
}

void ChatModelTest::cleanup() {
    app_.reset();
    server_.reset();
}

void ChatModelTest::makeApp(bool signedIn) {
    test::setSession(signedIn ? std::optional<std::string>("t") : std::nullopt);
    app_ = std::make_unique<AppModel>(test::configFor(server_->url("/"), *folder_), clock_);
    engine_.install(*app_);
}

void ChatModelTest::runTurn(ChatModel& chat, const std::vector<TurnUpdate>& events, bool finish) {
    bool done = false;
    const auto before = engine_.streams.size();
    chat.run(TurnStart{.text = "q"}, [&] { done = true; });
    QCOMPARE(engine_.streams.size(), before + 1);
    engine_.play(events, finish);
    QTRY_VERIFY(done);
}

std::size_t ChatModelTest::requestsTo(const std::string& method, const std::string& path) const {
    std::size_t n = 0;
    for (const auto& request : server_->requests())
        n += request.method == method && request.path == path;
    return n;
}

void ChatModelTest::folding() {
    makeApp();
    Message withCards = storedReply("t1", {"Huhn"});
    withCards.cards = std::vector<SuggestedCard>{SuggestedCard{"s1", "word", "f", "b", {}}};
    const std::string fail = "The model is overloaded.";
    struct Case {
        const char* name;
        std::vector<TurnUpdate> events;
        QStringList expected;
        bool finish = true;
    };
    const std::vector<Case> cases{
        {"two texts make one block; text after a widget starts a new one",
         {started("l1", "t1"), text("Hal"), text("lo"), tag(0), text(" und")},
         {"learner l1 q", "tutor t1 [text:Hallo|tag:0:t|text: und] open= cards=0 offers=0 streaming"}},
        {"a known widget index replaces in place and keeps the open tag; a new one clears it",
         {started("l1", "t1"), tag(0, "a"), text("x"), open("explain"), tag(0, "b")},
         {"learner l1 q", "tutor t1 [tag:0:b|text:x] open=explain cards=0 offers=0 streaming"}},
        {"a new widget index is appended and clears the open tag",
         {started("l1", "t1"), open("explain"), tag(0), open("explain"), tag(1)},
         {"learner l1 q", "tutor t1 [tag:0:t|tag:1:t] open= cards=0 offers=0 streaming"}},
        {"a rejected widget only clears the open tag",
         {started("l1", "t1"), text("a"), open("explain"), tagError()},
         {"learner l1 q", "tutor t1 [text:a] open= cards=0 offers=0 streaming"}},
        {"no tutor message: the live entry goes; a late event appends under the old live id",
         {started("l1", std::nullopt), text("late")},
         {"learner l1 q", "tutor live-* [text:late] open= cards=0 offers=0 streaming"}},
        {"no tutor message and nothing after it: only the learner entry",
         {started("l1", std::nullopt)},
         {"learner l1 q"}},
        {"finished without cards keeps the streamed cards; its content replaces blocks and offers",
         {started("l1", "t1"), text("streamed"), cards(2, {"Fuchs"}),
          finished(storedReply("t1", {"Huhn", "Ei"}))},
         {"learner l1 q", "tutor t1 [text:Ein Fuchs.|tag:0:Fuchs] open= cards=2 offers=2 done"}},
        {"finished with cards takes them",
         {started("l1", "t1"), cards(2, {}), finished(withCards)},
         {"learner l1 q", "tutor t1 [text:Ein Fuchs.|tag:0:Fuchs] open= cards=1 offers=1 done"}},
        {"finished without content keeps the streamed offers and has no blocks",
         {started("l1", "t1"), text("streamed"), cards(0, {"Fuchs", "Huhn"}), finished(tutor("t1"))},
         {"learner l1 q", "tutor t1 [] open= cards=0 offers=2 done"}},
        {"failed keeps blocks, cards and offers and clears the open tag",
         {started("l1", "t1"), text("Ein"), cards(1, {"Fuchs"}), open("explain"), failed(fail)},
         {"learner l1 q", "tutor t1 [text:Ein] open= cards=1 offers=1 failed The model is overloaded."}},
        {"a stream without finished or failed stays streaming",
         {started("l1", "t1"), text("Ein")},
         {"learner l1 q", "tutor t1 [text:Ein] open= cards=0 offers=0 streaming"}},
        {"events before started go to the live entry, which started renames",
         {text("früh"), started("l1", "t1"), text("!")},
         {"learner l1 q", "tutor t1 [text:früh!] open= cards=0 offers=0 streaming"}},
    };
    for (const auto& c : cases) {
        ChatModel chat(material(), *app_);
        runTurn(chat, c.events, c.finish);
        QVERIFY2(!chat.running(), c.name);
        QCOMPARE(describe(chat), c.expected);
    }

    // A stream that ends with an error fails the turn with the learner's line of it; what streamed stays.
    ChatModel chat(material(), *app_);
    bool done = false;
    chat.run(TurnStart{.text = "q"}, [&] { done = true; });
    engine_.last().send(started("l1", "t1"));
    engine_.last().send(text("Ein"));
    engine_.last().fail(std::make_exception_ptr(APIError(500, "internal", "The store failed.")));
    QTRY_VERIFY(done);
    QCOMPARE(
        describe(chat),
        (QStringList{"learner l1 q", "tutor t1 [text:Ein] open= cards=0 offers=0 failed The store failed."}));
}

void ChatModelTest::localEntriesAndTheTurnEnd() {
    makeApp();
    ChatModel chat(material(), *app_);
    QSignalSpy running(&chat, &ChatModel::runningChanged);
    QSignalSpy renamed(&chat, &ChatModel::entryRenamed);
    QSignalSpy changed(&chat, &ChatModel::entryChanged);
    bool done = false;
    chat.run(TurnStart{.action = "explain", .text = "Was?"}, [&] {
        QVERIFY(!chat.running());
        done = true;
    });
    QVERIFY(chat.running());
    QCOMPARE(describe(chat),
             (QStringList{"learner sent-* Was?", "tutor live-* [] open= cards=0 offers=0 streaming"}));
    const Message& sent = *chat.entries()[0].learner();
    QCOMPARE(sent.id, chat.entries()[0].id);
    QCOMPARE(sent.action, std::optional<std::string>("explain"));
    QCOMPARE(sent.status, Message::Status::done);
    QVERIFY(QRegularExpression(QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$)"))
                .match(QString::fromStdString(sent.at))
                .hasMatch());
    QCOMPARE(engine_.starts.back().text, std::optional<std::string>("Was?"));

    // The live id is renamed at started, before any block, in place.
    const QString liveID = QString::fromStdString(chat.entries()[1].id);
    server_->clearRequests();
    engine_.play({started("l1", "t1"), text("Hallo")}, false);
    QTRY_COMPARE(chat.entries().size(), 2u);
    QTRY_COMPARE(chat.entries()[1].id, std::string("t1"));
    QCOMPARE(renamed.count(), 2); // the learner entry, then the tutor entry
    QCOMPARE(renamed.at(1).at(0).toInt(), 1);
    QCOMPARE(renamed.at(1).at(1).toString(), liveID);
    QTRY_COMPARE(changed.count(), 3);
    QVERIFY(chat.running());
    // Events that change nothing announce nothing.
    engine_.play({tagError(), text(""), tag(0), tag(0), text("!")}, false);
    QTRY_COMPARE(changed.count(), 5); // the widget once, then the text

    // The end: the subject, then the bag, then idle.
    engine_.last().finish();
    QTRY_VERIFY(done);
    const auto requests = server_->requests();
    QCOMPARE(requests.size(), 2u);
    QCOMPARE(requests[0].path, std::string("/api/materials/m1"));
    QCOMPARE(requests[1].path, std::string("/api/cards"));
    QCOMPARE(running.count(), 2);

    // A reload whose languages changed only in order loads the profile; the same languages do not.
    Material reordered = material();
    reordered.languages = {"fr", "de"};
    server_->route("GET", "/api/materials/m1", Reply::json(toJSONString(reordered)));
    QSignalSpy subject(&chat, &ChatModel::subjectChanged);
    done = false;
    chat.reloadSubject([&] { done = true; });
    QTRY_VERIFY(done);
    QCOMPARE(subject.count(), 1);
    QCOMPARE(requestsTo("GET", "/api/profile"), 1u);
    done = false;
    chat.reloadSubject([&] { done = true; });
    QTRY_VERIFY(done);
    QCOMPARE(subject.count(), 1);
    QCOMPARE(requestsTo("GET", "/api/profile"), 1u);

    // A failed reload changes nothing.
    server_->route("GET", "/api/materials/m1", Reply::json(R"({"error":"internal"})", 500));
    done = false;
    chat.reloadSubject([&] { done = true; });
    QTRY_VERIFY(done);
    QCOMPARE(std::get<Material>(chat.subject()).languages, reordered.languages);
    QVERIFY(!app_->notice());
}

void ChatModelTest::aFailedEngineKeepsTheSentID() {
    makeApp();
    engine_.failure = "Set your languages in Settings first.";
    ChatModel chat(material(), *app_);
    bool done = false;
    chat.run(TurnStart{.text = "q"}, [&] { done = true; });
    QVERIFY(chat.running()); // the end still reloads and refreshes
    QTRY_VERIFY(done);
    QVERIFY(!chat.running());
    QCOMPARE(describe(chat),
             (QStringList{"learner sent-* q",
                          "tutor live-* [] open= cards=0 offers=0 failed Set your languages in "
                          "Settings first."}));
    QCOMPARE(requestsTo("GET", "/api/materials/m1"), 1u);
    QCOMPARE(requestsTo("GET", "/api/cards"), 1u);
}

void ChatModelTest::busyTurnsAreRefused() {
    makeApp();
    ChatModel chat(material(), *app_);
    chat.run(TurnStart{.text = "first"});
    const QStringList before = describe(chat);
    QSignalSpy entries(&chat, &ChatModel::entriesChanged);

    struct Case {
        const char* name;
        std::function<void(std::function<void()>)> act;
    };
    const std::vector<Case> cases{
        {"run", [&](auto done) { chat.run(TurnStart{.text = "second"}, done); }},
        {"send keeps the draft",
         [&](auto done) {
             chat.setDraft(QStringLiteral("noch was"));
             chat.send(done);
         }},
        {"answerQuestion", [&](auto done) { chat.answerQuestion(material().questions[0], 1, done); }},
        {"runItem",
         [&](auto done) {
             chat.runItem(Next::Item{"Mehr", {}, "Mehr?", {}}, "t1", done);
         }},
    };
    for (const auto& c : cases) {
        bool done = false;
        c.act([&] { done = true; });
        QVERIFY2(done, c.name);
        QCOMPARE(app_->notice(), std::optional<QString>(ChatModel::busyNotice));
        QCOMPARE(describe(chat), before);
    }
    QCOMPARE(entries.count(), 0);
    QCOMPARE(chat.draft(), QStringLiteral("noch was"));
    QCOMPARE(engine_.streams.size(), 1u);

    // The busy quiz answer stores nothing and leaves a stored answer alone.
    const QuizKey stored{"t0", 0}, fresh{"t0", 1};
    engine_.play({}, true);
    QTRY_VERIFY(!chat.running());
    engine_.failure.reset();
    chat.answerQuiz(stored, {QStringLiteral("2")}, QStringLiteral("2"), true);
    engine_.play({started("l2", "t2", AnswerResult{"2", true, 2})});
    QTRY_VERIFY(!chat.running());
    QCOMPARE(chat.quizAnswers().at(stored).parts, QStringList{"2"});

    chat.run(TurnStart{.text = "busy"});
    QSignalSpy answers(&chat, &ChatModel::quizAnswersChanged);
    chat.answerQuiz(stored, {QStringLiteral("1")}, QStringLiteral("1"), false);
    chat.answerQuiz(fresh, {QStringLiteral("1")}, QStringLiteral("1"), false);
    QCOMPARE(answers.count(), 0);
    QCOMPARE(chat.quizAnswers().size(), 1u);
    QCOMPARE(chat.quizAnswers().at(stored).parts, QStringList{"2"});
    QVERIFY(chat.quizAnswers().at(stored).result);
    engine_.play({});
    QTRY_VERIFY(!chat.running());
    QCOMPARE(chat.quizAnswers().size(), 1u);
}

void ChatModelTest::cancelAndRelease() {
    makeApp();
    // Cancelling: the stream is dropped (the engine stores nothing), the reply stays streaming, later events
    // are not folded, and the end still runs.
    auto* chat = new ChatModel(material(), *app_);
    bool done = false;
    chat->run(TurnStart{.text = "q"}, [&] { done = true; });
    engine_.play({started("l1", "t1"), text("Ein")}, false);
    QTRY_COMPARE(describe(*chat).size(), 2);
    QTRY_VERIFY(describe(*chat).at(1).contains(QStringLiteral("text:Ein")));
    auto stream = engine_.streams.back();
    chat->cancel();
    QTRY_VERIFY(stream->producerStop().stop_requested()); // the stream goes on the next turn
    stream->send(text(" zu spät"));
    QTRY_VERIFY(done);
    QCOMPARE(describe(*chat),
             (QStringList{"learner l1 q", "tutor t1 [text:Ein] open= cards=0 offers=0 streaming"}));

    // Signing out cancels as well.
    done = false;
    chat->run(TurnStart{.text = "q"}, [&] { done = true; });
    app_->signOut();
    QTRY_VERIFY(engine_.streams.back()->producerStop().stop_requested());
    QTRY_VERIFY(done);
    QVERIFY(describe(*chat).last().endsWith(QStringLiteral("streaming")));

    // Releasing a running model keeps it until its turn has ended; an idle one goes at once.
    QPointer<ChatModel> held(chat);
    chat->run(TurnStart{.text = "q"});
    chat->release();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(held);
    engine_.play({started("l3", "t3"), text("fertig"), finished(tutor("t3"))});
    QTRY_VERIFY(!held);

    QPointer<ChatModel> idle(new ChatModel(material(), *app_));
    idle->release();
    QTRY_VERIFY(!idle);
}

void ChatModelTest::holdsKeepAReleasedChat_data() {
    // "hold" takes a hold, "drop" lets the oldest go, "release" is the owner's, "release hold" a hold taken
    // before the loop comes round to the release, "run" and "finish" a turn. The loop comes round after each.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("alive"); // after each step
    QTest::newRow("one hold") << QStringList{"hold", "release", "drop"} << "110";
    QTest::newRow("two holds") << QStringList{"hold", "hold", "release", "drop", "drop"} << "11110";
    QTest::newRow("held as it is released") << QStringList{"release hold", "drop"} << "10";
    QTest::newRow("dropped before the release") << QStringList{"hold", "drop", "release"} << "110";
    QTest::newRow("held while running") << QStringList{"hold", "run", "release", "drop", "finish"} << "11110";
    QTest::newRow("running when the last hold goes")
        << QStringList{"hold", "run", "release", "finish", "drop"} << "11110";
}

void ChatModelTest::holdsKeepAReleasedChat() {
    QFETCH(QStringList, steps);
    QFETCH(QString, alive);
    makeApp();
    QPointer<ChatModel> chat(new ChatModel(material(), *app_));
    std::deque<std::unique_ptr<ChatHold>> holds;
    for (qsizetype i = 0; i < steps.size(); ++i) {
        const QString& step = steps[i];
        if (step == QLatin1String("hold")) {
            holds.push_back(std::make_unique<ChatHold>(*chat));
        } else if (step == QLatin1String("drop")) {
            holds.pop_front();
        } else if (step == QLatin1String("release")) {
            chat->release();
        } else if (step == QLatin1String("release hold")) {
            chat->release();
            holds.push_back(std::make_unique<ChatHold>(*chat));
        } else if (step == QLatin1String("run")) {
            chat->run(TurnStart{.text = "q"});
            QVERIFY(chat->running());
        } else if (step == QLatin1String("finish")) {
            engine_.play({started("l1", "t1"), finished(tutor("t1"))});
            if (alive[i] == QLatin1Char('1'))
                QTRY_VERIFY(!chat->running());
        }
        const QByteArray where = (QStringLiteral("after ") + step).toUtf8();
        if (alive[i] == QLatin1Char('0')) {
            QTRY_VERIFY2(!chat, where.constData());
        } else {
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QVERIFY2(chat, where.constData());
        }
    }
}

void ChatModelTest::historyLoad() {
    makeApp();
    Message failedReply = storedReply("t2", {"Huhn"});
    failedReply.status = Message::Status::failed;
    failedReply.error = "The reply could not be read: wrong type at cards.0.key: expected String";
    // A widget call whose input does not decode and a suggest_cards call that does not decode or failed:
    // neither shows, and the rest of the reply does.
    failedReply.content->parts.push_back(
        ToolPart{"t3", "show_explain", JSONValue::parse(R"({"title":3})"), JSONValue(), std::nullopt});
    failedReply.content->parts.push_back(ToolPart{
        "t4", "suggest_cards", JSONValue::parse(R"({"cards":[{"op":"offer"}]})"), JSONValue(), std::nullopt});
    failedReply.content->parts.push_back(
        ToolPart{"t5", "suggest_cards", toJSON(SuggestCards{{CardOp(offer("Ei"))}}), JSONValue(), true});
    Message anchored = learner("l1", "Was heißt das?");
    anchored.anchors = std::vector<Anchor>{PassageAnchor{"p1", 3, 6}};
    History history{{anchored, storedReply("t1", {"Fuchs"}), learner("l2", "Und?"), failedReply}};
    server_->route("GET", "/api/chats/c1/messages", Reply::json(toJSONString(history)));

    ChatModel chat(material(), *app_);
    QSignalSpy reset(&chat, &ChatModel::entriesReset);
    bool done = false;
    chat.load([&] { done = true; });
    QTRY_VERIFY(done);
    QCOMPARE(describe(chat),
             (QStringList{
                 "learner l1 Was heißt das?",
                 "tutor t1 [text:Ein Fuchs.|tag:0:Fuchs] open= cards=0 offers=1 done", "learner l2 Und?",
                 "tutor t2 [text:Ein Fuchs.|tag:0:Fuchs] open= cards=0 offers=1 failed The reply could not "
                 "be read: wrong type at cards.0.key: expected String"}));
    QCOMPARE(*chat.entries()[0].learner(), anchored);
    QCOMPARE(chat.entries()[1].tutor()->offers, std::vector<CardOffer>{offer("Fuchs")});
    QVERIFY(!chat.loadError());
    QCOMPARE(reset.count(), 1);

    // Loading the same history again changes nothing; a failed load keeps the entries.
    done = false;
    chat.load([&] { done = true; });
    QTRY_VERIFY(done);
    QCOMPARE(reset.count(), 1);
    server_->route("GET", "/api/chats/c1/messages",
                   Reply::json(R"({"error":"internal","detail":"The store is closed."})", 500));
    done = false;
    chat.load([&] { done = true; });
    QTRY_VERIFY(done);
    QCOMPARE(chat.loadError(), std::optional<QString>(QStringLiteral("The store is closed.")));
    QCOMPARE(chat.entries().size(), 4u);
    // A message that does not decode shows as a failed reply saying why; the others show.
    ChatModel other(material(), *app_);
    server_->route(
        "GET", "/api/chats/c1/messages",
        Reply::json(R"({"messages":[{"id":"l1","role":"learner","text":"Hallo","status":"done",)"
                    R"("at":"2025-03-07T14:05:09Z"},{"id":"t1","role":"tutor","status":"thinking"},{"id":7},)"
                    R"({"id":"l2","role":"learner","status":"done","at":"2025-03-07T14:05:10Z"}]})"));
    done = false;
    other.load([&] { done = true; });
    QTRY_VERIFY(done);
    QVERIFY(!other.loadError());
    const QStringList unreadable = describe(other);
    QCOMPARE(unreadable.size(), 4);
    QCOMPARE(unreadable.at(0), QStringLiteral("learner l1 Hallo"));
    QVERIFY2(unreadable.at(1).startsWith(
                 QStringLiteral("tutor t1 [] open= cards=0 offers=0 failed This message could "
                                "not be read: ")) &&
                 unreadable.at(1).contains(QStringLiteral("status")),
             qPrintable(unreadable.at(1)));
    QVERIFY(
        unreadable.at(2).startsWith(QStringLiteral("tutor unreadable-2 [] open= cards=0 offers=0 failed")));
    QCOMPARE(unreadable.at(3), QStringLiteral("learner l2 "));
    // A body that is no history is a load error, and the entries stay.
    server_->route("GET", "/api/chats/c1/messages", Reply::json(R"({"messages":3})"));
    done = false;
    other.load([&] { done = true; });
    QTRY_VERIFY(done);
    QVERIFY(other.loadError());
    QCOMPARE(other.entries().size(), 4u);

    // The composer still works after a failed load.
    other.setDraft(QStringLiteral("Hallo"));
    other.send();
    QCOMPARE(engine_.starts.back().text, std::optional<std::string>("Hallo"));
    engine_.play({});
    QTRY_VERIFY(!other.running());
}

void ChatModelTest::emptyTurns() {
    auto turn = [](Message::Status status, std::vector<ReplyBlock> blocks) {
        TutorTurn t;
        t.status = status;
        t.blocks = std::move(blocks);
        return t;
    };
    TutorTurn withOffer = turn(Message::Status::done, {});
    withOffer.offers = {offer("Fuchs")};
    TutorTurn withCard = turn(Message::Status::done, {});
    withCard.cards = {SuggestedCard{"k", "word", "f", "b", {}}};
    TutorTurn withOpenTag = turn(Message::Status::done, {});
    withOpenTag.openTag = "explain";
    const std::vector<std::pair<TutorTurn, bool>> cases{
        {turn(Message::Status::done, {}), true},
        {turn(Message::Status::done, {ReplyText{" \n\t "}, ReplyText{""}}), true},
        {turn(Message::Status::streaming, {}), false},
        {turn(Message::Status::failed, {}), false},
        {turn(Message::Status::done, {ReplyText{" a "}}), false},
        // Unicode white space: no-break space, \v, \f, the line and paragraph separators, the ideographic
        // space.
        {turn(Message::Status::done, {ReplyText{"\u00A0"}}), true},
        {turn(Message::Status::done, {ReplyText{"\v\f"}, ReplyText{"\u2028 \u2029"}}), true},
        {turn(Message::Status::done, {ReplyText{"\u3000\n\u0085"}}), true},
        {turn(Message::Status::done, {ReplyText{"\u00A0x\u00A0"}}), false},
        // A zero-width space is not white space.
        {turn(Message::Status::done, {ReplyText{"\u200B"}}), false},
        {turn(Message::Status::done, {WidgetTag{0, Explain{}, false}}), false},
        {withOffer, true},
        {withCard, false},
        {withOpenTag, false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i)
        QVERIFY2(cases[i].first.isEmpty() == cases[i].second, std::to_string(i).c_str());
}

void ChatModelTest::quizAnswers() {
    makeApp();
    ChatModel chat(material(), *app_);
    const QuizKey key{"t1", 2};

    // Pending at once; a verdict at started keeps it, also when the turn then fails.
    chat.answerQuiz(key, {QStringLiteral("0"), QStringLiteral("2")}, QStringLiteral("0 2"), false);
    QCOMPARE(chat.quizAnswers().at(key).parts, (QStringList{"0", "2"}));
    QVERIFY(!chat.quizAnswers().at(key).result);
    const TurnStart& sent = engine_.starts.back();
    QCOMPARE(sent.action, std::optional<std::string>("answer"));
    QCOMPARE(sent.target, std::optional<AnswerTarget>(QuizTarget{"t1", 2}));
    QCOMPARE(sent.given, std::optional<std::string>("0 2"));
    QCOMPARE(sent.correct, std::optional<bool>(false));
    QVERIFY(!sent.anchors && !sent.text);
    const AnswerResult verdict{"0 2", false, 1};
    engine_.play({started("l1", "t2", verdict), failed("The model is overloaded.")});
    QTRY_VERIFY(!chat.running());
    QCOMPARE(chat.quizAnswers().at(key).result, std::optional<AnswerResult>(verdict));

    // Without a verdict the answer goes, so the widget can be answered again.
    const QuizKey other{"t1", 3};
    chat.answerQuiz(other, {QStringLiteral("1")}, QStringLiteral("1"), std::nullopt);
    QVERIFY(!engine_.starts.back().correct);
    engine_.play({started("l2", "t3"), finished(tutor("t3"))});
    QTRY_VERIFY(!chat.running());
    QVERIFY(!chat.quizAnswers().count(other));

    // A verdict for an answer that is not stored stores nothing.
    chat.run(TurnStart{.target = AnswerTarget(QuizTarget{"t9", 0})});
    engine_.play({started("l3", "t4", verdict)});
    QTRY_VERIFY(!chat.running());
    QCOMPARE(chat.quizAnswers().size(), 1u);

    // Without an engine the turn fails at once and no answer stays.
    engine_.failure = "Add your model key in Settings.";
    chat.answerQuiz(other, {QStringLiteral("1")}, QStringLiteral("1"), true);
    QTRY_VERIFY(!chat.running());
    QVERIFY(!chat.quizAnswers().count(other));
    engine_.failure.reset();

    // A question's verdict is written into the material's question; an unknown question changes nothing.
    QSignalSpy subject(&chat, &ChatModel::subjectChanged);
    server_->route("GET", "/api/materials/m1",
                   Reply::json(R"({"error":"internal"})", 500)); // keep the subject
    chat.answerQuestion(material().questions[0], 1);
    QCOMPARE(engine_.starts.back().target, std::optional<AnswerTarget>(QuestionTarget{"q1"}));
    QCOMPARE(engine_.starts.back().given, std::optional<std::string>("1"));
    const AnswerResult right{"1", true, 0};
    engine_.play({started("l4", "t5", right)});
    QTRY_VERIFY(!chat.running());
    QCOMPARE(subject.count(), 1);
    QCOMPARE(std::get<Material>(chat.subject()).questions[0].answered, std::optional<AnswerResult>(right));
    Question unknown = material().questions[0];
    unknown.id = "q9";
    chat.answerQuestion(unknown, 0);
    engine_.play({started("l5", "t6", right)});
    QTRY_VERIFY(!chat.running());
    QCOMPARE(subject.count(), 1);
}

void ChatModelTest::bubblesAndSending() {
    makeApp();
    ChatModel chat(material(), *app_);
    QSignalSpy bubbles(&chat, &ChatModel::bubblesChanged);
    for (int i = 0; i < 12; ++i)
        chat.addBubble(ContextBubble{QStringLiteral("b%1").arg(i), std::nullopt});
    QCOMPARE(chat.bubbles().size(), 12u);
    QVERIFY(!app_->notice());
    chat.addBubble(ContextBubble{QStringLiteral("b3"), std::nullopt}); // equal: ignored, no notice
    QVERIFY(!app_->notice());
    chat.addBubble(ContextBubble{QStringLiteral("b12"), std::nullopt});
    QCOMPARE(app_->notice(), std::optional<QString>(QStringLiteral("At most 12 bubbles: remove one first.")));
    QCOMPARE(chat.bubbles().size(), 12u);
    QCOMPARE(bubbles.count(), 12);
    for (int i = 0; i < 12; ++i)
        chat.removeBubble(ContextBubble{QStringLiteral("b%1").arg(i), std::nullopt});
    QVERIFY(!app_->bubbles().count(QStringLiteral("c1")));

    // A blank draft sends nothing, even with bubbles waiting.
    const ContextBubble a{QStringLiteral("a"), std::nullopt}, b{QStringLiteral("b"), std::nullopt};
    chat.addBubble(a);
    chat.addBubble(b);
    chat.setDraft(QStringLiteral("  \n "));
    chat.send();
    QVERIFY(engine_.starts.empty());
    QCOMPARE(chat.draft(), QStringLiteral("  \n "));

    // Quoted bubbles follow the draft; nothing is anchored.
    chat.setDraft(QStringLiteral(" q\n"));
    chat.send();
    QCOMPARE(engine_.starts.back().text, std::optional<std::string>("q\n\n«a»\n\n«b»"));
    QVERIFY(!engine_.starts.back().anchors);
    QVERIFY(!engine_.starts.back().action);
    QCOMPARE(chat.draft(), QString());
    QCOMPARE(chat.bubbles().size(), 2u); // sending does not clear them
    engine_.play({});
    QTRY_VERIFY(!chat.running());

    // Anchored bubbles send their anchors and no text of their own.
    chat.removeBubble(a);
    chat.removeBubble(b);
    const Anchor span = PassageAnchor{"p1", 3, 6};
    const Anchor quote = MessageAnchor{"t1", "Fuchs", "Fuchs"};
    chat.addBubble(ContextBubble{QStringLiteral("Der"), span});
    chat.addBubble(ContextBubble{QStringLiteral("Fuchs"), quote});
    chat.setDraft(QStringLiteral("Warum?"));
    chat.send();
    QCOMPARE(engine_.starts.back().text, std::optional<std::string>("Warum?"));
    QCOMPARE(engine_.starts.back().anchors, (std::optional<std::vector<Anchor>>({span, quote})));
    engine_.play({});
    QTRY_VERIFY(!chat.running());

    // Focus requests count up.
    QSignalSpy focus(&chat, &ChatModel::focusRequestsChanged);
    chat.requestFocus();
    chat.requestFocus();
    QCOMPARE(chat.focusRequests(), 2);
    QCOMPARE(focus.count(), 2);
}

void ChatModelTest::failedSendGivesTheTextBack_data() {
    QTest::addColumn<QString>("end");   // how the turn ends
    QTest::addColumn<QString>("typed"); // typed into the composer while it ran
    QTest::addColumn<QString>("draft"); // the composer's text afterwards
    const QString asked = QStringLiteral("Wie geht's?\n"), typed = QStringLiteral("Und?"), none;
    QTest::newRow("no engine") << "no engine" << none << asked;
    QTest::newRow("the service refuses") << "refused" << none << asked;
    QTest::newRow("refused, typed meanwhile") << "refused" << typed << asked + QStringLiteral("\n\n") + typed;
    QTest::newRow("the stream ends before the service took it") << "ended" << none << asked;
    QTest::newRow("stopped before the service took it") << "cancelled" << typed << asked + QStringLiteral("\n\n") + typed;
    QTest::newRow("failed after the service took it") << "started, failed" << none << none;
    QTest::newRow("taken, typed meanwhile") << "started, failed" << typed << typed;
    QTest::newRow("answered") << "finished" << none << none;
}

// A question that never reached the service goes back into the composer; one the service took is in the
// chat's history and does not.
void ChatModelTest::failedSendGivesTheTextBack() {
    QFETCH(QString, end);
    QFETCH(QString, typed);
    QFETCH(QString, draft);
    makeApp();
    ChatModel chat(material(), *app_);
    if (end == QLatin1String("no engine"))
        engine_.failure = "Set your languages in Settings first.";
    chat.setDraft(QStringLiteral("Wie geht's?\n"));
    chat.send();
    QVERIFY(chat.running());
    QCOMPARE(chat.draft(), QString());
    if (!typed.isEmpty())
        chat.setDraft(typed);
    const auto refused = std::make_exception_ptr(APIError(503, "unavailable", "The service is down."));
    if (end == QLatin1String("refused")) {
        engine_.last().fail(refused);
    } else if (end == QLatin1String("ended")) {
        engine_.last().finish();
    } else if (end == QLatin1String("cancelled")) {
        chat.cancel();
    } else if (end == QLatin1String("started, failed")) {
        engine_.last().send(started("l1", "t1"));
        engine_.last().fail(refused);
    } else if (end == QLatin1String("finished")) {
        engine_.play({started("l1", "t1")});
    }
    QTRY_VERIFY(!chat.running());
    QCOMPARE(chat.draft(), draft);
    // A turn not started by the composer gives nothing back.
    chat.setDraft(QString());
    engine_.failure.reset();
    chat.run(TurnStart{.action = "explain", .text = "Fuchs"});
    engine_.last().fail(refused);
    QTRY_VERIFY(!chat.running());
    QCOMPARE(chat.draft(), QString());
}

void ChatModelTest::nextItems() {
    makeApp();
    Message anchored = learner("l1", "Was heißt das?");
    anchored.anchors = std::vector<Anchor>{PassageAnchor{"p1", 3, 6}, PassageAnchor{"p1", 7, 12}};
    History history{{anchored, tutor("t1"), learner("l2"), tutor("t2")}};
    server_->route("GET", "/api/chats/c1/messages", Reply::json(toJSONString(history)));
    ChatModel chat(material(), *app_);
    bool loaded = false;
    chat.load([&] { loaded = true; });
    QTRY_VERIFY(loaded);
    chat.addBubble(ContextBubble{QStringLiteral("ohne"), std::nullopt});
    chat.addBubble(ContextBubble{QStringLiteral("mit"), PassageAnchor{"p2", 0, 4}});
    chat.setDraft(QStringLiteral("Entwurf"));
    std::vector<std::pair<QString, QString>> spoken;
    app_->setSpeech([&](const QString& text, const QString& slot) {
        if (text == QStringLiteral("Kein"))
            throw AppError("No voice for this language.");
        spoken.emplace_back(text, slot);
    });

    const std::string fuchs = "Fuchs";
    const qsizetype at = QString::fromStdString(material().passages[0].text).indexOf(QStringLiteral("Fuchs"));
    struct Case {
        const char* name;
        Next::Item item;
        std::string message;
        bool canRun;
        std::optional<TurnStart> start; // none: no turn
    };
    const std::vector<Case> cases{
        {"ask wins over action; anchored bubbles go with it",
         {"Mehr", "explain", "Und dann?", {}},
         "t1",
         true,
         TurnStart{.anchors = std::vector<Anchor>{PassageAnchor{"p2", 0, 4}}, .text = "Und dann?"}},
        {"an action without selection sends an empty anchor list",
         {"Zusammenfassung", "summary", {}, {}},
         "t1",
         true,
         TurnStart{.action = "summary", .anchors = std::vector<Anchor>{}}},
        {"on found after trimming gets the trimmed text's passage anchor",
         {"Erklär", "explain", {}, "  Fuchs \n"},
         "t1",
         true,
         TurnStart{.action = "explain", .anchors = std::vector<Anchor>{PassageAnchor{"p1", at, at + 5}}}},
        {"on in no passage quotes the message",
         {"Erklär", "explain", {}, "Hühner"},
         "t1",
         true,
         TurnStart{.action = "explain",
                   .anchors = std::vector<Anchor>{MessageAnchor{"t1", "Hühner", "Hühner"}}}},
        {"without on: the first anchor of the learner message before",
         {"Erklär", "explain", {}, {}},
         "t1",
         true,
         TurnStart{.action = "explain", .anchors = std::vector<Anchor>{PassageAnchor{"p1", 3, 6}}}},
        {"without on and without anchors nothing runs",
         {"Erklär", "explain", {}, {}},
         "t2",
         false,
         std::nullopt},
        {"an unknown action without anchor nothing runs", {"?", "nope", {}, {}}, "t2", false, std::nullopt},
        {"an unknown action with an anchor runs",
         {"?", "nope", {}, fuchs},
         "t2",
         true,
         TurnStart{.action = "nope", .anchors = std::vector<Anchor>{PassageAnchor{"p1", at, at + 5}}}},
        {"a speech action plays and starts no turn", {"Lies", "read", {}, fuchs}, "t2", true, std::nullopt},
        // It counts as runnable when an anchor is found, yet running it does nothing.
        {"neither ask nor action does nothing", {"Nichts", {}, {}, {}}, "t1", true, std::nullopt},
        {"neither ask nor action, no anchor", {"Nichts", {}, {}, {}}, "t2", false, std::nullopt},
    };
    for (const auto& c : cases) {
        QVERIFY2(chat.canRun(c.item, c.message) == c.canRun, c.name);
        const auto before = engine_.starts.size();
        bool done = false;
        chat.runItem(c.item, c.message, [&] { done = true; });
        if (!c.start) {
            QVERIFY2(done && engine_.starts.size() == before, c.name);
            continue;
        }
        QVERIFY2(engine_.starts.size() == before + 1, c.name);
        QVERIFY2(engine_.starts.back() == *c.start, c.name);
        engine_.play({});
        QTRY_VERIFY(done);
    }
    QCOMPARE(chat.draft(), QStringLiteral("Entwurf"));
    QCOMPARE(spoken, (std::vector<std::pair<QString, QString>>{
                         {QStringLiteral("Fuchs"), QStringLiteral("next:t2")}}));

    // A speech failure is a notice.
    chat.runItem(Next::Item{"Lies", "read", {}, "Kein"}, "t2");
    QCOMPARE(app_->notice(), std::optional<QString>(QStringLiteral("No voice for this language.")));
}

void ChatModelTest::anchorsAndSentences() {
    makeApp();
    ChatModel chat(material(), *app_);
    const QString text = QString::fromStdString(material().passages[0].text); // an emoji first
    const qsizetype fox = text.indexOf(QStringLiteral("Fuchs"));
    QCOMPARE(fox, qsizetype(7));

    QCOMPARE(chat.passageAnchor(QStringLiteral("Fuchs")),
             std::optional<PassageAnchor>(PassageAnchor{"p1", 7, 12}));
    QCOMPARE(chat.passageAnchor(QStringLiteral("Satz")),
             std::optional<PassageAnchor>(PassageAnchor{"p2", 5, 9}));
    QVERIFY(!chat.passageAnchor(QStringLiteral("fuchs"))); // case-sensitive
    QVERIFY(!chat.passageAnchor(QStringLiteral(" \n ")));

    const std::vector<std::pair<Anchor, std::optional<QString>>> texts{
        {PassageAnchor{"p1", 7, 12}, QStringLiteral("Fuchs")},
        {PassageAnchor{"p1", 0, 2}, QStringLiteral("😀")},
        {PassageAnchor{"p1", 7, text.size() + 1}, std::nullopt},
        {PassageAnchor{"p1", 7, 7}, std::nullopt},
        {PassageAnchor{"p1", -1, 3}, std::nullopt},
        {PassageAnchor{"p9", 0, 1}, std::nullopt},
        {MessageAnchor{"t1", "zitiert", "gesagt"}, QStringLiteral("zitiert")},
    };
    for (const auto& [anchor, expected] : texts)
        QCOMPARE(chat.anchorText(anchor), expected);
    CardDetail card;
    card.card.id = "k1";
    card.chat = "c2";
    ChatModel cardChat(card, *app_);
    QVERIFY(!cardChat.anchorText(PassageAnchor{"p1", 0, 1}));
    QVERIFY(!cardChat.passageAnchor(QStringLiteral("Fuchs")));

    const Passage passage = material().passages[0];
    const qsizetype dream = text.indexOf(QStringLiteral("träumt"));
    Passage beyond = passage;
    beyond.sentences = {{0, text.size() + 4}};
    const std::vector<std::tuple<qsizetype, qsizetype, Passage, QString>> sentences{
        {fox, 5, passage, QStringLiteral("😀 Der Fuchs schläft.")},
        {fox, dream - fox, passage, QStringLiteral("😀 Der Fuchs schläft.  Er träumt.")},
        {dream, 6, passage, QStringLiteral("Er träumt.")},
        {fox, 5, Passage{"p3", 0, {}, passage.text, {}}, QStringLiteral("Fuchs")},
        {2, 5, Passage{"p3", 0, {}, passage.text, {}}, QStringLiteral(" Der ")},
        {fox, 5, beyond, QStringLiteral("Fuchs")},
    };
    for (const auto& [start, length, p, expected] : sentences)
        QCOMPARE(sentenceText(start, length, p), expected);
}

void ChatModelTest::acceptOffer() {
    makeApp();
    server_->route("GET", "/api/chats/c1/messages",
                   Reply::json(toJSONString(History{{learner("l1"), storedReply("t1", {"Fuchs"})}})));
    ChatModel chat(material(), *app_);
    bool done = false;
    chat.load([&] { done = true; });
    QTRY_VERIFY(done);

    server_->route("POST", "/api/messages/t1/cards",
                   Reply::json(R"({"added":[{"id":"k1","kind":"word","front":"der Fuchs","back":"the fox"}],
                                   "updated":[],"offered":[]})"));
    server_->clearRequests();
    done = false;
    chat.acceptOffer(offer("Fuchs"), "t1", [&] { done = true; });
    QTRY_VERIFY(done);
    const auto requests = server_->requests();
    QCOMPARE(requests.size(), 2u);
    QCOMPARE(
        decodeJSON<SuggestCards>(requests[0].body),
        (SuggestCards{{CardAdd{"de", "word", "Fuchs", "der Fuchs", "the Fuchs", "Fuchs schläft.", {}, {}}}}));
    QCOMPARE(requests[1].path, std::string("/api/cards"));
    const TutorTurn& turn = *chat.entries()[1].tutor();
    QCOMPARE(turn.cards.size(), 1u);
    QCOMPARE(turn.cards[0].id, std::string("k1"));
    QCOMPARE(turn.offers.size(), 1u); // the offer stays; the reference resolves to the bag card

    // A failure is a notice and changes nothing.
    server_->route("POST", "/api/messages/t1/cards",
                   Reply::json(R"({"error":"conflict","detail":"Already in."})", 409));
    done = false;
    chat.acceptOffer(offer("Fuchs"), "t1", [&] { done = true; });
    QTRY_VERIFY(done);
    QCOMPARE(app_->notice(), std::optional<QString>(QStringLiteral("Already in.")));
    QCOMPARE(chat.entries()[1].tutor()->cards.size(), 1u);
}

void ChatModelTest::openingTurn() {
    makeApp();
    // Without a profile nothing starts and the chat is not marked.
    ChatModel chat(material(), *app_);
    app_->startFirstTurnIfNeeded(chat);
    QVERIFY(engine_.starts.empty());
    QVERIFY(app_->firstTurns().empty());

    bool loaded = false;
    app_->loadProfile([&] { loaded = true; });
    QTRY_VERIFY(loaded);
    QVERIFY(app_->profile());

    // A chat with entries, one that failed to load, and one that runs: nothing, unmarked.
    ChatModel used(material(), *app_);
    used.run(TurnStart{.text = "q"});
    engine_.play({});
    QTRY_VERIFY(!used.running());
    app_->startFirstTurnIfNeeded(used);
    Material other = material();
    other.chat = "c3";
    server_->route("GET", "/api/chats/c3/messages", Reply::json(R"({"error":"internal"})", 500));
    ChatModel broken(other, *app_);
    loaded = false;
    broken.load([&] { loaded = true; });
    QTRY_VERIFY(loaded);
    app_->startFirstTurnIfNeeded(broken);
    ChatModel busy(other, *app_);
    busy.run(TurnStart{.text = "q"});
    const auto runs = engine_.starts.size();
    app_->startFirstTurnIfNeeded(busy);
    QCOMPARE(engine_.starts.size(), runs);
    QVERIFY(app_->firstTurns().empty());
    engine_.play({});
    QTRY_VERIFY(!busy.running());

    // A new chat: one opening turn, also when asked twice, and not again after it failed.
    app_->startFirstTurnIfNeeded(chat);
    app_->startFirstTurnIfNeeded(chat);
    QCOMPARE(engine_.starts.size(), runs + 1);
    QCOMPARE(engine_.starts.back(),
             (TurnStart{.action = app_->harness()->firstAction(ChatSubject::Kind::material)->id,
                        .anchors = std::vector<Anchor>{}}));
    QCOMPARE(app_->firstTurns(), std::set<std::string>{"c1"});
    engine_.play({failed("The model is overloaded.")});
    QTRY_VERIFY(!chat.running());
    ChatModel again(material(), *app_);
    app_->startFirstTurnIfNeeded(again);
    QCOMPARE(engine_.starts.size(), runs + 1);

    // A card's chat takes the card action.
    CardDetail card;
    card.card.id = "k1";
    card.chat = "c4";
    ChatModel cardChat(card, *app_);
    server_->route("GET", "/api/cards/k1", Reply::json(R"({"error":"not_found"})", 404));
    app_->startFirstTurnIfNeeded(cardChat);
    QCOMPARE(engine_.starts.back().action,
             std::optional<std::string>(app_->harness()->firstAction(ChatSubject::Kind::card)->id));
    engine_.play({});
    QTRY_VERIFY(!cardChat.running());
}

// The real engine through vesk-server, whose gateway relays to the scripted model server.
void ChatModelTest::endToEndAgainstTheService() {
    const std::string script = R"({"replies":[
      {"steps":[{"text":["Willkommen ","zum Text."]}]},
      {"steps":[{"text":["Ein ","Fuchs. "]},
                {"tool":{"id":"t1","name":"show_explain","input":{"title":"Fuchs","kind":"meaning","points":["A fox."]}},"pieces":3},
                {"tool":{"id":"t2","name":"suggest_cards","input":{"cards":[{"op":"add","lang":"de","kind":"word","key":"fuchs",
                   "front":"der Fuchs","back":"the fox","example":"Der Fuchs schläft."}]}}}]},
      {"steps":[{"text":"Fertig."}]},
      {"status":500,"json":{"error":{"type":"overloaded_error","message":"Overloaded"}}}]})";
    test::ServiceRoad road(script, *folder_, clock_);
    AppModel& app = road.app;
    QTRY_VERIFY(app.profile());
    bool done = false;
    MaterialNew pasted;
    pasted.title = "Der Fuchs";
    pasted.pages = {"Der Fuchs schläft. Er träumt von Hühnern."};
    const Material material = app.api()->createMaterial(pasted);

    auto* chat = new ChatModel(material, app);
    done = false;
    chat->load([&] { done = true; });
    QTRY_VERIFY(done);
    QVERIFY(chat->entries().empty());
    app.startFirstTurnIfNeeded(*chat);
    QTRY_VERIFY_WITH_TIMEOUT(!chat->running(), 20000);
    QCOMPARE(describe(*chat).size(), 2);
    QCOMPARE(describe(*chat).at(1).section(QLatin1Char(' '), 2),
             QStringLiteral("[text:Willkommen zum Text.] open= cards=0 offers=0 done"));

    // A question streams text and a widget; the suggested card lands in the bag.
    QSignalSpy changed(chat, &ChatModel::entryChanged);
    chat->setDraft(QStringLiteral("Was heißt Fuchs?"));
    chat->send();
    QTRY_VERIFY_WITH_TIMEOUT(!chat->running(), 20000);
    QVERIFY(changed.count() > 3); // the reply grew event by event
    const QStringList shown = describe(*chat);
    QCOMPARE(shown.size(), 4);
    QCOMPARE(shown.at(2).section(QLatin1Char(' '), 2), QStringLiteral("Was heißt Fuchs?"));
    QCOMPARE(shown.at(3).section(QLatin1Char(' '), 2),
             QStringLiteral("[text:Ein Fuchs. |tag:0:Fuchs|text:\nFertig.] open= cards=1 offers=0 done"));
    QVERIFY(app.cardForKey("fuchs", {"de"}));

    // A reload shows the same turns.
    auto* reloaded = new ChatModel(material, app);
    done = false;
    reloaded->load([&] { done = true; });
    QTRY_VERIFY(done);
    QCOMPARE(reloaded->entries(), chat->entries());

    // A model failure shows its text.
    chat->setDraft(QStringLiteral("Noch eine Frage"));
    chat->send();
    QTRY_VERIFY_WITH_TIMEOUT(!chat->running(), 20000);
    const TutorTurn& failedTurn = *chat->entries().back().tutor();
    QCOMPARE(failedTurn.status, Message::Status::failed);
    QVERIFY(failedTurn.error && failedTurn.error->find("Overloaded") != std::string::npos);
    done = false;
    reloaded->load([&] { done = true; });
    QTRY_VERIFY(done);
    QCOMPARE(reloaded->entries().back().tutor()->status, Message::Status::failed);
    QCOMPARE(reloaded->entries().back().tutor()->error, failedTurn.error);
    chat->release();
    reloaded->release();
    QTRY_VERIFY(!app.findChild<ChatModel*>());
}

} // namespace
} // namespace vesk

std::unique_ptr<QObject> makeChatModelTest() {
    return std::make_unique<vesk::ChatModelTest>();
}

#include "ChatModelTest.moc"
