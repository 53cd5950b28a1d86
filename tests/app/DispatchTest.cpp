// Widget blocks in the chat: every kind's view and mark, the folded row and its summary, the answer keys, the
// views kept while a reply streams and across the reload after it, and a quiz answered against vesk-server.

#include "AppFixture.h"
#include "ScriptedTurns.h"
#include "ServiceRoad.h"
#include "Theme.h"
#include "chat/ChatView.h"
#include "chat/Transcript.h"
#include "components/ComponentShell.h"
#include "components/WidgetMark.h"
#include "harness/Wire.h"
#include "service/Coding.h"
#include "state/ChatModel.h"
#include "support/ModelServer.h"
#include "support/ScriptedServer.h"
#include "support/TempDir.h"
#include "widgets/ComponentView.h"
#include "widgets/ExamTaskView.h"
#include "widgets/ExamplesView.h"
#include "widgets/FoldingComponent.h"
#include "widgets/GlossChunksView.h"
#include "widgets/QuizView.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <cmath>
#include <limits>

using namespace vesk;
using test::ScriptedTurns;
using test::Reply;

Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

// The sample inputs of the harness's widget tools, by widget name.
const JSONValue& samples() {
    static const JSONValue inputs = [] {
        QFile file(QStringLiteral(VESK_SOURCE_DIR "/resources/harness/tools.json"));
        if (!file.open(QIODevice::ReadOnly))
            qFatal("tools.json is missing");
        const JSONValue tools = JSONValue::parse(file.readAll().toStdString());
        JSONObject out;
        for (const JSONValue& tool : *tools.arrayValue())
            if (const auto* widget = tool.objectValue()->find("widget"))
                out.set(*widget->stringValue(), *tool.objectValue()->find("sample"));
        return JSONValue(std::move(out));
    }();
    return inputs;
}

const JSONValue& sampleInput(const std::string& widget) {
    return *samples().objectValue()->find(widget);
}

ComponentProps sample(const std::string& widget) {
    return Wire::decodeWidget(widget, sampleInput(widget));
}

QString sampleText(const std::string& widget, const char* key) {
    return QString::fromStdString(*sampleInput(widget).objectValue()->find(key)->stringValue());
}

TurnUpdate wire(WireEvent event) {
    return TurnUpdate::Wire{std::move(event)};
}

ToolPart toolPart(const std::string& id, const std::string& widget, const ComponentProps& props, bool fold) {
    JSONValue input = JSONValue::parse(
        std::visit([](const auto& kind) { return encodeJSON(kind); }, static_cast<const ComponentProps::variant&>(props)));
    if (fold)
        input.objectValue()->set("fold", JSONValue(true));
    std::string name = "show_" + widget;
    std::replace(name.begin(), name.end(), '-', '_');
    return ToolPart{id, name, std::move(input), JSONValue(), std::nullopt};
}

// The kind's view inside a widget block, when it is open and of that class.
template <class View> View* viewIn(QWidget* folding) {
    auto* component = qobject_cast<FoldingComponent*>(folding);
    return component && component->view() ? qobject_cast<View*>(component->view()->view()) : nullptr;
}

} // namespace

class DispatchTest final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void everyKindOpensItsView_data();
    void everyKindOpensItsView();
    void foldedRows_data();
    void foldedRows();
    void summaryWalk_data();
    void summaryWalk();
    void oneClickOpensForGood();
    void answerKeysUseTheWidgetIndex();
    void viewsKeptAcrossStreamAndReload();
    void gallery();
    void quizAnsweredThroughTheService();

private:
    ChatModel* loadedChat(const std::vector<Message>& history);

    test::ScriptedServer server_;
    TestClock clock_;
    std::unique_ptr<QTemporaryDir> folder_;
    std::unique_ptr<AppModel> app_;
    ScriptedTurns turns_;
};

