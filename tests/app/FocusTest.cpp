// Where the keyboard is along the learner's road, walked by keyboard: signing in (a first time too) and out,
// a quiz and an exam option answered, a widget saved to the bag, the sidebar, a reply's Tab order, the chat
// moved to its own window, a gloss tile added to the chat, a text pasted or opened from the library or its
// tab, an offered step and a saved card's chip pressed, the library's list and Settings reached backwards by
// Tab. Nothing leaves the keyboard nowhere: at every stop the focused control has a name, shows its focus
// mark, and stands in view inside every scroll area that holds it. Every way of sending brings the new
// question to the top of the transcript, and the keyboard along into view.

#include "AppFixture.h"
#include "ScriptedTurns.h"
#include "bag/BagList.h"
#include "bag/BagView.h"
#include "chat/ChatView.h"
#include "chat/ChatWindow.h"
#include "chat/ChatWindowView.h"
#include "chat/Composer.h"
#include "chat/Transcript.h"
#include "components/FocusMark.h"
#include "components/FocusOrder.h"
#include "library/LibraryView.h"
#include "overlay/Overlay.h"
#include "overlay/Pill.h"
#include "reader/MaterialView.h"
#include "settings/SettingsView.h"
#include "settings/SignInView.h"
#include "shell/NewTextPage.h"
#include "text/Accessibility.h"
#include "text/SelectableText.h"
#include "text/SelectionPresenter.h"
#include "settings/WebSignIn.h"
#include "shell/AppRoot.h"
#include "shell/MainView.h"
#include "shell/RootWindow.h"
#include "state/ChatModel.h"
#include "widgets/FoldingComponent.h"
#include "widgets/GlossChunksView.h"

#include "harness/Wire.h"
#include "service/Coding.h"
#include "support/ScriptedServer.h"

#include <QAbstractScrollArea>
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QMouseEvent>
#include <QVariantAnimation>
#include <QUrlQuery>

#include <set>

using namespace vesk;
using test::Reply;
using test::ScriptedTurns;

namespace {

const char* profileJSON = R"({"support":"en","voice":"v1","languages":[{"lang":"de"}]})";

// A history of `count` questions with their replies.
std::vector<Message> pairs(int count) {
    std::vector<Message> out;
    for (int i = 0; i < count; ++i) {
        Message question;
        question.id = "q" + std::to_string(i);
        question.role = Message::Role::learner;
        question.text = "Frage " + std::to_string(i);
        question.at = "2025-03-07T14:05:09Z";
        Message reply;
        reply.id = "t" + std::to_string(i);
        reply.role = Message::Role::tutor;
        reply.content = TurnContent{"", {ReplyPart(TextPart{"Antwort " + std::to_string(i)})}};
        reply.status = Message::Status::done;
        reply.at = question.at;
        out.push_back(std::move(question));
        out.push_back(std::move(reply));
    }
    return out;
}

const char* quizInput = R"({"kind":"choice","ask":"Welches Wort passt?","options":["hat","ist","wird"],)"
                        R"("answer":0,"explain":"Zurückgebracht nimmt haben."})";

ComponentProps widget(const std::string& name, const std::string& json) {
    return Wire::decodeWidget(name, JSONValue::parse(json));
}

// The sample input of a harness tool, as its props.
ComponentProps sample(const std::string& name) {
    QFile file(QStringLiteral(VESK_SOURCE_DIR "/resources/harness/tools.json"));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("tools.json is missing");
    const JSONValue tools = JSONValue::parse(file.readAll().toStdString());
    for (const JSONValue& tool : *tools.arrayValue())
        if (const auto* named = tool.objectValue()->find("widget"); named && *named->stringValue() == name)
            return Wire::decodeWidget(name, *tool.objectValue()->find("sample"));
    qFatal("no sample for %s", name.c_str());
}

TurnUpdate wire(WireEvent event) {
    return TurnUpdate::Wire{std::move(event)};
}

// The start of a turn whose rows are "q-`id`" and "t-`id`", with the verdict of an answer it checks (whose
// question is the answer's action alone).
TurnUpdate started(const std::string& id = "new", std::optional<AnswerResult> answer = std::nullopt) {
    TurnStarted s;
    s.learner.id = "q-" + id;
    s.learner.role = Message::Role::learner;
    if (answer)
        s.learner.action = "answer";
    else
        s.learner.text = "Noch eine Frage";
    s.answer = std::move(answer);
    s.learner.at = "2025-03-07T14:05:09Z";
    Message tutor;
    tutor.id = "t-" + id;
    tutor.role = Message::Role::tutor;
    tutor.status = Message::Status::streaming;
    s.tutor = tutor;
    return TurnUpdate::Started{s};
}

QString nameOf(QWidget* widget) {
    QAccessibleInterface* node = widget ? QAccessible::queryAccessibleInterface(widget) : nullptr;
    return node ? node->text(QAccessible::Name) : QString();
}

// How far the top of `row` stands below the top of the transcript's view.
int belowTop(ChatView& view, const QWidget& row) {
    return row.mapTo(view.scrollArea()->viewport(), QPoint()).y();
}

// What is wrong with where the focus is, for a control named `name` (any name when null); empty when nothing
// is.
QString focusFault(const QString& name) {
    QWidget* focus = QApplication::focusWidget();
    if (!focus)
        return QStringLiteral("nothing has the focus (waiting for \"%1\")").arg(name);
    const QString here =
        QStringLiteral("%1 \"%2\"").arg(QString::fromLatin1(focus->metaObject()->className()), nameOf(focus));
    if (!name.isNull() && nameOf(focus) != name)
        return here + QStringLiteral(" has the focus, not \"%1\"").arg(name);
    if (nameOf(focus).trimmed().isEmpty())
        return here + QStringLiteral(" has no name");
    if (!focus->isVisible())
        return here + QStringLiteral(" is hidden");
    for (QWidget* up = focus->parentWidget(); up; up = up->parentWidget())
        if (auto* area = qobject_cast<QAbstractScrollArea*>(up);
            area && area->viewport()->isAncestorOf(focus)) {
            const QRect shown(focus->mapTo(area->viewport(), QPoint()), focus->size());
            if (!area->viewport()->rect().contains(shown) &&
                !(shown.height() > area->viewport()->height() && shown.top() <= 0 &&
                  shown.bottom() >= area->viewport()->height()))
                return here + QStringLiteral(" stands at y = %1 in a view %2 high (%3)")
                                  .arg(shown.top())
                                  .arg(area->viewport()->height())
                                  .arg(area->accessibleName());
        }
    // The keys brought it there: it shows the focus mark.
    // A list marks its current row itself.
    const Qt::FocusReason why = focusReason(*focus);
    auto* list = qobject_cast<BagList*>(focus);
    if (why != Qt::MouseFocusReason && why != Qt::ActiveWindowFocusReason && why != Qt::NoFocusReason &&
        FocusMark::shownOn() != focus && !(list && list->marksCurrent()))
        return here + QStringLiteral(" does not show its focus mark");
    return {};
}

} // namespace

