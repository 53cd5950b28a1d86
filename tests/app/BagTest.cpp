// The Library and Bag panes offscreen against a real vesk-server on its test clock: library sections,
// hint, chips, failures and removals; the bag's list, filter, chats and deletions; a card's detail; the
// review row's grades and shortcuts, and reviews through the server's scheduler.

#include "AppFixture.h"
#include "Theme.h"
#include "bag/BagList.h"
#include "bag/BagView.h"
#include "bag/CardHeader.h"
#include "bag/ReviewRow.h"
#include "chat/ChatView.h"
#include "chat/ChatWindow.h"
#include "chat/ChatWindowView.h"
#include "chat/Composer.h"
#include "chat/Transcript.h"
#include "components/FocusMark.h"
#include "components/KindTag.h"
#include "components/NoteText.h"
#include "components/ScrollEdgeFade.h"
#include "library/LibraryView.h"
#include "shell/AppRoot.h"
#include "shell/MainView.h"
#include "shell/RootWindow.h"
#include "state/ChatModel.h"
#include "state/Player.h"
#include "state/PreviewState.h"
#include "text/SelectableText.h"
#include "text/Accessibility.h"

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTimeZone>
#include <QToolButton>

#include <fstream>

using namespace vesk;

namespace {

MaterialSummary summary(std::string title, std::vector<std::string> path) {
    MaterialSummary material;
    material.id = "m_" + title;
    material.title = std::move(title);
    material.path = std::move(path);
    return material;
}

QStringList titles(const std::vector<LibrarySection>& sections) {
    QStringList titles;
    for (const LibrarySection& section : sections) {
        QStringList items;
        for (const MaterialSummary& material : section.items)
            items << QString::fromStdString(material.title);
        titles << section.title + QStringLiteral(": ") + items.join(QStringLiteral(","));
    }
    return titles;
}

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

// A pane made, shown and through its first load.
template <class Pane, class... Parts>
std::unique_ptr<Pane> shownPane(void (Pane::*loaded)(), QSize size, AppModel& app, Parts&... parts) {
    auto view = std::make_unique<Pane>(app, parts...);
    view->resize(size);
    QSignalSpy spy(view.get(), loaded);
    view->show();
    if (!spy.wait(5000) || !QTest::qWaitForWindowExposed(view.get()))
        qFatal("the pane did not load");
    return view;
}

// A turn engine whose streams the test feeds.
struct ScriptedTurns {
    std::vector<std::shared_ptr<Channel<TurnUpdate>>> streams;