void DispatchTest::initTestCase() {
    server_.route("GET", "/api/profile", Reply::json(R"({"support":"en","voice":"v1","languages":[{"lang":"de"}]})"));
    server_.route("GET", "/api/cards", Reply::json(R"({"cards":[],"due":0,"hard":0,"all":0})"));
    server_.route("GET", "/api/materials/m1", Reply::json(encodeJSON(test::dogMaterial())));
}

void DispatchTest::init() {
    folder_ = std::make_unique<QTemporaryDir>();
    test::setSession(std::string("t"));
    test::writeDefaults(*folder_, "{}");
    app_ = std::make_unique<AppModel>(test::configFor(server_.url("/"), *folder_), clock_);
    turns_ = {};
    turns_.install(*app_);
}

void DispatchTest::cleanup() {
    app_.reset();
}

ChatModel* DispatchTest::loadedChat(const std::vector<Message>& history) {
    server_.route("GET", "/api/chats/c-m1/messages", Reply::json(encodeJSON(History{history})));
    auto* chat = new ChatModel(ChatSubject(test::dogMaterial()), *app_);
    bool loaded = false;
    chat->load([&] { loaded = true; });
    if (!QTest::qWaitFor([&] { return loaded; }))
        return nullptr;
    return chat;
}

void DispatchTest::everyKindOpensItsView_data() {
    QTest::addColumn<QString>("widget");
    QTest::addColumn<QString>("view");
    const std::vector<std::pair<const char*, const char*>> views{
        {"alternatives", "vesk::AlternativesView"}, {"contrast", "vesk::ContrastView"},
        {"correction", "vesk::CorrectionView"},     {"custom", "vesk::CustomView"},
        {"dialogue", "vesk::DialogueView"},         {"exam-task", "vesk::ExamTaskView"},
        {"examples", "vesk::ExamplesView"},         {"explain", "vesk::ExplainView"},
        {"forms", "vesk::FormsView"},               {"gloss-chunks", "vesk::GlossChunksView"},
        {"next", "vesk::NextView"},                 {"pattern", "vesk::PatternView"},
        {"picture", "vesk::PictureView"},           {"register", "vesk::RegisterView"},
        {"scene", "vesk::SceneView"},               {"sentence-frame", "vesk::SentenceFrameView"},
        {"quiz", "vesk::QuizView"},                 {"shadow", "vesk::ShadowView"},
    };
    QCOMPARE(views.size(), widgetNames.size());
    for (std::size_t i = 0; i < views.size(); ++i) {
        QCOMPARE(std::string_view(views[i].first), widgetNames[i]);
        QTest::newRow(views[i].first) << views[i].first << views[i].second;
    }
}

void DispatchTest::everyKindOpensItsView() {
    QFETCH(QString, widget);
    QFETCH(QString, view);
    const ComponentProps props = sample(widget.toStdString());
    ComponentView component(*app_, props, ComponentContext::forBlock(nullptr, QStringLiteral("t1"), 2), 0, nullptr);
    QCOMPARE(QString::fromLatin1(component.view()->metaObject()->className()), view);
    // The shell inside draws the kind's mark; "next" has none.
    const auto mark = WidgetMark::forProps(props);
    QCOMPARE(component.mark(), mark);
    auto* shell = component.findChild<ComponentShell*>();
    if (mark) {
        QVERIFY(shell && shell->markView());
        // A screen reader reads the mark as the kind's title.
        QCOMPARE(shell->markView()->accessibleName(), FoldingComponent::kindLabel(props.widgetName()));
    } else {
        QVERIFY(!shell || !shell->markView());
    }
}

