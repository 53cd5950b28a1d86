// The reader's popovers offscreen against a real vesk-server behind a recording relay: the library path bar
// and its popover, the language chip and its popover, the goal editor, and the numbered saves and picks
// whose older answers never undo a newer choice.

#include "AppFixture.h"
#include "TestClasses.h"
#include "Theme.h"
#include "reader/GoalEditor.h"
#include "reader/LanguageButton.h"
#include "reader/LibraryPath.h"
#include "reader/Popover.h"
#include "state/ChatModel.h"
#include "state/LanguageChoices.h"

#include "platform/Http.h"
#include "service/JSONValue.h"
#include "support/ScriptedServer.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>

#include <atomic>

using namespace vesk;
using test::RecordedRequest;
using test::Reply;

namespace {

using Names = std::vector<std::string>;

// Passes every request on to the service and records it; `intercept` may answer one itself, or hold the
// service's answer (stallBeforeHead) until release().
class Relay {
public:
    using Intercept =
        std::function<std::optional<Reply>(const RecordedRequest&, const std::function<Reply()>&)>;

    explicit Relay(const test::LocalService& service) : target_(service.url()) {
        server_.route("*", "/*", [this](const RecordedRequest& request) {
            auto forward = [&] { return this->forward(request); };
            if (intercept_)
                if (auto reply = intercept_(request, forward))
                    return *reply;
            return forward();
        });
    }

    // Set before the requests it looks at.
    void setIntercept(Intercept intercept) { intercept_ = std::move(intercept); }
    std::string url() const { return server_.url("/"); }
    void release() { server_.release(); }
    // The bodies of the requests with this method and path prefix, in order.
    std::vector<std::string> bodies(const std::string& method, const std::string& prefix) const {
        std::vector<std::string> found;
        for (const auto& request : server_.requests())
            if (request.method == method && request.path.starts_with(prefix))
                found.push_back(request.body);
        return found;
    }

private:
    Reply forward(const RecordedRequest& request) const {
        HttpRequest out;
        out.method = request.method;
        out.url = target_ + request.target.substr(1);
        for (const char* name : {"Authorization", "Content-Type", "Accept"})
            if (auto value = request.header(name))
                out.headers.emplace_back(name, *value);
        if (request.method != "GET")
            out.body = request.body;
        const HttpResponse response = httpFetch(out);
        Reply reply;
        reply.status = response.status;
        reply.body = response.body;
        if (auto type = response.header("Content-Type"))
            reply.headers.emplace_back("Content-Type", *type);
        return reply;
    }

    std::string target_;
    Intercept intercept_;
    test::ScriptedServer server_;
};

// Holds the first request that `matches`: its answer (the service's, or `instead`) waits for release().
Relay::Intercept holdFirst(std::function<bool(const RecordedRequest&)> matches,
                           std::optional<Reply> instead = {}) {
    auto seen = std::make_shared<std::atomic<bool>>(false);
    return
        [=](const RecordedRequest& request, const std::function<Reply()>& forward) -> std::optional<Reply> {
            if (!matches(request) || seen->exchange(true))
                return std::nullopt;
            Reply reply = instead ? *instead : forward();
            reply.stallBeforeHead = true;
            return reply;
        };
}

auto requestTo(std::string method, std::string prefix) {
    return [=](const RecordedRequest& request) {
        return request.method == method && request.path.starts_with(prefix);
    };
}

QStringList buttonTexts(const std::vector<QAbstractButton*>& buttons) {
    QStringList texts;
    for (auto* button : buttons)
        texts << button->text();
    return texts;
}

Names subjectLanguages(const ChatModel& chat) {
    return std::get<Material>(chat.subject()).languages;
}

} // namespace

class PopoversTest final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void splitting_data();
    void splitting();
    void placeOrder();
    void popoverPosition_data();
    void popoverPosition();
    void pathPopover();
    void pathOfControlCharacters();
    void languageLists();
    void languagePopover();
    void languageWithoutLanguages();
    void goalCurrentState_data();
    void goalCurrentState();
    void goalChoicesSave();
    void olderSaveFailureKeepsNewer();
    void newestSaveFailureShowsStanding();
    void newestPickDecides();