    void install(AppModel& app) {
        app.setTurnEngineMaker([this]() -> TurnEngine {
            return [this](ChatSubject, TurnStart) {
                streams.push_back(std::make_shared<Channel<TurnUpdate>>());
                return Receiver<TurnUpdate>(streams.back());
            };
        });
    }
};

// The shown card's chat is loaded and its header shows that card.
bool shownLoaded(const BagView& view) {
    const auto shown = view.shownID();
    return shown && view.chats().contains(*shown) && view.cardHeader() &&
           view.cardHeader()->detail().card.id == *shown && view.chatView() &&
           &view.chatView()->chat() == view.chats().at(*shown).data();
}

QAbstractButton* buttonOf(QMessageBox* box, const QString& text) {
    for (QAbstractButton* button : box->buttons())
        if (button->text() == text)
            return button;
    return nullptr;
}

QPointF caretPoint(const SelectableText& view, int index) {
    const QRectF glyph = view.rangeRect({index, 1});
    return {glyph.left() + 0.5, glyph.center().y()};
}

void mouse(QWidget* target, QEvent::Type type, const QPointF& at, Qt::MouseButton button,
           Qt::MouseButtons buttons) {
    QMouseEvent event(type, at, target->mapToGlobal(at), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

// Selects the UTF-16 range [from, to) with the mouse.
void drag(SelectableText& view, int from, int to) {
    const QRectF last = view.rangeRect({to - 1, 1});
    const QPointF end(last.right() - 0.5, last.center().y());
    mouse(&view, QEvent::MouseButtonPress, caretPoint(view, from), Qt::LeftButton, Qt::LeftButton);
    mouse(&view, QEvent::MouseMove, end, Qt::NoButton, Qt::LeftButton);
    mouse(&view, QEvent::MouseButtonRelease, end, Qt::LeftButton, Qt::NoButton);
}

} // namespace

class BagTest final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void sections_data();
    void sections();
    void libraryAgainstService();
    void hintOnlyWithoutProfile();
    void chipsAndSourceLine();
    void removeText();
    void eachAppearanceFetches();
    void unknownKindStillShows();
    void reviewRow();
    void bagLanguagesAndFilter();
    void cardToOpen();
    void deleteCards();
    void chatsAcrossCards();
    void openingCardFromItsChat_data();
    void openingCardFromItsChat();
    void panelKeepsChatTheBagLetGo();
    void markedText_data();
    void markedText();
    void cardDetail();
    void leastWidthIsTheSameForEveryCard();
    void scrollBarOnlyWithSomethingToScroll_data();
    void scrollBarOnlyWithSomethingToScroll();
    void playingExampleThroughChanges_data();
    void playingExampleThroughChanges();
    void reviewInPane();
    void gradeKeepsTheKeyboard_data();
    void gradeKeepsTheKeyboard();
    void reviewOffScreenRefreshesTheBag();
    void reviewThroughScheduler();
    void listsFromTheKeys_data();
    void focusMarkOnThePanes_data();
    void focusMarkOnThePanes();
    void listsFromTheKeys();

private:
    void makeApp();
    void setNow(const std::string& iso);
    Material addText(const std::string& text, std::vector<std::string> path = {});
    // Puts cards on a finished tutor message of the text's chat; returns their ids.
    std::vector<std::string> addCards(const Material& material, std::vector<CardOp> cards);
    std::unique_ptr<LibraryView> library();
    std::unique_ptr<BagView> bagView();
    // The app made and the Bag pane shown, active, with its first card loaded.
    void reviewing(std::unique_ptr<BagView>& view);
    // Three cards from one text, in the bag's order: nl "huis", de "Hund", nl "groot".
    std::vector<std::string> threeCards();
    // A finished tutor reply in a card's chat with that text and the cards it added; returns the reply's id.
    std::string replyInCardChat(const std::string& card, const std::string& text,
                                std::vector<CardOp> cards = {});

    std::unique_ptr<QTemporaryDir> folder_;
    std::unique_ptr<test::LocalService> service_;
    std::unique_ptr<VeskAPI> api_;
    std::string token_;
    TestClock clock_;
    std::unique_ptr<AppModel> app_;
    std::unique_ptr<AppRoot> parts_;
    std::unique_ptr<RootWindow> root_;
};

void BagTest::initTestCase() {
    QCOMPARE(QLocale().name(), QStringLiteral("en_US"));
}

void BagTest::init() {
    folder_ = std::make_unique<QTemporaryDir>();
    setNow("2026-03-02T09:00:00Z");
    const std::string now = QDir(folder_->path()).filePath(QStringLiteral("now")).toStdString();
    service_ = std::make_unique<test::LocalService>(
        VESK_SERVER_PATH,
        std::vector<std::string>{"--no-starters", "--draw-delay-ms", "0", "--test-clock", now});
    token_ = service_->mintToken("ada");
    api_ = std::make_unique<VeskAPI>(service_->apiBase(), [token = token_] { return token; });
    clock_.setDate(std::chrono::sys_days(std::chrono::year(2026) / 3 / 2) + std::chrono::hours(9));
}

void BagTest::cleanup() {
    root_.reset();
    parts_.reset();
    app_.reset();
    api_.reset();
    service_.reset();
}

void BagTest::setNow(const std::string& iso) {
    const QString path = QDir(folder_->path()).filePath(QStringLiteral("now"));
    const std::string temporary = (path + QStringLiteral(".new")).toStdString();
    std::ofstream(temporary) << iso << "\n";
    std::filesystem::rename(temporary, path.toStdString());
}

void BagTest::makeApp() {
    test::setSession(token_);
    test::writeDefaults(*folder_, "{}");
    app_ = std::make_unique<AppModel>(test::configFor(*service_, *folder_), clock_);
    parts_ = std::make_unique<AppRoot>(*app_);
    root_ = std::make_unique<RootWindow>(*app_, *parts_);
    root_->show();
    QVERIFY(QTest::qWaitForWindowExposed(root_.get()));
    QTRY_VERIFY(app_->profileLoaded());
}

Material BagTest::addText(const std::string& text, std::vector<std::string> path) {
    MaterialNew fresh;
    fresh.pages = {text};
    Material material = api_->createMaterial(fresh);
    if (!path.empty()) {
        MaterialPatch patch;
        patch.path = std::move(path);
        material = api_->updateMaterial(material.id, patch);
    }
    return material;
}

std::vector<std::string> BagTest::addCards(const Material& material, std::vector<CardOp> cards) {
    const TurnStarted started = api_->startTurn(material.chat, TurnStart{});
    const std::string tutor = started.tutor->id;
    api_->finishTurn(tutor, TurnFinish{});
    std::vector<std::string> ids;
    for (const SuggestedCard& card : api_->applyCards(tutor, SuggestCards{std::move(cards)}).added)
        ids.push_back(card.id);
    return ids;
}

std::unique_ptr<LibraryView> BagTest::library() {
    return shownPane(&LibraryView::loaded, QSize(760, 560), *app_, parts_->chats());
}

std::unique_ptr<BagView> BagTest::bagView() {
    return shownPane(&BagView::bagLoaded, QSize(1100, 760), *app_);
}

std::vector<std::string> BagTest::threeCards() {
    const Material text = addText("Het huis is groot. Der Hund bellt.");
    return addCards(text, {CardAdd{"nl", "word", "huis", "huis", "house", "Het huis is groot.", {}, {}},
                           CardAdd{"de", "word", "hund", "Hund", "dog", "Der Hund bellt.", true, {}},
                           CardAdd{"nl", "word", "groot", "groot", "big", "Het huis is groot.", {}, {}}});
}

std::string BagTest::replyInCardChat(const std::string& card, const std::string& text,
                                     std::vector<CardOp> cards) {
    const CardDetail detail = api_->fetchCard(card);
    const TurnStarted started = api_->startTurn(detail.chat, TurnStart{});
    const std::string tutor = started.tutor->id;
    TurnFinish finish;
    finish.content.parts.push_back(ReplyPart(TextPart{text}));
    api_->finishTurn(tutor, finish);
    if (!cards.empty())
        api_->applyCards(tutor, SuggestCards{std::move(cards)});
    return tutor;
}

void BagTest::sections_data() {
    QTest::addColumn<std::vector<MaterialSummary>>("materials");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("all unplaced") << std::vector{summary("a", {}), summary("b", {})}
                                  << QStringList{QStringLiteral("Not placed yet: a,b")};
    QTest::newRow("unplaced first") << std::vector{summary("a", {}), summary("b", {"Books", "Dutch"}),
                                                   summary("c", {"News"}), summary("d", {"Books", "Dutch"})}
                                    << QStringList{QStringLiteral("Books \u203A Dutch: b,d"),
                                                   QStringLiteral("News: c"),
                                                   QStringLiteral("Not placed yet: a")};
    QTest::newRow("empty") << std::vector<MaterialSummary>{} << QStringList{};
}

void BagTest::sections() {
    QFETCH(std::vector<MaterialSummary>, materials);
    QFETCH(QStringList, expected);
    QCOMPARE(titles(librarySections(materials)), expected);
}

void BagTest::libraryAgainstService() {
    // The service lists the newest first: the unplaced text comes first.
    addText("Nieuws van vandaag.", {"News"});
    addText("Het huis is groot.", {"Books", "Dutch"});
    addText("Zonder plek.");
    makeApp();
    auto view = library();
    const QStringList sections{QStringLiteral("Books \u203A Dutch"), QStringLiteral("News"),
                               QStringLiteral("Not placed yet")};
    QCOMPARE(view->lines(), sections);
    QCOMPARE(view->rows().size(), 3u);
    QCOMPARE(view->rows().back()->material().title, std::string("Zonder plek."));
    QTRY_VERIFY(view->rows().back()->height() > 0); // laid out
    test::saveArtefact(view.get(), QStringLiteral("library"));
    // Rows beyond the bottom edge fade into the canvas.
    {
        auto* fade = view->findChild<ScrollEdgeFade*>();
        QVERIFY(fade);
        auto* area = qobject_cast<QAbstractScrollArea*>(fade->parent());
        view->resize(view->width(), 260);
        QTRY_VERIFY(fade->below());
        const QImage drawn = test::grabShown(area).toImage();
        const QRect port = area->viewport()->geometry();
        QVERIFY(test::colourNear(drawn.pixelColor(port.center().x(), port.bottom()), Theme::canvas()));
        QVERIFY(!fade->above());
    }

    // Clicking a row opens its text in a tab.
    QTest::mouseClick(view->rows()[0], Qt::LeftButton);
    QCOMPARE(app_->tabs().current(), Place(Tab::of(QString::fromStdString(view->rows()[0]->material().id))));

    // A failed reload shows its line above the old list.
    service_->kill();
    QSignalSpy loaded(view.get(), &LibraryView::loaded);
    view->load();
    QVERIFY(loaded.wait(5000));
    QVERIFY(view->failure());
    QCOMPARE(view->lines().size(), 4);
    QCOMPARE(view->lines()[0], *view->failure());
    QCOMPARE(view->lines().mid(1), sections);
}

void BagTest::hintOnlyWithoutProfile() {
    const QString hint = QStringLiteral("Save your profile in Settings; your first texts appear here.");
    makeApp();
    auto view = library();
    QCOMPARE(view->lines(), QStringList{hint});

    api_->saveProfile(fromJSON<Profile>(JSONValue::parse(R"({"support":"en","voice":"v1","languages":[]})")));
    QSignalSpy loaded(view.get(), &LibraryView::loaded);
    app_->loadProfile();
    QVERIFY(loaded.wait(5000)); // a new profile reloads the list
    QCOMPARE(view->lines(), QStringList{});
}

void BagTest::chipsAndSourceLine() {
    QCOMPARE(LanguageChips({}, "B1").texts(),
             (QStringList{QStringLiteral("Language: detecting…"), QStringLiteral("B1")}));
    LanguageChips two({"nl", "en"}, std::nullopt);
    QCOMPARE(two.texts(), QStringList{QStringLiteral("NL \u00B7 EN")});
    QCOMPARE(two.findChild<TintChip*>()->toolTip(), QStringLiteral("Dutch, English"));
    QCOMPARE(LanguageChips({"xq"}, std::nullopt).findChild<TintChip*>()->toolTip(), QStringLiteral("xq"));

    makeApp();
    MaterialSummary material = summary("Starter", {});
    material.source = "https://example.org/a";
    material.starter = true;
    QVERIFY(!LibraryRow(*app_, material).sourceLine());
    QVERIFY(!LibraryRow(*app_, material).chips());
    material.starter = false;
    QCOMPARE(LibraryRow(*app_, material).sourceLine()->text(), QStringLiteral("https://example.org/a"));
    material.title.clear(); // an untitled row still shows
    QVERIFY(LibraryRow(*app_, material).sizeHint().height() >= 44);
}

void BagTest::removeText() {
    const Material kept = addText("De boom is oud.");
    const Material gone = addText("Het huis is groot.");
    addCards(gone, {CardAdd{"nl", "word", "huis", "huis", "house", "Het huis is groot.", {}, {}}});
    makeApp();
    bool refreshed = false;
    app_->refreshBag([&] { refreshed = true; });
    QTRY_VERIFY(refreshed);
    QCOMPARE(app_->bag().size(), 1u);

    const QString id = QString::fromStdString(gone.id);
    app_->tabs().open(QString::fromStdString(kept.id));
    app_->tabs().open(id);
    parts_->chats().kept()[id] = nullptr;
    auto view = library();
    const auto rows = view->rows();
    const auto row =
        std::find_if(rows.begin(), rows.end(), [&](LibraryRow* r) { return r->material().id == gone.id; });
    QVERIFY(row != rows.end());
    view->askRemoval((*row)->material());
    QMessageBox* box = view->confirmation();
    QVERIFY(box);
    QCOMPARE(box->text(), QStringLiteral("Remove \u201CHet huis is groot.\u201D?"));
    QCOMPARE(
        box->informativeText(),
        QStringLiteral("Its chat and the examples it gave your cards go too. Cards with no other example "
                       "go as well."));
    QSignalSpy bag(app_.get(), &AppModel::bagChanged);
    for (QAbstractButton* button : box->buttons())
        if (button->text() == QStringLiteral("Remove"))
            button->click();
    QTRY_COMPARE(view->materials().size(), 1u);
    QCOMPARE(view->materials()[0].id, kept.id);
    QCOMPARE(app_->tabs().items(), std::vector{Tab::of(QString::fromStdString(kept.id))});
    QVERIFY(!parts_->chats().kept().contains(id));
    QTRY_VERIFY(app_->bag().empty()); // the card with no other example went, and the bag was refreshed

    // A removal the service refuses is a notice and changes nothing.
    view->remove(summary("missing", {}));
    QTRY_VERIFY(app_->notice());
    QCOMPARE(view->materials().size(), 1u);
}

void BagTest::eachAppearanceFetches() {
    makeApp();
    auto view = library();
    QVERIFY(view->rows().empty());
    addText("Later.");
    view->hide();
    QSignalSpy loaded(view.get(), &LibraryView::loaded);
    view->show();
    QVERIFY(loaded.wait(5000));
    QCOMPARE(view->shown(), 2);
    QCOMPARE(view->rows().size(), 1u);
}

void BagTest::unknownKindStillShows() {
    const Library library = decodeLibrary(JSONValue::parse(
        R"({"materials":[{"id":"m1","title":"","kind":"book","path":[],"starter":false,"languages":[],)"
        R"("cards":0,"known":0,"touched":0,"sentences":0,"progress":0},)"
        R"({"id":"m2","title":"Web","kind":"web","path":[],"starter":false,"languages":[],)"
        R"("cards":0,"known":0,"touched":0,"sentences":0,"progress":0}]})"));
    QCOMPARE(library.materials.size(), 2u);
    QCOMPARE(library.materials[0].kind, MaterialKind::text);
    QCOMPARE(library.materials[1].kind, MaterialKind::web);
    // Any other fault of the reply still fails the load.
    QVERIFY_THROWS_EXCEPTION(
        std::exception,
        decodeLibrary(JSONValue::parse(
            R"({"materials":[{"id":"m1","title":"t","kind":3,"path":[],"starter":false,"languages":[],)"
            R"("cards":0,"known":0,"touched":0,"sentences":0,"progress":0}]})")));
}

void BagTest::reviewRow() {
    const Material text = addText("Het huis is groot.");
    const std::string card =
        addCards(text, {CardAdd{"nl", "word", "huis", "huis", "house", "Het huis is groot.", {}, {}}})[0];
    makeApp();
    int graded = 0;
    auto row = std::make_unique<ReviewRow>(*app_, api_->fetchCard(card), [&] { ++graded; });
    row->show();
    row->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(row.get()));
    QCOMPARE(row->button(3)->toolTip(), QStringLiteral("Good: next review in 10m (Ctrl+3)"));
    QCOMPARE(row->button(4)->toolTip(), QStringLiteral("Easy: next review in 8d (Ctrl+4)"));
    test::saveArtefact(row.get(), QStringLiteral("review-row"));
    // Each grade is drawn: its label in ink, then its due time muted, on a rounded fill; read out as both.
    const QStringList names{"Again 1m", "Hard 6m", "Good 10m", "Easy 8d"};
    for (int grade = 1; grade <= 4; ++grade) {
        QAbstractButton* button = row->button(grade);
        QAccessibleInterface* read = QAccessible::queryAccessibleInterface(button);
        QVERIFY(read);
        QCOMPARE(read->role(), QAccessible::Button);
        QCOMPARE(read->text(QAccessible::Name), names[grade - 1]);
        const QImage drawn = test::grabShown(button).toImage();
        QVERIFY(test::colourNear(drawn.pixelColor(3, drawn.height() / 2), Theme::fill()));
        QVERIFY(test::colourNear(drawn.pixelColor(drawn.width() - 3, drawn.height() / 2), Theme::fill()));
        // The darkest ink of the label, and of the few columns where the due time ends.
        int last = 0;
        for (int x = 0; x < drawn.width(); ++x)
            for (int y = 0; y < drawn.height(); ++y)
                if (!test::colourNear(drawn.pixelColor(x, y), Theme::fill(), 40))
                    last = x;
        const auto darkest = [&](int from, int to) {
            QColor found = Qt::white;
            for (int x = from; x <= to; ++x)
                for (int y = 0; y < drawn.height(); ++y)
                    if (drawn.pixelColor(x, y).lightness() < found.lightness())
                        found = drawn.pixelColor(x, y);
            return found;
        };
        QVERIFY2(test::colourNear(darkest(0, drawn.width() - 1), Theme::ink(), 24),
                 qPrintable(darkest(0, drawn.width() - 1).name()));
        QVERIFY2(test::colourNear(darkest(last - 5, last), Theme::inkMuted(), 24),
                 qPrintable(darkest(last - 5, last).name()));
    }