void DispatchTest::foldedRows_data() {
    QTest::addColumn<QString>("widget");
    QTest::addColumn<QString>("label");
    // The sample's key the summary comes from; empty: no summary.
    QTest::addColumn<QString>("key");
    const std::vector<std::tuple<const char*, const char*, const char*>> rows{
        {"alternatives", "Alternatives", "original"}, {"contrast", "Contrast", ""},
        {"correction", "Correction", ""},             {"custom", "Custom", "title"},
        {"dialogue", "Dialogue", ""},                 {"exam-task", "Exam task", "text"},
        {"examples", "Examples", "target"},           {"explain", "Explain", "title"},
        {"forms", "Forms", "lemma"},                  {"gloss-chunks", "Gloss chunks", "text"},
        {"next", "Next", ""},                         {"pattern", "Pattern", ""},
        {"picture", "Picture", "say"},                {"register", "Register", ""},
        {"scene", "Scene", "title"},                  {"sentence-frame", "Sentence frame", "say"},
        {"quiz", "Quiz", "ask"},                      {"shadow", "Shadow", ""},
    };
    for (const auto& [widget, label, key] : rows)
        QTest::newRow(widget) << widget << label << key;
}

void DispatchTest::foldedRows() {
    QFETCH(QString, widget);
    QFETCH(QString, label);
    QFETCH(QString, key);
    const ComponentProps props = sample(widget.toStdString());
    FoldingComponent folding(*app_, props, ComponentContext::forBlock(nullptr, QStringLiteral("t1"), 0), 0, false,
                             nullptr);
    folding.resize(400, folding.sizeHint().height());
    folding.show();
    QVERIFY(!folding.isOpen());
    FoldedRow* row = folding.foldedRow();
    QVERIFY(row);
    QCOMPARE(row->kindLabel()->text(), label);
    QCOMPARE(FoldingComponent::kindLabel(props.widgetName()), label);
    QCOMPARE(row->toolTip(), QStringLiteral("Open this widget"));
    QCOMPARE(row->markView() != nullptr, widget != QStringLiteral("next"));
    const QString summary = key.isEmpty() ? QString() : sampleText(widget.toStdString(), key.toLatin1().constData());
    QCOMPARE(row->summary(), summary);
    QCOMPARE(row->accessibleName(),
             summary.isEmpty() ? QStringLiteral("Open ") + label : QStringLiteral("Open %1: %2").arg(label, summary));
}

void DispatchTest::summaryWalk_data() {
    QTest::addColumn<QString>("json");
    QTest::addColumn<std::optional<QString>>("summary");
    QTest::newRow("title first") << R"({"lemma":"gehen","title":"Verbs","ask":"?"})" << std::optional<QString>("Verbs");
    QTest::newRow("a non-string title is skipped") << R"({"title":5,"target":"in Ordnung"})"
                                                   << std::optional<QString>("in Ordnung");
    QTest::newRow("null and objects are skipped") << R"({"title":null,"text":{"a":"b"},"say":"Hallo"})"
                                                  << std::optional<QString>("Hallo");
    QTest::newRow("the empty string counts") << R"({"ask":"","lemma":"x"})" << std::optional<QString>("");
    QTest::newRow("no key") << R"({"items":["a"]})" << std::optional<QString>();
    QTest::newRow("not an object") << R"(["title"])" << std::optional<QString>();
}

void DispatchTest::summaryWalk() {
    QFETCH(QString, json);
    QFETCH(std::optional<QString>, summary);
    QCOMPARE(FoldingComponent::summary(JSONValue::parse(json.toStdString())), summary);
}