private:
    // A material of the signed-in learner, placed and labelled through the service.
    Material material(const std::string& title, const Names& path, const Names& languages);
    ChatModel* chatFor(const Material& material);
    void saveProfile(const Profile& profile);
    Profile storedProfile();

    TestClock clock_;
    std::unique_ptr<test::LocalService> service_;
    std::unique_ptr<Relay> relay_;
    std::unique_ptr<QTemporaryDir> folder_;
    std::unique_ptr<AppModel> app_;
    int learner_ = 0;
};

void PopoversTest::initTestCase() {
    service_ = std::make_unique<test::LocalService>(VESK_SERVER_PATH);
}

void PopoversTest::init() {
    relay_ = std::make_unique<Relay>(*service_);
    folder_ = std::make_unique<QTemporaryDir>();
    test::writeDefaults(*folder_, "{}");
    // A learner of their own per test: an empty library.
    test::setSession(service_->mintToken("learner" + std::to_string(++learner_)));
    app_ = std::make_unique<AppModel>(test::configFor(relay_->url(), *folder_), clock_);
}

void PopoversTest::cleanup() {
    app_.reset();
    relay_.reset();
    folder_.reset();
}

Material PopoversTest::material(const std::string& title, const Names& path, const Names& languages) {
    MaterialNew pasted;
    pasted.title = title;
    pasted.pages = {"Der Hund schläft. Die Katze wacht."};
    const Material made = app_->api()->createMaterial(pasted);
    MaterialPatch patch;
    patch.path = path;
    patch.languages = languages;
    return app_->api()->updateMaterial(made.id, patch);
}

ChatModel* PopoversTest::chatFor(const Material& material) {
    return new ChatModel(material, *app_);
}

void PopoversTest::saveProfile(const Profile& profile) {
    bool done = false;
    app_->saveProfile(profile, [&] { done = true; });
    QTRY_VERIFY(done);
    QCOMPARE(app_->profile(), std::optional(profile));
}

Profile PopoversTest::storedProfile() {
    return app_->api()->fetchProfile();
}

void PopoversTest::splitting_data() {
    QTest::addColumn<QString>("words");
    QTest::addColumn<QStringList>("names");
    QTest::newRow("the prompt") << "Dutch > Inburgering > A2" << QStringList{"Dutch", "Inburgering", "A2"};
    QTest::newRow("doubled and trailing separators")
        << QString::fromUtf8(" Dutch >> A2 › ") << QStringList{"Dutch", "A2"};
    QTest::newRow("separators and blanks only") << QString::fromUtf8(" > › \t>") << QStringList{};
    QTest::newRow("empty") << "" << QStringList{};
    QTest::newRow("tabs trimmed, inner spaces kept") << "\tLe  Monde\t>B" << QStringList{"Le  Monde", "B"};
    QTest::newRow("line breaks are not trimmed") << "\nA > B\n" << QStringList{"\nA", "B\n"};
    QTest::newRow("emoji and other scripts")
        << QString::fromUtf8("🐕 Hund›日本語") << QStringList{"🐕 Hund", "日本語"};
}

void PopoversTest::splitting() {
    QFETCH(QString, words);
    QFETCH(QStringList, names);
    QStringList got;
    for (const auto& name : splitPath(words))
        got << QString::fromStdString(name);
    QCOMPARE(got, names);
}

void PopoversTest::placeOrder() {
    auto summary = [](Names path) {
        MaterialSummary row;
        row.path = std::move(path);
        return row;
    };
    Library library;
    for (const Names& path : std::vector<Names>{{"B"}, {"A", "Z"}, {}, {"A"}, {"A", "Z"}, {"a"}, {"A B"}})
        library.materials.push_back(summary(path));
    // Code units, not the locale: "B" before "a"; name by name: A › Z before "A B".
    const std::vector<Names> places = usedPlaces(library);
    QCOMPARE(places, (std::vector<Names>{{"A"}, {"A", "Z"}, {"A B"}, {"B"}, {"a"}}));
    QCOMPARE(otherPlaces(places, {"A", "Z"}), (std::vector<Names>{{"A"}, {"A B"}, {"B"}, {"a"}}));
    QCOMPARE(otherPlaces(places, {}), places);
}