class FocusTest final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void focusAlongTheRoad_data();
    void focusAlongTheRoad();
    void sendingBringsTheQuestionUp_data();
    void sendingBringsTheQuestionUp();

private:
    void makeApp(const std::string& defaults, bool signedIn);
    void showActive(QWidget& window);
    // The next stop of the row: the focus is on the control so named, shown.
    void stop();
    // A chat of the material with a long history and a reply to a new question, played by the test.
    ChatView* chatWith(const std::vector<TurnUpdate>& reply);

    void signIn();
    void answerOption(const ComponentProps& props, const QString& option, const std::string& given);
    void quizAnswered();
    void examOption();
    void saveToTheBag();
    void sidebar();
    void replyOrder();
    void detachChat();
    void glossTileKey();
    void firstSignIn();
    void signOut();
    void pasteText();
    void libraryText();
    void tabRow();
    void offeredStep();
    void savedChip();
    void yourTexts();
    void settingsBackwards();

    // Signed in, the main window shown; `open` is a text's tab.
    void mainWindow(bool open);
    // The main window on the library, its texts shown; nullptr when they do not show.
    LibraryView* libraryShown();
    // Space on `control`, the keyboard on it as Tab puts it.
    static void press(QWidget& control);
    // Offscreen, the pill that follows the place the learner reads takes the active window as it shows: the
    // main window gets it back, once a control of it holds the keyboard, which it gives back.
    void backToMainWindow();

    test::ScriptedServer server_;
    TestClock clock_;
    std::unique_ptr<QTemporaryDir> folder_;
    std::unique_ptr<AppModel> app_;
    std::unique_ptr<AppRoot> parts_;
    std::unique_ptr<RootWindow> root_;
    std::unique_ptr<ChatView> view_;
    ChatModel* chat_ = nullptr;
    ScriptedTurns turns_;
    QStringList stops_;
};

void FocusTest::initTestCase() {
    // As the app does: texts and drawn controls are named for a screen reader.
    Accessibility::install(clock_);
    watchFocus();
    server_.route("GET", "/api/profile", Reply::json(profileJSON));
    server_.route("GET", "/api/cards", Reply::json(R"({"cards":[],"due":0,"hard":0,"all":0})"));
    server_.route("GET", "/api/materials",
                  Reply::json(R"({"materials":[{"id":"m1","title":"Der Hund","kind":"text","path":[],)"
                              R"("starter":false,"languages":["de"],"cards":0,"known":0,"touched":0,)"
                              R"("sentences":0,"progress":0}]})"));
    server_.route("GET", "/api/materials/m1", Reply::json(encodeJSON(test::dogMaterial())));
    server_.route("GET", "/api/chats/c-m1/messages", Reply::json(encodeJSON(History{pairs(12)})));
    server_.route("POST", "/api/auth/token",
                  Reply::json(R"({"token":"t","account":{"id":"a1","name":"Ada"}})"));
}