void DispatchTest::oneClickOpensForGood() {
    // A reference in the summary shows its words; a long summary stays on one line beside the whole label.
    Examples examples = std::get<Examples>(sample("examples"));
    examples.target = "der [Hund](card:hund) bellt " + std::string(200, 'a');
    FoldingComponent folding(*app_, examples, ComponentContext::forBlock(nullptr, QStringLiteral("t1"), 1), 0, false,
                             nullptr);
    folding.resize(320, folding.sizeHint().height());
    folding.show();
    QVERIFY(QTest::qWaitForWindowExposed(&folding));
    FoldedRow* row = folding.foldedRow();
    QVERIFY(row->summary().startsWith(QStringLiteral("der Hund bellt aaa")));
    QCOMPARE(row->height(), row->sizeHint().height());
    QVERIFY(row->sizeHint().height() < 60);
    QCOMPARE(row->kindLabel()->width(), row->kindLabel()->sizeHint().width());
    QVERIFY(row->geometry().right() < folding.width());
    // As drawn: the kind label in the secondary ink, the "·" muted (a label inside a button would take the
    // button's text colour).
    const QImage shot = row->grab().toImage();
    const auto darkestIn = [&shot](QWidget* part) {
        QColor darkest = Qt::white;
        const QRect area(part->pos(), part->size());
        for (int x = area.left(); x <= area.right(); ++x)
            for (int y = area.top(); y <= area.bottom(); ++y)
                if (shot.pixelColor(x, y).lightness() < darkest.lightness())
                    darkest = shot.pixelColor(x, y);
        return darkest;
    };
    const QColor kind = darkestIn(row->kindLabel());
    const QColor dot = darkestIn(row->separatorView());
    QVERIFY2(std::abs(kind.lightness() - Theme::inkSecondary().lightness()) < 16, qPrintable(kind.name()));
    QVERIFY2(std::abs(dot.lightness() - Theme::inkMuted().lightness()) < 30, qPrintable(dot.name()));

    QTest::mouseClick(row, Qt::LeftButton);
    QVERIFY(folding.isOpen());
    QPointer<ComponentView> view = folding.view();
    QVERIFY(view && qobject_cast<ExamplesView*>(view->view()));
    QTRY_VERIFY(!folding.findChild<FoldedRow*>());
    // Nothing folds it again: new props reach the open view.
    examples.target = "die Katze";
    folding.setProps(examples);
    QVERIFY(folding.isOpen());
    QCOMPARE(folding.view(), view.data());
    QCOMPARE(std::get<Examples>(view->props()).target, std::string("die Katze"));

    // Open from the start: the view at once, and no row.
    FoldingComponent open(*app_, examples, ComponentContext::forBlock(nullptr, QStringLiteral("t1"), 1), 0, true,
                          nullptr);
    QVERIFY(open.isOpen() && !open.foldedRow());

    // Props the writer refuses have no summary and still fold and open.
    Shadow shadow = std::get<Shadow>(sample("shadow"));
    shadow.speed = std::numeric_limits<double>::quiet_NaN();
    QCOMPARE(FoldingComponent::summary(ComponentProps(shadow)), std::optional<QString>());
    FoldingComponent hostile(*app_, shadow, ComponentContext::forBlock(nullptr, QStringLiteral("t1"), 0), 0, false,
                             nullptr);
    QCOMPARE(hostile.foldedRow()->accessibleName(), QStringLiteral("Open Shadow"));
    hostile.open();
    QVERIFY(hostile.view());
}

void DispatchTest::answerKeysUseTheWidgetIndex() {
    ChatModel* chat = loadedChat({});
    QVERIFY(chat);
    // Block positions 3 and 5 hold the widgets with indices 1 and 2.
    FoldingComponent quiz(*app_, sample("quiz"), ComponentContext::forBlock(chat, QStringLiteral("t1"), 3), 1, true,
                          nullptr);
    FoldingComponent exam(*app_, sample("exam-task"), ComponentContext::forBlock(chat, QStringLiteral("t1"), 5), 2,
                          true, nullptr);
    auto* quizView = qobject_cast<QuizView*>(quiz.view()->view());
    auto* examView = qobject_cast<ExamTaskView*>(exam.view()->view());
    QVERIFY(quizView && examView);
    quizView->pickOption(0);
    QVERIFY(chat->quizAnswers().contains(QuizKey{"t1", 1}));
    QCOMPARE(turns_.starts.back().target, std::optional(AnswerTarget(QuizTarget{"t1", 1})));
    turns_.last().finish();
    QTRY_VERIFY(!chat->running());
    examView->answer(0);
    QVERIFY(chat->quizAnswers().contains(QuizKey{"t1", 2}));
    QCOMPARE(turns_.starts.back().target, std::optional(AnswerTarget(QuizTarget{"t1", 2})));
    turns_.last().finish();
    QTRY_VERIFY(!chat->running());
    chat->release();
}