void PopoversTest::popoverPosition_data() {
    QTest::addColumn<QRect>("anchor");
    QTest::addColumn<QPoint>("at");
    // A popover of 320 × 200 on a screen of 1000 × 700.
    QTest::newRow("centred below") << QRect(400, 100, 100, 20) << QPoint(290, 120);
    QTest::newRow("kept off the left edge") << QRect(10, 100, 40, 20) << QPoint(0, 120);
    QTest::newRow("kept off the right edge") << QRect(950, 100, 40, 20) << QPoint(680, 120);
    QTest::newRow("above when no room below") << QRect(400, 600, 100, 20) << QPoint(290, 400);
    QTest::newRow("no room either way: inside the screen") << QRect(400, 150, 100, 500) << QPoint(290, 500);
}

void PopoversTest::popoverPosition() {
    QFETCH(QRect, anchor);
    QFETCH(QPoint, at);
    QCOMPARE(vesk::popoverPosition(anchor, QSize(320, 200), QRect(0, 0, 1000, 700)), at);
}

void PopoversTest::pathPopover() {
    const Material own = material("Der Hund", {"Dutch", "A2"}, {"de"});
    material("Zwei", {"Dutch", "A2"}, {"de"});
    material("Bee", {"B"}, {});
    material("Zed", {"A", "Z"}, {});
    material("Ay", {"A"}, {});
    material("Loose", {}, {});
    ChatModel* chat = chatFor(own);
    QWidget host;
    auto* bar = new MaterialPathBar(*chat, own, &host);
    host.show();
    QVERIFY(bar->isVisible());
    QCOMPARE(bar->toolTip(), QStringLiteral("Where this text sits in your library: click to move it"));
    test::saveArtefact(bar, QStringLiteral("path-bar"));

    // An unchanged path and a path of separators close without a request.
    for (const QString& typed : {QString::fromUtf8(" Dutch >> A2 › "), QString::fromUtf8(" > ›  ")}) {
        bar->click();
        PathPopover* popover = bar->popover();
        QVERIFY(popover && popover->isVisible());
        QCOMPARE(popover->field()->text(), QStringLiteral("Dutch > A2"));
        popover->field()->setText(typed);
        QPointer<PathPopover> closing(popover);
        QTest::keyClick(popover->field(), Qt::Key_Return);
        QVERIFY(!bar->editing());
        // Gone before the next opens: its window's end would close the next popup.
        QTRY_VERIFY(!closing);
    }

    // Used places once each, the own one left out, in name order.
    bar->click();
    PathPopover* popover = bar->popover();
    QSignalSpy loaded(popover, &PathPopover::placesLoaded);
    QTRY_COMPARE(loaded.count(), 1);
    QCOMPARE(buttonTexts(popover->placeButtons()), (QStringList{"A", QString::fromUtf8("A › Z"), "B"}));
    QTRY_VERIFY(popover->height() > 150); // refitted to the rows
    test::saveArtefact(popover, QStringLiteral("path-popover"));

    // A refused update: the service's detail as a notice, the popover open with the typed text.
    const QString nine = QStringLiteral("a>b>c>d>e>f>g>h>i");
    popover->field()->setText(nine);
    QTest::keyClick(popover->field(), Qt::Key_Return);
    QTRY_VERIFY(app_->notice());
    QCOMPARE(*app_->notice(), QStringLiteral("path: at most 8 entries."));
    QVERIFY(bar->editing() && popover->isVisible());
    QCOMPARE(popover->field()->text(), nine);

    // Picking a place stores only the path, replaces the subject and closes; the bar follows.
    popover->placeButtons()[1]->click();
    QTRY_VERIFY(!bar->editing());
    QCOMPARE(relay_->bodies("PATCH", "/api/materials/").back(), std::string(R"({"path":["A","Z"]})"));
    QCOMPARE(std::get<Material>(chat->subject()).path, (Names{"A", "Z"}));
    QCOMPARE(bar->material().path, (Names{"A", "Z"}));
    QCOMPARE(bar->accessibleName(), QString::fromUtf8("Library place: A › Z › Der Hund"));
    QCOMPARE(app_->api()->fetchMaterial(own.id).path, (Names{"A", "Z"}));

    // A material without a path shows no bar.
    bar->setMaterial(material("Loose", {}, {}));
    QVERIFY(!bar->isVisible());
}