    // Ctrl+3 sends grade 3: the new card moves on to learning.
    QTest::keyClick(row.get(), Qt::Key_3, Qt::ControlModifier);
    QTRY_COMPARE(graded, 1);
    QCOMPARE(api_->fetchCard(card).card.state, CardSummary::State::learning);

    // A held key: the first press grades, its auto-repeats do not.
    QTest::simulateEvent(row.get(), true, Qt::Key_1, Qt::ControlModifier, QString(), false);
    QTest::simulateEvent(row.get(), true, Qt::Key_1, Qt::ControlModifier, QString(), true);
    QTest::simulateEvent(row.get(), true, Qt::Key_1, Qt::ControlModifier, QString(), true);
    QTest::simulateEvent(row.get(), false, Qt::Key_1, Qt::ControlModifier, QString(), false);
    QTRY_COMPARE(graded, 2);
    QTest::qWait(300);
    QCOMPARE(graded, 2);

    // A refused review is a notice; `graded` is not called.
    api_->deleteCard(card);
    row->button(2)->click();
    QTRY_VERIFY(app_->notice());
    QCOMPARE(graded, 2);

    // Due times that do not parse show the labels alone.
    CardDetail broken;
    broken.next = {"soon", "", "x", "2026-13-01T00:00:00Z"};
    ReviewRow empty(*app_, broken, {});
    QCOMPARE(empty.button(1)->text(), QStringLiteral("Again"));
    QCOMPARE(empty.button(3)->toolTip(), QStringLiteral("Good: next review in  (Ctrl+3)"));
}