void DispatchTest::viewsKeptAcrossStreamAndReload() {
    ChatModel* chat = loadedChat({});
    QVERIFY(chat);
    ChatView view(*app_, *chat);
    view.resize(700, 700);
    view.show();
    chat->setDraft(QStringLiteral("Frage"));
    chat->send();
    TurnStarted started;
    started.learner.id = "q1";
    started.learner.role = Message::Role::learner;
    started.learner.text = "Frage";
    started.learner.at = "2025-03-07T14:05:09Z";
    started.tutor = Message{};
    started.tutor->id = "t1";
    started.tutor->role = Message::Role::tutor;
    started.tutor->status = Message::Status::streaming;
    turns_.last().send(TurnUpdate::Started{started});

    Quiz quiz = std::get<Quiz>(sample("quiz"));
    quiz.kind = Quiz::Kind::translate;
    quiz.options.reset();
    quiz.answer = std::string("The dog barks.");
    ExamTask exam = std::get<ExamTask>(sample("exam-task"));
    exam.seconds = 60;
    GlossChunks gloss = std::get<GlossChunks>(sample("gloss-chunks"));
    turns_.last().send(wire(ReplyText{"Übersetze: "}));
    turns_.last().send(wire(WidgetTag{0, quiz, false}));
    turns_.last().send(wire(ReplyText{"Dann lies: "}));
    turns_.last().send(wire(WidgetTag{1, gloss, true}));
    turns_.last().send(wire(WidgetTag{2, exam, false}));
    TutorTurnView* reply = nullptr;
    QTRY_VERIFY((reply = qobject_cast<TutorTurnView*>(view.row("t1"))) && reply->blockViews().size() == 5);
    const std::vector<QWidget*> blocks = reply->blockViews();
    auto* quizView = viewIn<QuizView>(blocks[1]);
    QVERIFY(quizView);
    auto* glossBlock = qobject_cast<FoldingComponent*>(blocks[3]);
    QVERIFY(glossBlock && !glossBlock->isOpen());
    QCOMPARE(glossBlock->context().owner, QStringLiteral("t1:3"));
    QCOMPARE(glossBlock->tag(), std::int64_t(1));

    // The learner types into the quiz and opens the folded widget while the reply streams.
    auto* field = quizView->field();
    QVERIFY(field);
    QTest::keyClicks(field, "The dog");
    QCOMPARE(quizView->typed(), QStringLiteral("The dog"));
    QTest::mouseClick(glossBlock->foldedRow(), Qt::LeftButton);
    QVERIFY(glossBlock->isOpen());
    auto* glossView = viewIn<GlossChunksView>(glossBlock);
    QVERIFY(glossView);
    auto* examView = viewIn<ExamTaskView>(blocks[4]);
    QVERIFY(examView && examView->badge());
    clock_.advance(std::chrono::seconds(5));
    QTRY_COMPARE(examView->badge()->text(), QStringLiteral("0:55"));

    // A picture arrives: the widget's tag again, with new props. Only that widget changes, in place.
    gloss.chunks.front().image = "img-1";
    turns_.last().send(wire(WidgetTag{1, gloss, true}));
    QTRY_COMPARE(std::get<GlossChunks>(glossBlock->props()).chunks.front().image, std::optional<std::string>("img-1"));
    QCOMPARE(reply->blockViews(), blocks);
    QVERIFY(glossBlock->isOpen());
    // The gloss view holds no learner state: it is drawn anew inside the same component.
    glossView = viewIn<GlossChunksView>(glossBlock);
    QVERIFY(glossView);
    QCOMPARE(viewIn<QuizView>(blocks[1]), quizView);
    QCOMPARE(viewIn<ExamTaskView>(blocks[4]), examView);
    // New quiz and exam props keep the draft and the countdown.
    quiz.explain = "Bellen: to bark.";
    exam.explain = "Zeile 2.";
    turns_.last().send(wire(WidgetTag{0, quiz, false}));
    turns_.last().send(wire(WidgetTag{2, exam, false}));
    QTRY_COMPARE(std::get<ExamTask>(qobject_cast<FoldingComponent*>(blocks[4])->props()).explain, exam.explain);
    QCOMPARE(viewIn<QuizView>(blocks[1]), quizView);
    QCOMPARE(quizView->typed(), QStringLiteral("The dog"));
    QCOMPARE(quizView->field(), field);
    QCOMPARE(field->toPlainText(), QStringLiteral("The dog"));
    QCOMPARE(examView->badge()->text(), QStringLiteral("0:55"));

    // The stored reply and the reload after `finished` keep every view and its state.
    Message stored;
    stored.id = "t1";
    stored.role = Message::Role::tutor;
    stored.at = "2025-03-07T14:05:09Z";
    stored.content = TurnContent{"", {ReplyPart(TextPart{"Übersetze: "}), ReplyPart(toolPart("w1", "quiz", quiz, false)),
                                      ReplyPart(TextPart{"Dann lies: "}), ReplyPart(toolPart("w2", "gloss-chunks", gloss, true)),
                                      ReplyPart(toolPart("w3", "exam-task", exam, false))}};
    turns_.last().send(TurnUpdate::Finished{stored});
    turns_.last().finish();
    QTRY_VERIFY(!chat->running());
    server_.route("GET", "/api/chats/c-m1/messages", Reply::json(encodeJSON(History{{started.learner, stored}})));
    bool loaded = false;
    chat->load([&] { loaded = true; });
    QTRY_VERIFY(loaded);
    QCOMPARE(view.row("t1"), reply);
    QCOMPARE(reply->blockViews(), blocks);
    QVERIFY(glossBlock->isOpen());
    QCOMPARE(viewIn<GlossChunksView>(glossBlock), glossView);
    QCOMPARE(viewIn<QuizView>(blocks[1]), quizView);
    QCOMPARE(quizView->typed(), QStringLiteral("The dog"));
    QCOMPARE(viewIn<ExamTaskView>(blocks[4]), examView);
    QCOMPARE(examView->badge()->text(), QStringLiteral("0:55"));
    chat->release();
}