void PopoversTest::pathOfControlCharacters() {
    Material odd;
    odd.id = "m-odd";
    odd.title = "\x01\x7f";
    odd.path = {"\x01\x02", "a\r\nb", "\t", std::string(300, 'x'),
                "\xe2\x80\xae"
                "rtl"};
    ChatModel* chat = chatFor(odd);
    QWidget host;
    host.resize(300, 40);
    auto* bar = new MaterialPathBar(*chat, odd, &host);
    bar->setGeometry(0, 0, 300, 20);
    host.show();
    QVERIFY(bar->isVisible());
    QVERIFY(bar->sizeHint().width() > 300);
    test::saveArtefact(bar, QStringLiteral("path-bar-control-characters"));
    bar->click();
    QVERIFY(bar->popover());
    QVERIFY(bar->popover()->field()->text().contains(QStringLiteral(" > ")));
    bar->popover()->close();
}

void PopoversTest::languageLists() {
    QCOMPARE(gridLanguages(std::nullopt), commonLanguages());
    QCOMPARE(gridLanguages(QStringLiteral("de")), commonLanguages());
    const QStringList swedish = gridLanguages(QStringLiteral("sv"));
    QCOMPARE(swedish.size(), 12);
    QCOMPARE(swedish.first(), QStringLiteral("sv"));
    QCOMPARE(swedish.mid(1), commonLanguages().mid(0, 11));

    QCOMPARE(pickedLanguages({"de", "en"}, "nl"), (Names{"nl", "en"}));
    QCOMPARE(pickedLanguages({"de", "en"}, "en"), (Names{"en"}));
    QCOMPARE(pickedLanguages({}, "fr"), (Names{"fr"}));
    QCOMPARE(pickedLanguages({"de", "en", "nl", "en"}, "nl"), (Names{"nl", "en", "en"}));

    const auto& catalogue = languageChoices();
    auto names = [](const std::vector<LanguageChoice>& found) {
        QStringList out;
        for (const auto& entry : found)
            out << entry.name;
        return out;
    };
    QCOMPARE(languageMatches(catalogue, QStringLiteral(" fr ")),
             languageMatches(catalogue, QStringLiteral("fr")));
    QVERIFY(names(languageMatches(catalogue, QStringLiteral(" fr "))).contains(QStringLiteral("French")));
    QVERIFY(names(languageMatches(catalogue, QStringLiteral("FRE"))).contains(QStringLiteral("French")));
    // By code even when no name holds the letters.
    const auto byCode = languageMatches(catalogue, QStringLiteral("DE"));
    QVERIFY(std::any_of(byCode.begin(), byCode.end(), [](const auto& entry) { return entry.code == "de"; }));
    // Six at most, in catalogue order.
    std::vector<LanguageChoice> withA;
    std::copy_if(catalogue.begin(), catalogue.end(), std::back_inserter(withA), [](const auto& entry) {
        return entry.name.contains(QLatin1Char('a'), Qt::CaseInsensitive);
    });
    QVERIFY(withA.size() > 6);
    withA.resize(6);
    QCOMPARE(languageMatches(catalogue, QStringLiteral("a")), withA);
    QVERIFY(languageMatches(catalogue, QStringLiteral(" \t ")).empty());
    QVERIFY(languageMatches(catalogue, QStringLiteral("\nfr")).empty()); // line breaks stay in the query
}