void BagTest::bagLanguagesAndFilter() {
    const Material text = addText("Het huis is groot. Der Hund bellt.");
    const std::string huis =
        addCards(text, {CardAdd{"nl", "word", "huis", "huis", "house", "Het huis is groot.", {}, {}}})[0];
    makeApp();
    auto view = bagView();
    // One language: no picker.
    QCOMPARE(view->langs(), std::vector<std::string>{"nl"});
    QVERIFY(!view->picker()->isVisible());
    QTRY_VERIFY(shownLoaded(*view));
    QVERIFY(view->deleteButton()->isVisible());

    const auto more =
        addCards(text, {CardAdd{"de", "word", "hund", "Hund", "dog", "Der Hund bellt.", {}, {}},
                        CardAdd{"nl", "word", "groot", "groot", "big", "Het huis is groot.", {}, {}}});
    QSignalSpy loaded(view.get(), &BagView::bagLoaded);
    view->loadBag();
    QVERIFY(loaded.wait(5000));
    QCOMPARE(view->langs(), (std::vector<std::string>{"nl", "de"}));
    QVERIFY(view->picker()->isVisible());
    QStringList entries;
    for (int index = 0; index < view->picker()->count(); ++index)
        entries << view->picker()->itemText(index);
    QCOMPARE(entries, (QStringList{"All languages", "Dutch", "German"}));
    QCOMPARE(view->picker()->currentIndex(), 0);

    // Filtering drops a picked card of another language; the filtered bag's first card shows, highlighted.
    view->select(more[1]);
    QTRY_VERIFY(shownLoaded(*view));
    Q_EMIT view->picker()->activated(2);
    QVERIFY(loaded.wait(5000));
    QCOMPARE(view->lang(), std::optional<std::string>("de"));
    QCOMPARE(view->bag()->cards.size(), 1u);
    QVERIFY(!view->selected());
    QCOMPARE(view->shownID(), more[0]);
    QCOMPARE(view->model().shown(), more[0]);
    QVERIFY(view->model().index(0).data(BagListModel::ShownRole).toBool());
    QTRY_VERIFY(shownLoaded(*view));
    QCOMPARE(view->langs(), (std::vector<std::string>{"nl", "de"}));

    // The language stays on offer after its last card goes.
    bool deleted = false;
    view->deleteCard(more[0], [&] { deleted = true; });
    QTRY_VERIFY(deleted);
    QTRY_VERIFY(view->bag()->cards.empty());
    QCOMPARE(view->langs(), (std::vector<std::string>{"nl", "de"}));
    QCOMPARE(view->picker()->count(), 3);
    QCOMPARE(view->detailPage(), view->detailLine());
    QCOMPARE(view->detailLine()->text(), QStringLiteral("No cards here yet."));
    QVERIFY(!view->deleteButton()->isVisible());
    QVERIFY(view->chats().empty());
    Q_UNUSED(huis);
}

void BagTest::cardToOpen() {
    const auto ids = threeCards();
    makeApp();
    // Asked for before the pane exists: opened when it comes on screen.
    app_->setCardToOpen(q(ids[2]));
    auto view = bagView();
    QVERIFY(!app_->cardToOpen());
    QCOMPARE(view->selected(), ids[2]);
    QTRY_VERIFY(shownLoaded(*view));
    QCOMPARE(view->cardHeader()->detail().card.front, std::string("groot"));

    // Asked for while filtered: the filter resets to all languages.
    QSignalSpy loaded(view.get(), &BagView::bagLoaded);
    view->setLang("de");
    QVERIFY(loaded.wait(5000));
    QCOMPARE(view->shownID(), ids[1]);
    app_->setCardToOpen(q(ids[0]));
    QVERIFY(!app_->cardToOpen());
    QVERIFY(!view->lang());
    QCOMPARE(view->selected(), ids[0]);
    QVERIFY(loaded.wait(5000));
    QCOMPARE(view->bag()->cards.size(), 3u);
    QCOMPARE(view->selected(), ids[0]);
    QCOMPARE(view->picker()->currentIndex(), 0);
    QTRY_VERIFY(shownLoaded(*view));

    // A card the reloaded bag does not hold: no selection, the first card shows.
    app_->setCardToOpen(QStringLiteral("c_missing"));
    QVERIFY(loaded.wait(5000));
    QVERIFY(!view->selected());
    QCOMPARE(view->shownID(), ids[0]);
}

void BagTest::deleteCards() {
    const auto ids = threeCards();
    makeApp();
    auto view = bagView();
    QTRY_VERIFY(shownLoaded(*view));
    QCOMPARE(view->shownID(), ids[0]);

    // The toolbar's button asks about the shown card; Cancel closes the question.
    view->deleteButton()->click();
    QMessageBox* box = view->confirmation();
    QVERIFY(box);
    QCOMPARE(box->text(), QStringLiteral("Delete \u00ABhuis\u00BB?"));
    QCOMPARE(box->informativeText(),
             QStringLiteral("Its examples, reviews and chat go too. This cannot be undone."));
    box->button(QMessageBox::Cancel)->click();
    QVERIFY(!view->confirming());
    QTRY_VERIFY(!view->confirmation());

    // Deleting the shown card: the question closes, its chat goes, the list reloads, the next card shows.
    view->confirmShown();
    QSignalSpy loaded(view.get(), &BagView::bagLoaded);
    buttonOf(view->confirmation(), QStringLiteral("Delete"))->click();
    QVERIFY(loaded.wait(5000));
    QVERIFY(!view->confirming());
    QVERIFY(!view->chats().contains(ids[0]));
    QCOMPARE(view->bag()->cards.size(), 2u);
    QCOMPARE(view->shownID(), ids[1]);
    QTRY_VERIFY(shownLoaded(*view));
    QVERIFY(!view->confirmation());

    // "Delete card…" on another row makes it the shown card, then asks about it.
    Q_EMIT view->list()->deleteAsked(q(ids[2]));
    QCOMPARE(view->selected(), ids[2]);
    QCOMPARE(view->confirming(), ids[2]);
    QTRY_VERIFY(view->confirmation());
    QCOMPARE(view->confirmation()->text(), QStringLiteral("Delete \u00ABgroot\u00BB?"));

    // Picking another card hides the question; coming back shows it again.
    view->select(ids[1]);
    QTRY_VERIFY(!view->confirmation());
    view->select(ids[2]);
    QTRY_VERIFY(view->confirmation());

    // A deletion that fails: a notice, and the question is back with "Delete" enabled.
    api_->deleteCard(ids[2]);
    buttonOf(view->confirmation(), QStringLiteral("Delete"))->click();
    QTRY_VERIFY(app_->notice());
    QTRY_VERIFY(view->confirmation());
    QCOMPARE(view->confirming(), ids[2]);
    QVERIFY(buttonOf(view->confirmation(), QStringLiteral("Delete"))->isEnabled());
}

void BagTest::chatsAcrossCards() {
    const auto ids = threeCards();
    makeApp();
    ScriptedTurns turns;
    turns.install(*app_);
    auto view = bagView();
    QTRY_VERIFY(shownLoaded(*view));
    const QPointer<ChatModel> first = view->chats().at(ids[0]).data();
    first->run(TurnStart{.text = std::string("Wat betekent dit?")});
    QVERIFY(first->running());

    // A chat whose turn runs survives while another card shows, and is the one shown on return.
    view->select(ids[1]);
    QTRY_VERIFY(shownLoaded(*view));
    QCOMPARE(view->chats().at(ids[0]).data(), first.data());
    view->select(ids[0]);
    QTRY_VERIFY(shownLoaded(*view));
    QCOMPARE(&view->chatView()->chat(), first.data());
    QVERIFY(first->running());

    // Once idle, it goes when another card shows, and its card loads anew on return.
    turns.streams.back()->finish();
    QTRY_VERIFY(!first || !first->running());
    view->select(ids[1]);
    QTRY_VERIFY(shownLoaded(*view));
    QTRY_VERIFY(!first);
    QCOMPARE(view->chats().size(), 1u);
    QSignalSpy detail(view.get(), &BagView::detailLoaded);
    view->select(ids[0]);
    QVERIFY(detail.wait(5000));
    QTRY_VERIFY(shownLoaded(*view));
}

void BagTest::openingCardFromItsChat_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("link clicked") << "click";
    QTest::newRow("link pressed by a screen reader") << "accessible";
    QTest::newRow("added card's chip clicked") << "chip";
}