void FocusTest::init() {
    folder_ = std::make_unique<QTemporaryDir>();
    turns_ = ScriptedTurns();
}

void FocusTest::cleanup() {
    server_.route("GET", "/api/profile", Reply::json(profileJSON));
    view_.reset();
    if (chat_)
        chat_->release();
    chat_ = nullptr;
    if (parts_)
        parts_->chats().close();
    root_.reset();
    parts_.reset();
    turns_.finishAll();
    app_.reset();
}

void FocusTest::makeApp(const std::string& defaults, bool signedIn) {
    test::setSession(signedIn ? std::optional<std::string>("t") : std::nullopt);
    test::writeDefaults(*folder_, defaults);
    app_ = std::make_unique<AppModel>(test::configFor(server_.url("/"), *folder_), clock_);
    turns_.install(*app_);
    parts_ = std::make_unique<AppRoot>(*app_);
}

void FocusTest::showActive(QWidget& window) {
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QApplication::setActiveWindow(&window);
    QVERIFY(QTest::qWaitForWindowActive(&window));
}

void FocusTest::stop() {
    QVERIFY2(!stops_.isEmpty(), "a stop more than the row lists");
    const QString name = stops_.takeFirst();
    QTRY_VERIFY2(focusFault(name).isEmpty(), qPrintable(focusFault(name)));
    test::saveArtefact(QApplication::focusWidget()->window(), QStringLiteral("focus-stop-") + name);
}

ChatView* FocusTest::chatWith(const std::vector<TurnUpdate>& reply) {
    chat_ = new ChatModel(ChatSubject(test::dogMaterial()), *app_);
    bool loaded = false;
    chat_->load([&] { loaded = true; });
    if (!QTest::qWaitFor([&] { return loaded; }))
        return nullptr;
    view_ = std::make_unique<ChatView>(*app_, *chat_);
    view_->resize(640, 520);
    showActive(*view_);
    chat_->setDraft(QStringLiteral("Noch eine Frage"));
    chat_->send();
    turns_.play(reply);
    if (!QTest::qWaitFor([&] { return !chat_->running() && view_->row("t-new"); }))
        return nullptr;
    return view_.get();
}

void FocusTest::focusAlongTheRoad_data() {
    QTest::addColumn<QString>("road");
    QTest::addColumn<QStringList>("stops");
    QTest::newRow("sign in") << "signIn" << QStringList{"Cancel", "Paste text…"};
    QTest::newRow("a quiz answered") << "quizAnswered"
                                     << QStringList{"Welches Wort passt?", "Message"};
    QTest::newRow("an exam option") << "examOption"
                                    << QStringList{"Wanneer kunt u niet naar de bibliotheek?", "Message"};
    QTest::newRow("save to your bag") << "saveToTheBag" << QStringList{QString()};
    QTest::newRow("the sidebar") << "sidebar"
                                 << QStringList{"Library", "Bag", "Settings", "Der Hund", "New text"};
    QTest::newRow("a reply's Tab order") << "replyOrder" << QStringList{};
    QTest::newRow("the chat detached") << "detachChat" << QStringList{"Message"};
    QTest::newRow("a gloss tile's key") << "glossTileKey" << QStringList{"Ze \u2014 she"};
    QTest::newRow("a first sign-in") << "firstSignIn" << QStringList{"You speak"};
    QTest::newRow("signing out") << "signOut" << QStringList{"Sign in"};
    QTest::newRow("a text pasted") << "pasteText" << QStringList{"Language and goal"};
    QTest::newRow("a text from the library") << "libraryText" << QStringList{"Language and goal"};
    QTest::newRow("a text's tab") << "tabRow" << QStringList{"Language and goal"};
    QTest::newRow("an offered step") << "offeredStep" << QStringList{"Weiter?"};
    QTest::newRow("a saved card's chip") << "savedChip" << QStringList{"Cards"};
    QTest::newRow("your texts") << "yourTexts" << QStringList{"Der Hund"};
    QTest::newRow("Settings backwards") << "settingsBackwards" << QStringList{"Sign out"};
}