void PopoversTest::languagePopover() {
    saveProfile(Profile{"en", "Anna", {LanguageGoal{"de", "B1", std::nullopt}}});
    const Material text = material("Der Hund", {}, {"de", "en"});
    ChatModel* chat = chatFor(text);
    QWidget host;
    auto* button = new LanguageButton(*chat, text, &host);
    host.show();
    QCOMPARE(button->chip()->texts(), (QStringList{"DE", QString::fromUtf8("·"), "B1"}));
    QCOMPARE(button->accessibleName(), QStringLiteral("Language and goal"));
    test::saveArtefact(button, QStringLiteral("language-chip"));

    button->click();
    LanguagePopover* popover = button->popover();
    QVERIFY(popover && popover->isVisible());
    QCOMPARE(popover->cells().size(), std::size_t(12));
    QCOMPARE(popover->cells()[2]->code(), QStringLiteral("de"));
    QVERIFY(popover->cells()[2]->current());
    QCOMPARE(popover->goalHeading()->text(), QStringLiteral("Your goal in German"));
    QVERIFY(popover->goalEditor());
    const int closedHeight = popover->height();
    popover->searchField()->setText(QStringLiteral(" fr "));
    QVERIFY(buttonTexts(popover->matchRows()).contains(QStringLiteral("French")));
    QTRY_VERIFY(popover->matchRows().front()->isVisible());
    QTRY_VERIFY(popover->height() >= closedHeight + 28 * int(popover->matchRows().size())); // refitted
    test::saveArtefact(popover, QStringLiteral("language-popover"));

    // The current cell sends nothing and keeps the search.
    const auto made = relay_->bodies("PATCH", "/api/materials/").size();
    popover->cells()[2]->click();
    QCOMPARE(popover->searchField()->text(), QStringLiteral(" fr "));
    QCOMPARE(relay_->bodies("PATCH", "/api/materials/").size(), made);

    // Dutch takes German's place; the popover stays open and follows.
    popover->cells()[0]->click();
    QVERIFY(popover->searchField()->text().isEmpty());
    QTRY_COMPARE(subjectLanguages(*chat), (Names{"nl", "en"}));
    QCOMPARE(relay_->bodies("PATCH", "/api/materials/").back(), std::string(R"({"languages":["nl","en"]})"));
    QVERIFY(popover->isVisible());
    QCOMPARE(button->chip()->texts(), QStringList{"NL"});
    QVERIFY(popover->cells()[0]->current());
    QCOMPARE(popover->goalHeading()->text(), QStringLiteral("Your goal in Dutch"));

    // English, already second, becomes the only one.
    popover->cells()[1]->click();
    QTRY_COMPARE(subjectLanguages(*chat), Names{"en"});
    QCOMPARE(relay_->bodies("PATCH", "/api/materials/").back(), std::string(R"({"languages":["en"]})"));

    // Return picks the first result of a search by code.
    popover->searchField()->setText(QStringLiteral("DE"));
    QVERIFY(popover->matchRows().size() <= 6);
    const QString first = popover->matches().front().code;
    QTest::keyClick(popover->searchField(), Qt::Key_Return);
    QTRY_COMPARE(subjectLanguages(*chat), Names{first.toStdString()});
    // Without results Return does nothing.
    const auto sent = relay_->bodies("PATCH", "/api/materials/").size();
    popover->searchField()->setText(QStringLiteral("qqqq"));
    QVERIFY(popover->matchRows().empty());
    QTest::keyClick(popover->searchField(), Qt::Key_Return);
    QCOMPARE(relay_->bodies("PATCH", "/api/materials/").size(), sent);

    // A language outside the common twelve leads the grid.
    const Material swedish = material("Hunden", {}, {"sv"});
    ChatModel* other = chatFor(swedish);
    LanguagePopover second(*other);
    QCOMPARE(second.cells().front()->code(), QStringLiteral("sv"));
    QVERIFY(second.cells().front()->current());
    QVERIFY(!second.gridLanguages().contains(QStringLiteral("zh")));
    popover->close();
    QTRY_VERIFY(!button->popover());
}

void PopoversTest::languageWithoutLanguages() {
    const Material text = material("Neu", {}, {});
    ChatModel* chat = chatFor(text);
    QWidget host;
    auto* button = new LanguageButton(*chat, text, &host);
    QCOMPARE(button->chip()->texts(), QStringList{QString::fromUtf8("Language: detecting…")});
    LanguagePopover popover(*chat);
    QCOMPARE(popover.gridLanguages(), commonLanguages());
    for (auto* cell : popover.cells())
        QVERIFY(!cell->current());
    QVERIFY(!popover.goalHeading()->isVisibleTo(&popover));
    popover.pick(QStringLiteral("fr"));
    QTRY_COMPARE(subjectLanguages(*chat), Names{"fr"});
    QCOMPARE(relay_->bodies("PATCH", "/api/materials/").back(), std::string(R"({"languages":["fr"]})"));
    QCOMPARE(button->chip()->texts(), QStringList{"FR"});
    // No profile: the goal half says where to make one.
    QVERIFY(popover.profileHint());
    QCOMPARE(popover.profileHint()->text(), QStringLiteral("Save your profile in Settings first."));
    QVERIFY(!popover.goalEditor());
}