// A link or a chip in the shown card's chat opens another card: the chat that was clicked goes, and the
// other card shows with its own chat.
void BagTest::openingCardFromItsChat() {
    QFETCH(QString, how);
    Accessibility::install(clock_);
    const auto ids = threeCards();
    const std::string reply =
        replyInCardChat(ids[0], "Zie ook [groot](card:groot).",
                        {CardAdd{"nl", "word", "tuin", "tuin", "garden", "Het huis is groot.", {}, {}}});
    makeApp();
    auto view = bagView();
    QTRY_VERIFY(shownLoaded(*view));
    QCOMPARE(view->shownID(), ids[0]);
    const QPointer<ChatView> clicked = view->chatView();
    auto* row = qobject_cast<TutorTurnView*>(clicked->row(reply));
    QVERIFY(row && !row->blockViews().empty());
    SelectableText* text = qobject_cast<NoteText*>(row->blockViews()[0])->text();
    QCOMPARE(text->text().plainText(), QStringLiteral("Zie ook groot."));
    QTRY_VERIFY(text->isVisible() && text->width() > 0);

    std::string opened = ids[2];
    if (how == QLatin1String("click")) {
        const QRectF glyph = text->rangeRect({9, 1});
        QTest::mouseClick(text, Qt::LeftButton, Qt::NoModifier, glyph.center().toPoint());
    } else if (how == QLatin1String("accessible")) {
        QAccessibleInterface* node = QAccessible::queryAccessibleInterface(text);
        QVERIFY(node && node->childCount() >= 1);
        QAccessibleInterface* link = node->child(0);
        QCOMPARE(link->role(), QAccessible::Link);
        link->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    } else {
        QVERIFY(row->cards() && row->cards()->chips().size() == 1);
        opened = row->cards()->chips()[0]->card().id;
        QTest::mouseClick(row->cards()->chips()[0], Qt::LeftButton);
    }
    QCOMPARE(view->selected(), opened);
    // The clicked chat no longer shows at once; it goes at the next turn of the event loop.
    QVERIFY(!clicked || !clicked->isVisible());
    QTRY_VERIFY(shownLoaded(*view));
    QCOMPARE(view->cardHeader()->detail().card.id, opened);
    QVERIFY(!clicked);
    QCOMPARE(view->findChildren<ChatView*>().size(), 1);
}

// The chat panel shows a card's chat that the Bag lets go of when another card shows: the chat stays while
// the panel's transcript and composer show it (a screen reader writes into the composer), and goes after.
void BagTest::panelKeepsChatTheBagLetGo() {
    const auto ids = threeCards();
    makeApp();
    auto view = bagView();
    QTRY_VERIFY(shownLoaded(*view));
    const QPointer<ChatModel> chat = view->chats().at(ids[0]).data();
    ChatWindow& chats = parts_->chats();
    chats.showChat(*chat);
    QVERIFY(chats.panel() && chats.panel()->isVisible());
    QCOMPARE(&chats.panel()->view()->chatView()->chat(), chat.data());

    view->select(ids[1]);
    QTRY_VERIFY(shownLoaded(*view));
    QVERIFY(!view->chats().contains(ids[0]));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    Composer* composer = chats.panel()->view()->chatView()->composer();
    QAccessibleInterface* field = QAccessible::queryAccessibleInterface(composer->field());
    QVERIFY(field);
    field->setText(QAccessible::Value, QStringLiteral("Wat betekent huis?"));
    QCOMPARE(composer->field()->toPlainText(), QStringLiteral("Wat betekent huis?"));
    QVERIFY(chat);
    QCOMPARE(chats.state().chat(), chat.data());
    QCOMPARE(chat->draft(), QStringLiteral("Wat betekent huis?"));

    // Once the panel no longer shows it, it goes.
    chats.close();
    QTRY_VERIFY(!chat);
}

void BagTest::markedText_data() {
    QTest::addColumn<std::optional<std::vector<std::int64_t>>>("mark");
    QTest::addColumn<std::optional<TextRange>>("marked");
    // An emoji (two UTF-16 units) before the marked word.
    const QString say = QStringLiteral("\U0001F600 Het huis is groot.");
    const auto length = static_cast<std::int64_t>(say.size());
    using Mark = std::optional<std::vector<std::int64_t>>;
    QTest::newRow("[3,6] after the emoji")
        << Mark(std::vector<std::int64_t>{3, 6}) << std::optional<TextRange>(TextRange{3, 3});
    QTest::newRow("[4,8]") << Mark(std::vector<std::int64_t>{4, 8})
                           << std::optional<TextRange>(TextRange{4, 4});
    QTest::newRow("reversed") << Mark(std::vector<std::int64_t>{8, 4}) << std::optional<TextRange>();
    QTest::newRow("one number") << Mark(std::vector<std::int64_t>{4}) << std::optional<TextRange>();
    QTest::newRow("beyond the end") << Mark(std::vector<std::int64_t>{4, length + 1})
                                    << std::optional<TextRange>();
    QTest::newRow("negative") << Mark(std::vector<std::int64_t>{-1, 4}) << std::optional<TextRange>();
    QTest::newRow("none") << Mark{} << std::optional<TextRange>();
    QTest::newRow("whole") << Mark(std::vector<std::int64_t>{0, length})
                           << std::optional<TextRange>(TextRange{0, static_cast<int>(length)});
}

void BagTest::markedText() {
    QFETCH(std::optional<std::vector<std::int64_t>>, mark);
    QFETCH(std::optional<TextRange>, marked);
    Example example;
    example.say = QStringLiteral("\U0001F600 Het huis is groot.").toStdString();
    example.mark = mark;
    const AttributedText text = ExampleRow::markedText(example);
    QCOMPARE(text.text(), QString::fromStdString(example.say));
    std::optional<TextRange> found;
    for (const auto& run : text.runs())
        if (run.format.hasProperty(QTextFormat::BackgroundBrush)) {
            QVERIFY(!found);
            found = TextRange{run.start, run.length};
            QCOMPARE(run.format.background().color(), Theme::nsHighlightSoft());
        }
    QCOMPARE(found, marked);
}