void FocusTest::focusAlongTheRoad() {
    QFETCH(QString, road);
    QFETCH(QStringList, stops);
    stops_ = stops;
    const std::map<QString, void (FocusTest::*)()> roads{
        {QStringLiteral("signIn"), &FocusTest::signIn},
        {QStringLiteral("quizAnswered"), &FocusTest::quizAnswered},
        {QStringLiteral("examOption"), &FocusTest::examOption},
        {QStringLiteral("saveToTheBag"), &FocusTest::saveToTheBag},
        {QStringLiteral("sidebar"), &FocusTest::sidebar},
        {QStringLiteral("replyOrder"), &FocusTest::replyOrder},
        {QStringLiteral("detachChat"), &FocusTest::detachChat},
        {QStringLiteral("glossTileKey"), &FocusTest::glossTileKey},
        {QStringLiteral("firstSignIn"), &FocusTest::firstSignIn},
        {QStringLiteral("signOut"), &FocusTest::signOut},
        {QStringLiteral("pasteText"), &FocusTest::pasteText},
        {QStringLiteral("libraryText"), &FocusTest::libraryText},
        {QStringLiteral("tabRow"), &FocusTest::tabRow},
        {QStringLiteral("offeredStep"), &FocusTest::offeredStep},
        {QStringLiteral("savedChip"), &FocusTest::savedChip},
        {QStringLiteral("yourTexts"), &FocusTest::yourTexts},
        {QStringLiteral("settingsBackwards"), &FocusTest::settingsBackwards}};
    (this->*roads.at(road))();
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(stops_.isEmpty(),
             qPrintable(QStringLiteral("stops not reached: ") + stops_.join(QLatin1String(", "))));
}

void FocusTest::sendingBringsTheQuestionUp_data() {
    QTest::addColumn<QString>("widget");
    QTest::addColumn<QString>("way");
    // Where the keyboard is once the question stands at the top: "composer" or "question" (its first control).
    QTest::addColumn<QString>("keyboard");
    QTest::newRow("typed") << "" << "typed" << "composer";
    QTest::newRow("a quiz option by mouse") << "quiz" << "mouse" << "composer";
    QTest::newRow("a quiz option by key") << "quiz" << "key" << "composer";
    QTest::newRow("a quiz option by accessibility press") << "quiz" << "press" << "composer";
    QTest::newRow("an exam option by mouse") << "exam-task" << "mouse" << "composer";
    QTest::newRow("an exam option by key") << "exam-task" << "key" << "composer";
    QTest::newRow("an exam option by accessibility press") << "exam-task" << "press" << "composer";
    QTest::newRow("an action from the selection card") << "" << "selection" << "question";
}

// However the learner sends, the new question's bubble ends at the top of the view, however far the
// transcript has to move; a keyboard focus that the move carried out of view comes into view with it.
void FocusTest::sendingBringsTheQuestionUp() {
    QFETCH(QString, widget);
    QFETCH(QString, way);
    QFETCH(QString, keyboard);
    makeApp("{}", true);
    std::vector<TurnUpdate> reply{started(), wire(ReplyText{"Eine Frage. "})};
    if (widget == QLatin1String("quiz"))
        reply.push_back(wire(WidgetTag{0, ::widget("quiz", quizInput), false}));
    else if (!widget.isEmpty())
        reply.push_back(wire(WidgetTag{0, sample(widget.toStdString()), false}));
    ChatView* view = chatWith(reply);
    QVERIFY(view);
    QTRY_VERIFY(view->findChildren<QVariantAnimation*>().isEmpty());
    const std::size_t before = chat_->entries().size();
    QAbstractButton* option = view->row("t-new")->findChild<QAbstractButton*>(QStringLiteral("option1"));
    QVERIFY(widget.isEmpty() || option);
    if (way == QLatin1String("typed")) {
        view->composer()->field()->setFocus(Qt::MouseFocusReason);
        QTest::keyClicks(view->composer()->field(), QStringLiteral("Und dann?"));
        QTest::keyClick(view->composer()->field(), Qt::Key_Return);
    } else if (way == QLatin1String("mouse")) {
        QTest::mouseClick(option, Qt::LeftButton);
    } else if (way == QLatin1String("key")) {
        option->setFocus(Qt::TabFocusReason);
        QTest::keyClick(option, Qt::Key_Space);
    } else if (way == QLatin1String("press")) {
        // A screen reader's user reaches the option by Tab and presses it through the reader.
        option->setFocus(Qt::TabFocusReason);
        QAccessibleInterface* node = QAccessible::queryAccessibleInterface(option);
        QVERIFY(node && node->actionInterface());
        node->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    } else {
        // A word of an earlier reply, far above, clicked into and selected by a right click; then an action of
        // the card.
        auto* text = view->row("t11")->findChild<SelectableText*>();
        QVERIFY(text);
        text->setFocus(Qt::MouseFocusReason);
        const QPointF at = text->rangeRect({0, 1}).center();
        for (const auto type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
            QMouseEvent event(type, at, text->mapToGlobal(at), Qt::RightButton,
                              type == QEvent::MouseButtonPress ? Qt::RightButton : Qt::NoButton, Qt::NoModifier);
            QApplication::sendEvent(text, &event);
        }
        auto& presenter = static_cast<SilentSelectionPresenter&>(app_->selection());
        QVERIFY(presenter.shown() && presenter.shown()->menu.run);
        presenter.shown()->menu.run(QStringLiteral("explain"));
    }
    QTRY_VERIFY(chat_->entries().size() > before);
    QVERIFY(chat_->entries()[before].learner());
    TranscriptRow* question = view->row(chat_->entries()[before].id);
    QVERIFY(question);
    QTRY_VERIFY2(std::abs(belowTop(*view, *question)) <= 2,
                 qPrintable(QStringLiteral("the question stands %1 px below the top").arg(belowTop(*view, *question))));
    QTRY_VERIFY(view->findChildren<QVariantAnimation*>().isEmpty());
    QVERIFY2(std::abs(belowTop(*view, *question)) <= 2,
             qPrintable(QStringLiteral("the question stands %1 px below the top").arg(belowTop(*view, *question))));
    // The action opens the chat where it is shown: the view's window keeps its focus for when it is back.
    QWidget* focus = view->QWidget::window()->focusWidget();
    if (keyboard == QLatin1String("composer"))
        QCOMPARE(focus, view->composer()->field());
    else
        QVERIFY2(focus && question->isAncestorOf(focus), focus ? focus->metaObject()->className() : "nothing");
    if (focus && view->scrollArea()->isAncestorOf(focus)) {
        QWidget* viewport = view->scrollArea()->viewport();
        const QRect shown(focus->mapTo(viewport, QPoint()), focus->size());
        QVERIFY2(focus->isVisible() && viewport->rect().contains(shown),
                 qPrintable(QStringLiteral("the focus stands at y = %1 in a view %2 high").arg(shown.top()).arg(viewport->height())));
    }
}