void PopoversTest::goalCurrentState_data() {
    QTest::addColumn<QStringList>("goal");      // lang, level, exam; empty for absent
    QTest::addColumn<QStringList>("shown");     // the current chip, the current exam, the own words
    QTest::addColumn<QStringList>("chipTexts"); // the language button's chip
    const QString exam = QStringLiteral("Cambridge B1 Preliminary");
    QTest::newRow("no goal") << QStringList{} << QStringList{"", "", ""} << QStringList{"EN"};
    QTest::newRow("a standard level")
        << QStringList{"en", "B1", ""} << QStringList{"B1", "", ""} << QStringList{"EN", "·", "B1"};
    QTest::newRow("own words") << QStringList{"en", "B1 for work", ""} << QStringList{"", "", "B1 for work"}
                               << QStringList{"EN", "·", "B1 for work"};
    QTest::newRow("an exam, level not a chip")
        << QStringList{"en", "B1", exam} << QStringList{"", exam, ""} << QStringList{"EN", "·", exam};
    QTest::newRow("a goal for another language")
        << QStringList{"de", "C2", ""} << QStringList{"", "", ""} << QStringList{"EN"};
}

void PopoversTest::goalCurrentState() {
    QFETCH(QStringList, goal);
    QFETCH(QStringList, shown);
    QFETCH(QStringList, chipTexts);
    auto optional = [](const QString& text) {
        return text.isEmpty() ? std::nullopt : std::optional(text.toStdString());
    };
    Profile profile{"de", "Anna", {}};
    if (!goal.isEmpty())
        profile.languages.push_back(
            LanguageGoal{goal[0].toStdString(), optional(goal[1]), optional(goal[2])});
    saveProfile(profile);
    const Material text = material("Text", {}, {"en"});
    ChatModel* chat = chatFor(text);
    LanguageButton button(*chat, text);
    QCOMPARE(button.chip()->texts(), chipTexts);
    LanguagePopover popover(*chat);
    GoalEditor* editor = popover.goalEditor();
    QVERIFY(editor);
    QCOMPARE(editor->levelChips().size(), app_->harness()->goals.levels.size());
    QVERIFY(!editor->examRows().empty());
    QStringList current;
    for (auto* each : editor->levelChips())
        if (each->current())
            current << each->text();
    QCOMPARE(current.value(0), shown[0]);
    QCOMPARE(current.size(), shown[0].isEmpty() ? 0 : 1);
    current.clear();
    for (auto* each : editor->examRows())
        if (each->current())
            current << each->text();
    QCOMPARE(current.value(0), shown[1]);
    QCOMPARE(current.size(), shown[1].isEmpty() ? 0 : 1);
    QCOMPARE(editor->words(), shown[2]);
}