void DispatchTest::gallery() {
    QWidget page;
    page.setAutoFillBackground(true);
    QPalette palette = page.palette();
    palette.setColor(QPalette::Window, Theme::canvas());
    page.setPalette(palette);
    auto* columns = new QHBoxLayout(&page);
    auto* open = new QVBoxLayout;
    auto* folded = new QVBoxLayout;
    columns->addLayout(open, 3);
    columns->addLayout(folded, 2);
    for (std::size_t i = 0; i < widgetNames.size(); ++i) {
        const std::string name(widgetNames[i]);
        const auto context = ComponentContext::forBlock(nullptr, QStringLiteral("t1"), static_cast<int>(i));
        open->addWidget(new FoldingComponent(*app_, sample(name), context, static_cast<std::int64_t>(i), true, nullptr));
        folded->addWidget(new FoldingComponent(*app_, sample(name), context, static_cast<std::int64_t>(i), false, nullptr));
    }
    open->addStretch();
    folded->addStretch();
    page.resize(1400, page.heightForWidth(1400) > 0 ? page.heightForWidth(1400) : page.sizeHint().height());
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    QApplication::processEvents();
    QCOMPARE(page.findChildren<FoldedRow*>().size(), qsizetype(widgetNames.size()));
    test::saveArtefact(&page, QStringLiteral("widget-gallery"));
    // Every widget in both states: open with its view, or folded to one row; inside its column, readable.
    for (int i = 0; i < int(widgetNames.size()); ++i) {
        const std::string name(widgetNames[i]);
        auto* shown = qobject_cast<FoldingComponent*>(open->itemAt(i)->widget());
        auto* closed = qobject_cast<FoldingComponent*>(folded->itemAt(i)->widget());
        QVERIFY(shown && closed);
        QVERIFY2(shown->isOpen() && !closed->isOpen(), name.c_str());
        // Folding saves room; the next-step chips, open, are already a bare row without a shell.
        if (name != "next")
            QVERIFY2(closed->height() < shown->height(), name.c_str());
        QVERIFY2(open->geometry().contains(shown->geometry()), name.c_str());
        QVERIFY2(folded->geometry().contains(closed->geometry()), name.c_str());
        // A folded row elides its summary by design; an open widget shows its texts whole.
        QVERIFY2(test::cutTexts(shown).isEmpty(), qPrintable(test::cutTexts(shown).join(u'\n')));
    }
}