void BagTest::cardDetail() {
    const Material first = addText("Het huis is groot.");
    const Material second = addText("Ons huis is oud.");
    const std::string card =
        addCards(first, {CardAdd{"nl", "word", "huis", "huis", "house", "Het huis is groot.", {}, {}}})[0];
    // A second example of the card, from the other text.
    const TurnStarted started = api_->startTurn(second.chat, TurnStart{});
    api_->finishTurn(started.tutor->id, TurnFinish{});
    api_->applyCards(started.tutor->id, SuggestCards{{CardUpdate{card, "Ons huis is oud.", {}, {}}}});
    makeApp();
    ScriptedTurns turns;
    turns.install(*app_);
    auto view = bagView();
    QTRY_VERIFY(shownLoaded(*view));
    CardHeader* header = view->cardHeader();
    QCOMPARE(header->front()->text().text(), QStringLiteral("huis"));
    QCOMPARE(header->back()->text(), QStringLiteral("house"));
    QCOMPARE(header->kindTag()->kind(), QStringLiteral("word"));
    QVERIFY(!header->picture());
    QCOMPARE(header->examples().size(), 2u);
    ExampleRow* example = header->examples()[0];
    QCOMPARE(example->openButton()->text(), QString::fromStdString(first.title));
    QCOMPARE(example->openButton()->toolTip(),
             QString::fromStdString(first.title) + QStringLiteral("\nOpen this text"));
    QCOMPARE(QAccessible::queryAccessibleInterface(example->openButton())->text(QAccessible::Description),
             QStringLiteral("Open this text"));
    QVERIFY(header->reviewRow());
    QTRY_VERIFY(example->text()->height() > 0);
    test::saveArtefact(view.get(), QStringLiteral("bag"));
    // The list is padded 12 on every side, so a row keeps 12 from the scroll bar; it fades at its edges.
    {
        BagList* list = view->list();
        const QRect row = list->visualRect(list->model()->index(0, 0));
        const QPoint rowAt = list->viewport()->mapTo(view.get(), row.topLeft());
        const QPoint listAt = list->mapTo(view.get(), QPoint(0, 0));
        // One card leaves nothing to scroll: no bar, and the row keeps 12 from the list's edge instead.
        QVERIFY(!list->verticalScrollBar()->isVisible());
        const int edge = listAt.x() + list->width();
        QCOMPARE(rowAt.x() - list->parentWidget()->mapTo(view.get(), QPoint(0, 0)).x(), 12);
        QCOMPARE(edge - (rowAt.x() + row.width()), 12);
        QCOMPARE(rowAt.y() - listAt.y(), 0);
        auto* fade = list->findChild<ScrollEdgeFade*>();
        QVERIFY(fade && fade->parent() == list);
        QVERIFY(!fade->above() && !fade->below()); // one card fits
    }

    // Play toggles per owner: the front, then an example, then the front again, then stop.
    Player& player = app_->player();
    const QString front = QStringLiteral("card:") + q(card);
    const QString sentence = QStringLiteral("example:") + q(example->example().id);
    header->playButton()->click();
    QCOMPARE(player.now()->owner, front);
    QTRY_VERIFY(header->playButton()->playing());
    example->playButton()->click();
    QCOMPARE(player.now()->owner, sentence);
    QTRY_VERIFY(example->playButton()->playing());
    QVERIFY(!header->playButton()->playing());
    header->playButton()->click();
    QCOMPARE(player.now()->owner, front);
    header->playButton()->click();
    QVERIFY(!player.now());

    // A selection in an example goes to the presenter under the example's owner; its run goes to the
    // card's chat with the selected text and no anchor.
    auto& presenter = dynamic_cast<SilentSelectionPresenter&>(app_->selection());
    drag(*example->text(), 4, 8);
    QVERIFY(presenter.shown());
    const SelectionMenu& menu = presenter.shown()->menu;
    QCOMPARE(menu.owner, sentence);
    QCOMPARE(menu.text, QStringLiteral("huis"));
    QCOMPARE(menu.base, 4);
    QVERIFY(!menu.own);
    // The preview glosses the words in the whole example, in the card's language.
    QVERIFY(menu.preview);
    QCOMPARE(menu.preview->key().sentence, q(example->example().say));
    QCOMPARE(menu.preview->languages(), std::vector<std::string>{"nl"});
    ChatModel& chat = view->chatView()->chat();
    menu.run(QStringLiteral("explain"));
    QVERIFY(chat.running());
    QCOMPARE(parts_->chats().state().chat(), &chat);
    menu.ask();
    QCOMPARE(chat.bubbles().size(), 1u);
    QCOMPARE(chat.bubbles()[0].text, QStringLiteral("huis"));
    QVERIFY(!chat.bubbles()[0].anchor);
    drag(*header->front(), 0, 4);
    QCOMPARE(presenter.shown()->menu.owner, front);
    QVERIFY(presenter.shown()->menu.preview);
    QCOMPARE(presenter.shown()->menu.preview->key().sentence, header->front()->text().plainText());

    // "Open this text" selects the text's open tab instead of opening another.
    app_->tabs().open(q(first.id));
    app_->tabs().setCurrent(Pane::settings);
    const auto tabs = app_->tabs().items();
    example->openButton()->click();
    QCOMPARE(app_->tabs().items(), tabs);
    QCOMPARE(app_->tabs().current(), Place(Tab::of(q(first.id))));
    turns.streams.back()->finish();
}

// The window's least width with the Bag showing a card is the same whatever the card holds, and fits a
// 1,024 px screen: a long source title is cut short where it is drawn (whole in its tooltip and for a
// screen reader), a long example wraps. At that width every text still reads whole.
void BagTest::leastWidthIsTheSameForEveryCard() {
    const std::string longTitle = "Een heel lange titel van een tekst over huizen, tuinen en meer";
    const std::string longExample =
        "Het huis van mijn grootmoeder aan de rand van het oude dorp is groot en heeft een tuin vol bloemen.";
    QCOMPARE(longTitle.size(), std::size_t(62));
    const struct {
        const char* what;
        std::string title; // none: the text's own
        std::string text;
        CardAdd card;
    } cases[] = {
        {"short",
         {},
         "Het huis is groot.",
         CardAdd{"nl", "word", "huis", "huis", "house", "Het huis is groot.", {}, {}}},
        {"long source title", longTitle, "De kat is oud.",
         CardAdd{"nl", "word", "kat", "kat", "cat", "De kat is oud.", {}, {}}},
        {"long source title and example", longTitle, longExample,
         CardAdd{"nl", "word", "tuin", "tuin", "garden", longExample, {}, {}}},
    };
    std::vector<std::string> ids;
    for (const auto& c : cases) {
        Material text = addText(c.text);
        if (!c.title.empty()) {
            MaterialPatch patch;
            patch.title = c.title;
            text = api_->updateMaterial(text.id, patch);
        }
        ids.push_back(addCards(text, {c.card})[0]);
    }
    makeApp();
    app_->tabs().setCurrent(Pane::bag);
    QStringList widths, cut;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        app_->setCardToOpen(q(ids[i]));
        auto* bag = qobject_cast<BagView*>(root_->mainView()->page());
        QVERIFY(bag);
        QTRY_VERIFY(bag->cardHeader() && bag->cardHeader()->detail().card.id == ids[i] &&
                    !bag->cardHeader()->examples().empty());
        test::grabShown(root_.get());
        const int least = root_->minimumSize().width();
        widths << QString::number(least);
        QVERIFY2(least <= 1024, cases[i].what);
        QPushButton* source = bag->cardHeader()->examples()[0]->openButton();
        const QString title = source->text();
        QVERIFY(source->toolTip().contains(title));
        QCOMPARE(QAccessible::queryAccessibleInterface(source)->text(QAccessible::Name), title);

        const QSize size = root_->size();
        for (int round = 0; round < 3; ++round) {
            root_->resize(root_->minimumSize());
            QApplication::processEvents();
        }
        test::saveArtefact(root_.get(), QStringLiteral("bag-least-%1").arg(i));
        for (const QString& text : test::cutTexts(root_.get()))
            cut << QString::fromLatin1(cases[i].what) + QStringLiteral(": ") + text;
        root_->resize(size);
        QApplication::processEvents();
    }
    QVERIFY2(widths.count(widths[0]) == widths.size(), qPrintable(widths.join(QStringLiteral(", "))));
    QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QLatin1Char('\n'))));
}

void BagTest::scrollBarOnlyWithSomethingToScroll_data() {
    QTest::addColumn<int>("cards");
    QTest::addColumn<bool>("bar");
    QTest::newRow("no card") << 0 << false;
    QTest::newRow("one card") << 1 << false;
    QTest::newRow("more cards than fit") << 30 << true;
}

void BagTest::scrollBarOnlyWithSomethingToScroll() {
    QFETCH(int, cards);
    QFETCH(bool, bar);
    if (cards > 0) {
        std::vector<CardOp> ops;
        std::string text;
        for (int i = 0; i < cards; ++i) {
            const std::string word = "woord" + std::to_string(i);
            ops.push_back(CardAdd{"nl", "word", word, word, "word", "Het " + word + ".", {}, {}});
            text += "Het " + word + ". ";
        }
        addCards(addText(text), std::move(ops));
    }
    makeApp();
    auto view = bagView();
    QTRY_COMPARE(view->list()->model()->rowCount(), cards);
    test::grabShown(view.get());
    BagList* list = view->list();
    QCOMPARE(list->verticalScrollBar()->isVisible(), bar);
    // A row keeps 12 from the bar, or from the list's edge where there is none.
    if (cards > 0) {
        const QRect row = list->visualRect(list->model()->index(0, 0));
        const int right = list->viewport()->mapTo(view.get(), row.topRight()).x() + 1;
        const int edge = bar ? list->verticalScrollBar()->mapTo(view.get(), QPoint(0, 0)).x()
                             : list->mapTo(view.get(), QPoint(list->width(), 0)).x();
        QCOMPARE(edge - right, 12);
    }
}