void PopoversTest::goalChoicesSave() {
    saveProfile(Profile{"en", "Anna", {LanguageGoal{"nl", "A2", std::nullopt}}});
    const Material text = material("Tekst", {}, {"en", "nl"});
    ChatModel* chat = chatFor(text);
    QWidget host;
    auto* button = new LanguageButton(*chat, text, &host);
    host.show();
    button->click();
    GoalEditor* editor = button->popover()->goalEditor();
    QVERIFY(editor);
    auto goalFor = [&](const std::string& lang) { return app_->languageGoal(lang); };

    // An exam sets its level; the chip follows at once, before the service answers.
    ExamRow* exam = editor->examRows()[1];
    QCOMPARE(exam->text(), QStringLiteral("Cambridge B1 Preliminary"));
    exam->click();
    QCOMPARE(goalFor("en"), (std::optional(LanguageGoal{"en", "B1", "Cambridge B1 Preliminary"})));
    QVERIFY(exam->current());
    QCOMPARE(button->chip()->texts().value(2), QStringLiteral("Cambridge B1 Preliminary"));
    QTRY_COMPARE(storedProfile().languages.size(), std::size_t(2));
    QCOMPARE(storedProfile().languages[1], (LanguageGoal{"en", "B1", "Cambridge B1 Preliminary"}));
    QCOMPARE(storedProfile().languages[0], (LanguageGoal{"nl", "A2", std::nullopt})); // others kept

    // Own words are saved trimmed and stay in the field as typed; a standard level makes its chip current.
    editor->wordsField()->setText(QStringLiteral("  B2 \t"));
    QTest::keyClick(editor->wordsField(), Qt::Key_Return);
    QCOMPARE(goalFor("en"), (std::optional(LanguageGoal{"en", "B2", std::nullopt})));
    QCOMPARE(editor->words(), QStringLiteral("  B2 \t"));
    QVERIFY(editor->levelChips()[3]->current());
    QVERIFY(!exam->current());
    QTRY_COMPARE(storedProfile().languages[1], (LanguageGoal{"en", "B2", std::nullopt}));
    editor->wordsField()->setText(QStringLiteral(" for my work "));
    QTest::keyClick(editor->wordsField(), Qt::Key_Return);
    QTRY_COMPARE(storedProfile().languages[1], (LanguageGoal{"en", "for my work", std::nullopt}));
    for (auto* chip : editor->levelChips())
        QVERIFY(!chip->current());

    // Blank words save nothing.
    const auto saves = relay_->bodies("PUT", "/api/profile").size();
    editor->wordsField()->setText(QStringLiteral(" \t "));
    QTest::keyClick(editor->wordsField(), Qt::Key_Return);
    QCOMPARE(relay_->bodies("PUT", "/api/profile").size(), saves);
    // The current chip saves again.
    editor->levelChips()[0]->click();
    editor->levelChips()[0]->click();
    QTRY_COMPARE(relay_->bodies("PUT", "/api/profile").size(), saves + 2);
    QVERIFY(button->popover()); // choices leave it open
}

// Each save is numbered: an older failure never rolls back a newer choice.
void PopoversTest::olderSaveFailureKeepsNewer() {
    saveProfile(Profile{"en", "Anna", {}});
    const Material text = material("Text", {}, {"de"});
    LanguagePopover popover(*chatFor(text));
    GoalEditor* editor = popover.goalEditor();
    auto chipNamed = [&](const QString& level) {
        for (auto* chip : editor->levelChips())
            if (chip->text() == level)
                return chip;
        return static_cast<LevelChip*>(nullptr);
    };
    const auto level = [&] { return app_->languageGoal("de").value_or(LanguageGoal{}).level; };

    // A is slow and fails; B is stored meanwhile.
    relay_->setIntercept(holdFirst(requestTo("PUT", "/api/profile"),
                                   Reply::json(R"({"error":"bad","detail":"Saving failed."})", 500)));
    chipNamed("A1")->click();
    QTRY_COMPARE(relay_->bodies("PUT", "/api/profile").size(), std::size_t(2));
    chipNamed("B2")->click();
    QTRY_COMPARE(storedProfile().languages, (std::vector{LanguageGoal{"de", "B2", std::nullopt}}));
    QTRY_VERIFY(!chipNamed("A1")->current());
    QCOMPARE(level(), std::optional<std::string>("B2"));
    relay_->release();
    QTest::qWait(300);
    QCOMPARE(level(), std::optional<std::string>("B2"));
    QVERIFY(chipNamed("B2")->current());
    QCOMPARE(app_->notice(), std::optional(QStringLiteral("Profile saved"))); // the fixture's, no failure
}