// Space on "Sign in": the keyboard goes to Cancel; signed in, to the page's first control.
void FocusTest::signIn() {
    makeApp("{}", false);
    root_ = std::make_unique<RootWindow>(*app_, *parts_);
    QUrl page;
    root_->signInView()->web().setOpener([&](const QUrl& address, auto) { page = address; });
    showActive(*root_);
    QPushButton* button = root_->signInView()->button();
    button->setFocus(Qt::TabFocusReason);
    QTest::keyClick(button, Qt::Key_Space);
    QVERIFY(root_->signInView()->busy());
    stop();
    const QString state = QUrlQuery(page).queryItemValue(QStringLiteral("state"));
    root_->signInView()->web().handleCallback(QUrl(QStringLiteral("vesk://signin?code=c1&state=") + state));
    QTRY_VERIFY(root_->mainView());
    QTRY_VERIFY(app_->profileLoaded());
    stop();
}

// Space on an option of a quiz or an exam: the answered view keeps the keyboard on a named control in view.
// The options close while the answer is checked: the question, the named control before them, holds the
// keyboard until the answer's bubble has gone to the top and carried it out of view; the bubble, an action
// alone, has no control, nor has the reply yet: the keyboard goes to the composer.
void FocusTest::answerOption(const ComponentProps& props, const QString& option, const std::string& given) {
    makeApp("{}", true);
    ChatView* view = chatWith({started(), wire(ReplyText{"Eine Frage. "}), wire(WidgetTag{0, props, false})});
    QVERIFY(view);
    auto* button = view->row("t-new")->findChild<QAbstractButton*>(option);
    QVERIFY(button);
    button->setFocus(Qt::TabFocusReason);
    QTest::keyClick(button, Qt::Key_Space);
    QVERIFY(!chat_->quizAnswers().empty());
    stop();
    turns_.play({started("checked", AnswerResult{given, false, 0})});
    QTRY_VERIFY(view->row("q-checked"));
    QTRY_VERIFY2(std::abs(belowTop(*view, *view->row("q-checked"))) <= 2,
                 qPrintable(QStringLiteral("the answer stands %1 px below the top").arg(belowTop(*view, *view->row("q-checked")))));
    QTRY_VERIFY(view->findChildren<QVariantAnimation*>().isEmpty());
    stop();
}

void FocusTest::quizAnswered() {
    answerOption(widget("quiz", quizInput),
                 QStringLiteral("option1"), "1");
}

void FocusTest::examOption() {
    answerOption(sample("exam-task"), QStringLiteral("option2"), "2");
}