void BagTest::playingExampleThroughChanges_data() {
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("keepsPlaying");
    // A grade reloads the card and then shows the next one; a turn's end reloads it with a new example.
    QTest::newRow("grade") << QStringLiteral("grade") << false;
    QTest::newRow("turn ends") << QStringLiteral("turn") << true;
    QTest::newRow("another card") << QStringLiteral("switch") << false;
}

// An example being read aloud while its card reloads or goes: the header keeps the rows of unchanged
// examples (and their playback); a card that goes ends it.
void BagTest::playingExampleThroughChanges() {
    QFETCH(QString, change);
    QFETCH(bool, keepsPlaying);
    const auto ids = threeCards();
    makeApp();
    ScriptedTurns turns;
    turns.install(*app_);
    auto view = bagView();
    QTRY_VERIFY(shownLoaded(*view));
    QCOMPARE(view->shownID(), ids[0]);
    CardHeader* header = view->cardHeader();
    QCOMPARE(header->examples().size(), 1u);
    const QPointer<ExampleRow> example = header->examples()[0];
    const QPointer<QWidget> front = header->front();
    const QString owner = example->owner();
    Player& player = app_->player();
    player.beginRequest(owner, 0);
    QVERIFY(example->playButton()->playing());

    if (change == QStringLiteral("grade")) {
        header->reviewRow()->button(3)->click();
        QTRY_COMPARE(view->selected(), ids[1]);
        QTRY_VERIFY(shownLoaded(*view));
    } else if (change == QStringLiteral("turn")) {
        ChatModel& chat = view->chatView()->chat();
        chat.run(TurnStart{.text = std::string("Noch ein Beispiel?")});
        const Material other = addText("Ons huis is oud.");
        const TurnStarted started = api_->startTurn(other.chat, TurnStart{});
        api_->finishTurn(started.tutor->id, TurnFinish{});
        api_->applyCards(started.tutor->id, SuggestCards{{CardUpdate{ids[0], "Ons huis is oud.", {}, {}}}});
        turns.streams.back()->finish();
        QTRY_VERIFY(!chat.running());
        QCOMPARE(view->cardHeader(), header);
        QCOMPARE(header->examples().size(), 2u);
        // The unchanged example and the head stay as they were; the new example gets a row.
        QCOMPARE(header->examples()[0], example.data());
        QCOMPARE(header->front(), front.data());
        QCOMPARE(header->examples()[1]->example().say, std::string("Ons huis is oud."));
    } else {
        view->select(ids[1]);
        QTRY_VERIFY(shownLoaded(*view));
    }
    if (keepsPlaying) {
        QVERIFY(player.now());
        QCOMPARE(player.now()->owner, owner);
        QVERIFY(example && example->playButton()->playing());
        QVERIFY(!header->playButton()->playing());
    } else {
        QVERIFY(!player.now());
        QVERIFY(!example);
    }
}

void BagTest::reviewing(std::unique_ptr<BagView>& view) {
    makeApp();
    view = bagView();
    view->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(view.get()));
    QTRY_VERIFY(shownLoaded(*view));
}

void BagTest::reviewInPane() {
    const auto ids = threeCards();
    std::unique_ptr<BagView> view;
    reviewing(view);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(view->cardHeader()->reviewRow()->button(3)->toolTip(),
             QStringLiteral("Good: next review in 10m (Ctrl+3)"));

    // Ctrl+3 grades the shown card and shows the card below it.
    QTest::keyClick(view.get(), Qt::Key_3, Qt::ControlModifier);
    QTRY_COMPARE(view->selected(), ids[1]);
    QCOMPARE(api_->fetchCard(ids[0]).card.state, CardSummary::State::learning);
    QTRY_VERIFY(shownLoaded(*view));
    // The graded card is due later now: the bag reads Hund, groot, huis.
    QCOMPARE(view->bag()->cards.back().id, ids[0]);

    // Grading the last card leaves no selection: the first card shows.
    view->select(ids[0]);
    QTRY_VERIFY(shownLoaded(*view));
    view->cardHeader()->reviewRow()->button(3)->click();
    QTRY_VERIFY(!view->selected());
    QCOMPARE(view->shownID(), view->bag()->cards.front().id);

    // A successor that the reloaded bag no longer holds: no selection.
    view->select(ids[1]);
    QTRY_VERIFY(shownLoaded(*view));
    api_->deleteCard(ids[2]);
    view->cardHeader()->reviewRow()->button(3)->click();
    QTRY_VERIFY(!view->selected());
    QTRY_COMPARE(view->bag()->cards.size(), 2u);

    // A refused review: a notice, and the card stays shown.
    view->select(ids[1]);
    QTRY_VERIFY(shownLoaded(*view));
    api_->deleteCard(ids[1]);
    view->cardHeader()->reviewRow()->button(2)->click();
    QTRY_VERIFY(app_->notice());
    QCOMPARE(view->selected(), ids[1]);
    QVERIFY(shownLoaded(*view));
}

void BagTest::gradeKeepsTheKeyboard_data() {
    QTest::addColumn<int>("grade");
    QTest::addColumn<int>("key");
    QTest::newRow("Space") << 3 << int(Qt::Key_Space);
    QTest::newRow("Ctrl+2") << 2 << int(Qt::Key_2);
    QTest::newRow("Ctrl+3") << 3 << int(Qt::Key_3);
}

// Graded from the keys while on a grade button: the next card shows and a named control of the pane, in
// sight, has the keyboard.
void BagTest::gradeKeepsTheKeyboard() {
    QFETCH(int, grade);
    QFETCH(int, key);
    const auto ids = threeCards();
    std::unique_ptr<BagView> view;
    reviewing(view);
    if (QTest::currentTestFailed())
        return;
    QAbstractButton* button = view->cardHeader()->reviewRow()->button(grade);
    button->setFocus(Qt::TabFocusReason);
    QTest::keyClick(button, Qt::Key(key), key == Qt::Key_Space ? Qt::NoModifier : Qt::ControlModifier);
    QTRY_COMPARE(view->selected(), ids[1]);
    QTRY_VERIFY(shownLoaded(*view));
    const auto fault = [&view]() -> QString {
        QWidget* focus = QApplication::focusWidget();
        if (!focus || !view->isAncestorOf(focus))
            return QStringLiteral("the pane does not have the keyboard");
        QAccessibleInterface* node = QAccessible::queryAccessibleInterface(focus);
        const QString name = node ? node->text(QAccessible::Name) : QString();
        const QRect place(focus->mapTo(view.get(), QPoint()), focus->size());
        if (name.trimmed().isEmpty() || !focus->isVisible() || !view->rect().contains(place))
            return QStringLiteral("%1 \"%2\" at (%3, %4) has the keyboard")
                .arg(QString::fromLatin1(focus->metaObject()->className()), name)
                .arg(place.x())
                .arg(place.y());
        return {};
    };
    QTRY_VERIFY2(fault().isEmpty(), qPrintable(fault()));
}

void BagTest::reviewOffScreenRefreshesTheBag() {
    threeCards();
    makeApp();
    auto view = bagView();
    QTRY_VERIFY(shownLoaded(*view));
    QTRY_COMPARE(app_->dueCount(), 3);
    // The pane is left before the review answers, so its own bag load never runs: the app's bag and due
    // count are refreshed all the same.
    view->cardHeader()->reviewRow()->button(3)->click();
    view->hide();
    QTRY_COMPARE(app_->dueCount(), 2);
    QCOMPARE(api_->fetchCards(false, false, {}, {}, {}).due, std::int64_t(2));
}