// vesk-server runs the turns, its gateway on the scripted model server: a reply with a quiz and a folded
// gloss widget, and the quiz answered in the chat.
void DispatchTest::quizAnsweredThroughTheService() {
    const std::string quizInput =
        R"({"kind":"choice","ask":"Was bellt?","options":["der Hund","die Katze"],"answer":0,"explain":"Hunde bellen."})";
    JSONValue folded = sampleInput("gloss-chunks");
    folded.objectValue()->set("fold", JSONValue(true));
    const std::string glossInput = folded.write();
    test::ServiceRoad road(R"({"replies":[
      {"steps":[{"text":"Schau: "},
                {"tool":{"id":"w1","name":"show_quiz","input":)" + quizInput + R"(},"pieces":2},
                {"tool":{"id":"w2","name":"show_gloss_chunks","input":)" + glossInput + R"(}}]},
      {"steps":[{"text":"Fertig."}]},
      {"steps":[{"text":"Richtig, der Hund bellt."}]}]})",
                           *folder_, clock_);
    AppModel& app = road.app;
    QTRY_VERIFY(app.profile());
    const Material stored = road.paste("Der Hund", "Der Hund bellt. Die Katze schläft.");
    auto* chat = new ChatModel(stored, app);
    bool done = false;
    chat->load([&] { done = true; });
    QTRY_VERIFY(done);
    ChatView view(app, *chat);
    view.resize(760, 900);
    view.show();

    chat->setDraft(QStringLiteral("Zeig mir was."));
    chat->send();
    QTRY_VERIFY_WITH_TIMEOUT(!chat->running(), 20000);
    const std::string replyID = chat->entries().back().id;
    // The text after the widgets too, once the reload after the turn has settled.
    TutorTurnView* reply = nullptr;
    QTRY_VERIFY((reply = qobject_cast<TutorTurnView*>(view.row(replyID))) && reply->blockViews().size() == 4);
    auto* quizBlock = qobject_cast<FoldingComponent*>(reply->blockViews()[1]);
    auto* glossBlock = qobject_cast<FoldingComponent*>(reply->blockViews()[2]);
    QVERIFY(quizBlock && quizBlock->isOpen());
    QVERIFY(glossBlock && !glossBlock->isOpen());
    QCOMPARE(glossBlock->foldedRow()->accessibleName(),
             QStringLiteral("Open Gloss chunks: ") + sampleText("gloss-chunks", "text"));

    auto* quiz = viewIn<QuizView>(quizBlock);
    QVERIFY(quiz);
    quiz->pickOption(0);
    QCOMPARE(quiz->state(), AnswerState::pending);
    QTRY_VERIFY_WITH_TIMEOUT(!chat->running(), 20000);
    const GivenAnswer& answer = chat->quizAnswers().at(QuizKey{replyID, 0});
    QVERIFY(answer.result);
    QCOMPARE(answer.result->correct, std::optional(true));
    QCOMPARE(viewIn<QuizView>(quizBlock), quiz);
    QCOMPARE(quiz->state(), AnswerState::answered);
    auto* verdict = quiz->findChild<QWidget*>(QStringLiteral("verdict"));
    QVERIFY(verdict);
    QVERIFY(verdict->findChild<QLabel*>()->text() == QStringLiteral("Right"));
    view.scrollArea()->verticalScrollBar()->setValue(0);
    test::saveArtefact(&view, QStringLiteral("quiz-answered"));
    chat->release();
}

std::unique_ptr<QObject> makeDispatchTest() {
    return std::make_unique<DispatchTest>();
}

#include "DispatchTest.moc"