// Space on a widget's "Save to your bag": the save turn's question goes to the top and carries the button out
// of view; the keyboard goes to the question's quote, the new turn's first control.
void FocusTest::saveToTheBag() {
    makeApp("{}", true);
    ChatView* view =
        chatWith({started(), wire(ReplyText{"Beispiele. "}), wire(WidgetTag{0, sample("examples"), false})});
    QVERIFY(view);
    QAbstractButton* save = nullptr;
    for (auto* button : view->row("t-new")->findChildren<QAbstractButton*>())
        if (button->accessibleName() == QStringLiteral("Save to your bag") && button->isVisible())
            save = button;
    QVERIFY(save);
    save->setFocus(Qt::TabFocusReason);
    view->scrollArea()->ensureWidgetVisible(save); // as Tab does
    QTRY_VERIFY(focusFault(QStringLiteral("Save to your bag")).isEmpty());
    const std::size_t entries = chat_->entries().size();
    QTest::keyClick(save, Qt::Key_Space);
    QTRY_VERIFY(chat_->entries().size() > entries);
    TranscriptRow* question = view->row(chat_->entries()[entries].id);
    QVERIFY(question);
    QTRY_VERIFY(std::abs(belowTop(*view, *question)) <= 2);
    QTRY_VERIFY(view->findChildren<QVariantAnimation*>().isEmpty());
    stop();
    QVERIFY(question->isAncestorOf(QApplication::focusWidget()));
}

// Tab from the sidebar button: each row shows its mark, the list of open texts is no stop of its own, and
// a row remade under the keyboard keeps it.
void FocusTest::sidebar() {
    makeApp(R"({"openTabs":["m1"]})", true);
    root_ = std::make_unique<RootWindow>(*app_, *parts_);
    showActive(*root_);
    QTRY_VERIFY(app_->profileLoaded());
    Material shown = test::dogMaterial();
    app_->tabs().setInfo(shown);
    QApplication::processEvents();
    root_->mainView()->sidebarButton()->setFocus(Qt::TabFocusReason);
    while (!stops_.isEmpty()) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        stop();
        if (QTest::currentTestFailed())
            return;
    }
    // A new title remakes the rows: the keyboard stays on the text's row.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    QTRY_VERIFY2(focusFault(QStringLiteral("Der Hund")).isEmpty(), qPrintable(focusFault("Der Hund")));
    shown.title = "Der Hund bellt"; // at once: the text's own load may bring the old title back later
    app_->tabs().setInfo(shown);
    QVERIFY2(focusFault(QStringLiteral("Der Hund bellt")).isEmpty(), qPrintable(focusFault("Der Hund bellt")));
}

// Tab into and through a reply whose first widget was opened after the rest came: the focus goes down the
// reply as the screen shows it, each control once, never back up.
void FocusTest::replyOrder() {
    makeApp("{}", true);
    ChatView* view =
        chatWith({started(), wire(ReplyText{"Erst das. "}), wire(WidgetTag{0, sample("examples"), true}),
                  wire(ReplyText{"Dann das. "}), wire(WidgetTag{1, sample("forms"), false}),
                  wire(ReplyText{"Und das. "}), wire(WidgetTag{2, sample("explain"), false})});
    QVERIFY(view);
    TranscriptRow* reply = view->row("t-new");
    auto* folded = reply->findChild<FoldingComponent*>();
    QVERIFY(folded && !folded->isOpen());
    folded->open();
    QTRY_VERIFY(folded->view());
    QApplication::processEvents();
    const auto controlsIn = [](QWidget* row) {
        std::vector<QWidget*> out;
        if (row)
            for (auto* widget : row->findChildren<QWidget*>())
                if (widget->isVisible() && widget->isEnabled() && (widget->focusPolicy() & Qt::TabFocus))
                    out.push_back(widget);
        return out;
    };
    const auto top = [reply](QWidget* widget) { return widget->mapTo(reply->window(), QPoint()).y(); };
    const std::vector<QWidget*> controls = controlsIn(reply);
    QVERIFY(controls.size() > 4);
    // The learner comes from the last control above the reply: the question's, else the reply before it.
    std::vector<QWidget*> above = controlsIn(view->row("q-new"));
    if (above.empty())
        above = controlsIn(view->row("t11"));
    QVERIFY(!above.empty());
    QWidget* start = *std::max_element(above.begin(), above.end(), [&](QWidget* a, QWidget* b) {
        return std::pair(top(a), a->mapTo(a->window(), QPoint()).x()) <
               std::pair(top(b), b->mapTo(b->window(), QPoint()).x());
    });
    start->setFocus(Qt::TabFocusReason);
    QStringList walked;
    std::set<QWidget*> seen;
    QWidget* before = start;
    for (std::size_t i = 0; i < controls.size(); ++i) {
        QTest::keyClick(before, Qt::Key_Tab);
        QWidget* now = QApplication::focusWidget();
        QVERIFY(now);
        walked << nameOf(now);
        const bool down = before == start || top(now) + now->height() > top(before);
        QVERIFY2(reply->isAncestorOf(now) && !seen.contains(now) && down,
                 qPrintable(QStringLiteral("Tab went from y %1 to y %2: ").arg(top(before)).arg(top(now)) +
                            walked.join(QLatin1String(" > "))));
        seen.insert(now);
        QTRY_VERIFY2(focusFault(nameOf(now)).isEmpty(), qPrintable(focusFault(nameOf(now))));
        before = now;
    }
}