// When the newest save fails, the newest one still standing shows, and the service's answer to it stays.
void PopoversTest::newestSaveFailureShowsStanding() {
    saveProfile(Profile{"en", "Anna", {}});
    auto arrived = std::make_shared<std::atomic<int>>(0);
    relay_->setIntercept([arrived](const RecordedRequest& request,
                                   const std::function<Reply()>& forward) -> std::optional<Reply> {
        if (!requestTo("PUT", "/api/profile")(request))
            return std::nullopt;
        if (++*arrived == 1) { // C: stored, its answer held
            Reply reply = forward();
            reply.stallBeforeHead = true;
            return reply;
        }
        return Reply::json(R"({"error":"unavailable","detail":"The profile is resting."})", 503); // D
    });
    app_->saveLanguage(LanguageGoal{"de", "C1", std::nullopt});
    QTRY_COMPARE(arrived->load(), 1);
    bool failed = false;
    app_->saveLanguage(LanguageGoal{"de", "C2", std::nullopt}, [&] { failed = true; });
    QCOMPARE(app_->languageGoal("de")->level, std::optional<std::string>("C2"));
    QTRY_VERIFY(failed);
    QCOMPARE(app_->notice(), std::optional(QStringLiteral("The profile is resting.")));
    QCOMPARE(app_->languageGoal("de")->level, std::optional<std::string>("C1"));
    relay_->release();
    QTRY_COMPARE(storedProfile().languages, (std::vector{LanguageGoal{"de", "C1", std::nullopt}}));
    QTest::qWait(300);
    QCOMPARE(app_->languageGoal("de")->level, std::optional<std::string>("C1"));

    // Once all are settled a failure goes back to what the service last gave.
    relay_->setIntercept(
        [](const RecordedRequest& request, const std::function<Reply()>&) -> std::optional<Reply> {
            if (!requestTo("PUT", "/api/profile")(request))
                return std::nullopt;
            return Reply::json(R"({"error":"unavailable","detail":"The profile is resting."})", 503);
        });
    failed = false;
    app_->saveLanguage(LanguageGoal{"de", "A1", std::nullopt}, [&] { failed = true; });
    QTRY_VERIFY(failed);
    QCOMPARE(app_->languageGoal("de")->level, std::optional<std::string>("C1"));
}

// A slow older pick answers after a newer one: the newer language stays, as the service holds it.
void PopoversTest::newestPickDecides() {
    const Material text = material("Text", {}, {"de"});
    ChatModel* chat = chatFor(text);
    auto popover = std::make_unique<LanguagePopover>(*chat);
    const std::string path = "/api/materials/" + text.id;
    relay_->setIntercept(holdFirst(requestTo("PATCH", path)));
    popover->pick(QStringLiteral("nl"));
    QTRY_COMPARE(relay_->bodies("PATCH", path).size(), std::size_t(2));
    popover->pick(QStringLiteral("fr"));
    QTRY_COMPARE(subjectLanguages(*chat), Names{"fr"});
    relay_->release();
    QTRY_COMPARE(relay_->bodies("PATCH", path).size(), std::size_t(3));
    QTest::qWait(200);
    QCOMPARE(subjectLanguages(*chat), Names{"fr"});
    QCOMPARE(app_->api()->fetchMaterial(text.id).languages, Names{"fr"});

    // A slow failing pick before a stored one: no notice, nothing rolled back.
    popover.reset();
    app_.reset();
    relay_ = std::make_unique<Relay>(*service_); // a relay whose held answers wait again
    app_ = std::make_unique<AppModel>(test::configFor(relay_->url(), *folder_), clock_);
    chat = chatFor(app_->api()->fetchMaterial(text.id));
    LanguagePopover again(*chat);
    relay_->setIntercept(
        holdFirst(requestTo("PATCH", path), Reply::json(R"({"error":"bad","detail":"Nope."})", 500)));
    again.pick(QStringLiteral("es"));
    QTRY_COMPARE(relay_->bodies("PATCH", path).size(), std::size_t(1));
    again.pick(QStringLiteral("it"));
    QTRY_COMPARE(subjectLanguages(*chat), Names{"it"});
    relay_->release();
    QTest::qWait(300);
    QCOMPARE(subjectLanguages(*chat), Names{"it"});
    QVERIFY(!app_->notice());
}

VESK_TEST_CLASS(PopoversTest)

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    Theme::apply(application);
    // Language names as the tests spell them.
    QLocale::setDefault(QLocale(QStringLiteral("en_US")));
    return test::runTestClasses(argc, argv);
}

#include "PopoversTest.moc"