void BagTest::reviewThroughScheduler() {
    const Material text = addText("Het huis is groot.");
    const std::string card =
        addCards(text, {CardAdd{"nl", "word", "huis", "huis", "house", "Het huis is groot.", {}, {}}})[0];
    makeApp();
    auto view = bagView();
    QTRY_VERIFY(shownLoaded(*view));
    auto labels = [&] {
        QStringList texts;
        for (int grade = 1; grade <= 4; ++grade)
            texts << view->cardHeader()->reviewRow()->button(grade)->accessibleName();
        return texts;
    };
    auto grade = [&](int value, CardSummary::State state) {
        const CardDetail before = view->cardHeader()->detail();
        view->cardHeader()->reviewRow()->button(value)->click();
        QTRY_VERIFY(view->cardHeader() && view->cardHeader()->detail() != before);
        QCOMPARE(view->cardHeader()->detail().card.state, state);
    };
    auto advance = [&](std::chrono::seconds by) {
        clock_.advance(by);
        const auto seconds = std::chrono::floor<std::chrono::seconds>(clock_.date());
        setNow(QDateTime::fromSecsSinceEpoch(seconds.time_since_epoch().count(), QTimeZone::utc())
                   .toString(Qt::ISODate)
                   .toStdString());
    };
    // The due labels follow the server's scheduler through learning, review and relearning.
    QCOMPARE(labels(), (QStringList{"Again 1m", "Hard 6m", "Good 10m", "Easy 8d"}));
    grade(3, CardSummary::State::learning);
    QCOMPARE(labels(), (QStringList{"Again 1m", "Hard 6m", "Good 2d", "Easy 4d"}));
    advance(std::chrono::minutes(10));
    grade(3, CardSummary::State::review);
    QCOMPARE(labels(), (QStringList{"Again 10m", "Hard 2d", "Good 3d", "Easy 4d"}));
    QCOMPARE(view->cardHeader()->reviewRow()->button(3)->toolTip(),
             QStringLiteral("Good: next review in 3d (Ctrl+3)"));
    advance(std::chrono::days(3));
    grade(1, CardSummary::State::relearning);
    QCOMPARE(labels(), (QStringList{"Again 10m", "Hard 15m", "Good 1d", "Easy 1d"}));
}

void BagTest::listsFromTheKeys_data() {
    QTest::addColumn<int>("key");
    QTest::newRow("Return") << int(Qt::Key_Return);
    QTest::newRow("Space") << int(Qt::Key_Space);
    QTest::newRow("keypad Enter") << int(Qt::Key_Enter);
}

// The bag's list and the library's rows work from the keys: the arrows move a marked current row and the
// key opens it as a click does; grading acts on the card shown, whatever row the arrows reached.
void BagTest::listsFromTheKeys() {
    QFETCH(int, key);
    const Qt::KeyboardModifiers modifiers = key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier;
    const auto ids = threeCards();
    addText("Zonder plek.");
    makeApp();
    auto view = bagView();
    view->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(view.get()));
    QTRY_VERIFY(shownLoaded(*view));
    const auto idAt = [&](int row) { return view->bag()->cards[static_cast<std::size_t>(row)].id; };
    BagList* list = view->list();
    // The window's activation may have given it the keyboard already: Tab brings it back.
    list->clearFocus();
    list->setFocus(Qt::TabFocusReason);
    QCOMPARE(list->currentIndex().row(), 0);
    QVERIFY(list->marksCurrent());

    // Down moves the current row; the shown card stays until the key opens the row.
    QTest::keyClick(list, Qt::Key_Down);
    QCOMPARE(list->currentIndex().row(), 1);
    QCOMPARE(view->shownID(), idAt(0));
    QVERIFY(list->marksCurrent());
    test::saveArtefact(view.get(), QStringLiteral("bag-list-current-row"));
    const std::string graded = idAt(0);
    const std::string passed = idAt(1);
    QTest::keyClick(list, Qt::Key_3, Qt::ControlModifier);
    QTRY_COMPARE(api_->fetchCard(graded).card.state, CardSummary::State::learning);
    QCOMPARE(api_->fetchCard(passed).card.state, CardSummary::State::new_);
    // The card after the graded one shows, and the current row follows it.
    QTRY_COMPARE(view->shownID(), passed);
    QTRY_VERIFY(shownLoaded(*view));
    QTRY_COMPARE(list->currentIndex().row(), view->model().rowOf(passed));

    QTest::keyClick(list, Qt::Key_Down);
    const int row = list->currentIndex().row();
    QCOMPARE(row, view->model().rowOf(passed) + 1);
    QTest::keyClick(list, Qt::Key(key), modifiers);
    QCOMPARE(view->selected(), idAt(row));
    QTRY_VERIFY(shownLoaded(*view));
    QVERIFY(list->hasFocus());
    QVERIFY(list->marksCurrent());

    // A click leads again: no mark until a key moves the row.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->rowRect(0).center());
    QCOMPARE(view->selected(), idAt(0));
    QVERIFY(!list->marksCurrent());
    QTest::keyClick(list, Qt::Key_Down);
    QVERIFY(list->marksCurrent());

    // The library's rows: Down moves the focus to the next text, with its mark; the key opens it.
    view.reset();
    addText("Het huis is groot.", {"Books"});
    auto library = this->library();
    library->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(library.get()));
    const auto rows = library->rows();
    QCOMPARE(rows.size(), 3u);
    rows[0]->clearFocus();
    rows[0]->setFocus(Qt::TabFocusReason);
    QTest::keyClick(rows[0], Qt::Key_Down);
    QVERIFY(rows[1]->hasFocus());
    QCOMPARE(FocusMark::shownOn(), rows[1]);
    test::saveArtefact(library.get(), QStringLiteral("library-row-focus"));
    QTest::keyClick(rows[1], Qt::Key(key), modifiers);
    QCOMPARE(app_->tabs().current(), Place(Tab::of(QString::fromStdString(rows[1]->material().id))));
}

void BagTest::focusMarkOnThePanes_data() {
    QTest::addColumn<QString>("pane");
    QTest::addColumn<QString>("control"); // its object name or accessible name
    QTest::newRow("Save profile") << "settings" << "Save profile";
    QTest::newRow("a sidebar row") << "window" << "Library";
    QTest::newRow("Paste text") << "library" << "Paste text…";
    QTest::newRow("a library row") << "library" << "Zonder plek.";
    QTest::newRow("a grade button") << "bag" << "Good";
    QTest::newRow("Delete card") << "bag" << "Delete card";
}

// The panes' controls show the focus mark when the keys bring the keyboard to them.
void BagTest::focusMarkOnThePanes() {
    QFETCH(QString, pane);
    QFETCH(QString, control);
    threeCards();
    addText("Zonder plek.");
    makeApp();
    std::unique_ptr<QWidget> shown;
    QWidget* window = root_.get();
    if (pane == QLatin1String("settings")) {
        app_->tabs().setCurrent(Pane::settings);
    } else if (pane == QLatin1String("library")) {
        shown = library();
        window = shown.get();
    } else if (pane == QLatin1String("bag")) {
        auto view = bagView();
        QTRY_VERIFY(shownLoaded(*view));
        shown = std::move(view);
        window = shown.get();
    }
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));
    const auto find = [&]() -> QWidget* {
        for (QWidget* widget : window->findChildren<QWidget*>())
            if (widget->isVisible() && (widget->focusPolicy() & Qt::TabFocus) &&
                (widget->objectName() == control ||
                 QAccessible::queryAccessibleInterface(widget)->text(QAccessible::Name) == control))
                return widget;
        return nullptr;
    };
    QTRY_VERIFY(find());
    QWidget* target = find();
    target->clearFocus();
    target->setFocus(Qt::TabFocusReason);
    QCOMPARE(FocusMark::shownOn(), target);
    test::saveArtefact(window, QStringLiteral("focus-") + QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-'));
    target->clearFocus();
    target->setFocus(Qt::MouseFocusReason);
    QVERIFY(!FocusMark::shownOn());
}

int main(int argc, char** argv) {
    QLocale::setDefault(QLocale(QStringLiteral("en_US")));
    QApplication application(argc, argv);
    Theme::apply(application);
    FocusMark::follow();
    BagTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "BagTest.moc"