// The detach button pressed by keyboard in the reader: the chat's own window comes to the front with the
// keyboard in its composer.
void FocusTest::detachChat() {
    makeApp(R"({"openTabs":["m1"]})", true);
    root_ = std::make_unique<RootWindow>(*app_, *parts_);
    showActive(*root_);
    app_->tabs().setCurrent(Tab::of(QStringLiteral("m1")));
    QTRY_VERIFY(root_->findChild<AttachButtons*>());
    QAbstractButton* detach = root_->findChild<AttachButtons*>()->detachButton();
    QTRY_VERIFY(detach->isVisible());
    detach->setFocus(Qt::TabFocusReason);
    QTest::keyClick(detach, Qt::Key_Space);
    QVERIFY(!parts_->chats().state().attached());
    QTRY_VERIFY(parts_->chats().panel() && parts_->chats().panel()->isVisible());
    QTRY_COMPARE(QApplication::activeWindow(), parts_->chats().panel());
    stop();
}

// Shift+Enter on a gloss tile adds its chunk to the chat, as a double click does; the tile says so.
void FocusTest::glossTileKey() {
    makeApp("{}", true);
    ChatView* view = chatWith(
        {started(), wire(ReplyText{"Wort für Wort. "}), wire(WidgetTag{0, sample("gloss-chunks"), false})});
    QVERIFY(view);
    auto* gloss = view->findChild<GlossChunksView*>();
    QVERIFY(gloss);
    GlossTile* tile = gloss->findChild<GlossTile*>();
    QVERIFY(tile);
    QVERIFY2(tile->accessibleDescription().contains(QStringLiteral("Shift+Enter")),
             qPrintable(tile->accessibleDescription()));
    tile->setFocus(Qt::TabFocusReason);
    view->scrollArea()->ensureWidgetVisible(tile); // as Tab does
    QVERIFY(chat_->bubbles().empty());
    QTest::keyClick(tile, Qt::Key_Return, Qt::ShiftModifier);
    QCOMPARE(chat_->bubbles().size(), std::size_t(1));
    stop();
}

void FocusTest::mainWindow(bool open) {
    makeApp(open ? R"({"openTabs":["m1"]})" : "{}", true);
    root_ = std::make_unique<RootWindow>(*app_, *parts_);
    showActive(*root_);
    QTRY_VERIFY(app_->profileLoaded());
}

LibraryView* FocusTest::libraryShown() {
    mainWindow(false);
    auto* library = qobject_cast<LibraryView*>(root_->mainView()->page());
    if (!library || !QTest::qWaitFor([library] {
            return !library->rows().empty() && library->rows().front()->isVisible();
        }))
        return nullptr;
    return library;
}

void FocusTest::backToMainWindow() {
    QTRY_VERIFY(parts_->overlay().pill() && parts_->overlay().pill()->panel() &&
                parts_->overlay().pill()->panel()->isVisible());
    QTRY_VERIFY(root_->focusWidget());
    QApplication::setActiveWindow(root_.get());
    QVERIFY(QTest::qWaitForWindowActive(root_.get()));
}

void FocusTest::press(QWidget& control) {
    control.setFocus(Qt::TabFocusReason);
    QTest::keyClick(&control, Qt::Key_Space);
}

// A new learner signs in: the first page gives way to Settings, whose first control has the keyboard.
void FocusTest::firstSignIn() {
    server_.route("GET", "/api/profile", Reply::json(R"({"error":"not_found"})", 404));
    makeApp("{}", false);
    root_ = std::make_unique<RootWindow>(*app_, *parts_);
    QUrl page;
    root_->signInView()->web().setOpener([&](const QUrl& address, auto) { page = address; });
    showActive(*root_);
    root_->signInView()->button()->click();
    QTRY_VERIFY(!page.isEmpty());
    const QString state = QUrlQuery(page).queryItemValue(QStringLiteral("state"));
    root_->signInView()->web().handleCallback(QUrl(QStringLiteral("vesk://signin?code=c1&state=") + state));
    QTRY_VERIFY(root_->mainView() && qobject_cast<SettingsView*>(root_->mainView()->page()));
    stop();
}

// "Sign out" pressed by keyboard: the sign-in window has it.
void FocusTest::signOut() {
    mainWindow(false);
    app_->tabs().setCurrent(Pane::settings);
    auto* settings = qobject_cast<SettingsView*>(root_->mainView()->page());
    QVERIFY(settings);
    QTRY_VERIFY(settings->signOutButton()->isVisible());
    press(*settings->signOutButton());
    QTRY_VERIFY(root_->signInView());
    stop();
}

// Ctrl+V on the new text page: the text's reader opens with the keyboard on its first control.
void FocusTest::pasteText() {
    server_.route("POST", "/api/materials", Reply::json(encodeJSON(test::dogMaterial())));
    mainWindow(false);
    app_->tabs().openDraft();
    auto* page = qobject_cast<NewTextPage*>(root_->mainView()->page());
    QVERIFY(page);
    QTRY_VERIFY(QApplication::focusWidget() && page->isAncestorOf(QApplication::focusWidget()));
    QApplication::clipboard()->setText(QStringLiteral("Der Hund bellt."));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_V, Qt::ControlModifier);
    QTRY_VERIFY(qobject_cast<MaterialView*>(root_->mainView()->page()));
    backToMainWindow();
    stop();
}

// Space on a text's row in the library opens it.
void FocusTest::libraryText() {
    LibraryView* library = libraryShown();
    QVERIFY(library);
    press(*library->rows().front());
    QTRY_VERIFY(qobject_cast<MaterialView*>(root_->mainView()->page()));
    backToMainWindow();
    stop();
}

// Space on a text's row in the sidebar opens it.
void FocusTest::tabRow() {
    mainWindow(true);
    QTRY_VERIFY(!root_->mainView()->sidebar()->tabRows().empty());
    press(*root_->mainView()->sidebar()->tabRows().front());
    QTRY_VERIFY(qobject_cast<MaterialView*>(root_->mainView()->page()));
    backToMainWindow();
    stop();
}

// Space on a step the tutor offers: the steps wait while the tutor answers, the keyboard stays in the chat.
void FocusTest::offeredStep() {
    makeApp("{}", true);
    ChatView* view = chatWith(
        {started(), wire(ReplyText{"Weiter? "}),
         wire(WidgetTag{0, widget("next", R"({"items":[{"label":"Quiz me","ask":"Quiz me on this"},)"
                                          R"({"label":"Read on","ask":"Read on"}]})"),
                        false})});
    QVERIFY(view);
    auto* step = view->row("t-new")->findChild<QAbstractButton*>(QStringLiteral("item0"));
    QVERIFY(step && step->isEnabled());
    view->scrollArea()->ensureWidgetVisible(step); // as Tab does
    press(*step);
    QTRY_VERIFY(chat_->running());
    stop();
}

// Space on the chip of a card the reply saved: the Bag opens with the keyboard on its first control.
void FocusTest::savedChip() {
    mainWindow(true);
    app_->tabs().setCurrent(Tab::of(QStringLiteral("m1")));
    MaterialView* reader = nullptr;
    QTRY_VERIFY((reader = qobject_cast<MaterialView*>(root_->mainView()->page())) && reader->chatView());
    ChatModel& chat = reader->chatView()->chat();
    QTRY_VERIFY(!chat.entries().empty());
    chat.setDraft(QStringLiteral("Noch eine Frage"));
    chat.send();
    CardsApplied applied;
    applied.added = {SuggestedCard{"k1", "word", "bellen", "to bark", std::nullopt}};
    turns_.play({started(), wire(ReplyText{"Gespeichert. "}), TurnUpdate::Cards{SuggestCards{}, applied}});
    QTRY_VERIFY(!chat.running());
    CardChip* chip = nullptr;
    QTRY_VERIFY((chip = reader->findChild<CardChip*>()) && chip->isVisible());
    press(*chip);
    QTRY_VERIFY(qobject_cast<BagView*>(root_->mainView()->page()));
    stop();
}

// Tab from "Paste text…" goes to the first text, not to the list around it.
void FocusTest::yourTexts() {
    LibraryView* library = libraryShown();
    QVERIFY(library);
    QAbstractScrollArea* list = nullptr;
    for (auto* area : library->findChildren<QAbstractScrollArea*>())
        if (area->accessibleName() == QStringLiteral("Your texts"))
            list = area;
    QVERIFY(list);
    // The list leaves Tab to its rows once it has them.
    QTRY_VERIFY(!(list->focusPolicy() & Qt::TabFocus));
    library->pasteButton()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(library->pasteButton(), Qt::Key_Tab);
    stop();
}

// Shift+Tab from the window's first control wraps to Settings' last, "Sign out", which scrolls into view.
void FocusTest::settingsBackwards() {
    mainWindow(false);
    root_->resize(root_->minimumSize());
    app_->tabs().setCurrent(Pane::settings);
    auto* settings = qobject_cast<SettingsView*>(root_->mainView()->page());
    QVERIFY(settings);
    QTRY_VERIFY(settings->signOutButton()->isVisible());
    QApplication::processEvents();
    QVERIFY2(!settings->viewport()->rect().contains(
                 QRect(settings->signOutButton()->mapTo(settings->viewport(), QPoint()),
                       settings->signOutButton()->size())),
             "\"Sign out\" shows already");
    QWidget* first = root_->mainView()->sidebarButton();
    first->setFocus(Qt::TabFocusReason);
    QTest::keyClick(first, Qt::Key_Backtab);
    stop();
}

std::unique_ptr<QObject> makeFocusTest() {
    return std::make_unique<FocusTest>();
}

#include "FocusTest.moc"
