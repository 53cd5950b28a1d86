// The Library and Bag panes offscreen against a real vesk-server on its test clock: library sections,
// hint, chips, failures and removals; the review row's grades and shortcuts.

#include "AppFixture.h"
#include "MainView.h"
#include "RootWindow.h"
#include "Theme.h"
#include "chat/ChatWindow.h"
#include "bag/ReviewRow.h"
#include "library/LibraryView.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>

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
    void reviewRow();

private:
    void makeApp();
    void setNow(const std::string& iso);
    Material addText(const std::string& text, std::vector<std::string> path = {});
    // Puts cards on a finished tutor message of the text's chat; returns their ids.
    std::vector<std::string> addCards(const Material& material, std::vector<CardOp> cards);
    std::unique_ptr<LibraryView> library();

    std::unique_ptr<QTemporaryDir> folder_;
    std::unique_ptr<test::LocalService> service_;
    std::unique_ptr<VeskAPI> api_;
    std::string token_;
    TestClock clock_;
    std::unique_ptr<AppModel> app_;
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
        VESK_SERVER_PATH, std::vector<std::string>{"--no-starters", "--draw-delay-ms", "0", "--test-clock", now});
    token_ = service_->mintToken("ada");
    api_ = std::make_unique<VeskAPI>(service_->apiBase(), [token = token_] { return token; });
    clock_.setDate(std::chrono::sys_days(std::chrono::year(2026) / 3 / 2) + std::chrono::hours(9));
}

void BagTest::cleanup() {
    root_.reset();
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
    root_ = std::make_unique<RootWindow>(*app_);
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
    auto view = std::make_unique<LibraryView>(*app_);
    view->resize(760, 560);
    QSignalSpy loaded(view.get(), &LibraryView::loaded);
    view->show();
    if (!loaded.wait(5000) || !QTest::qWaitForWindowExposed(view.get()))
        qFatal("the library did not load");
    return view;
}

void BagTest::sections_data() {
    QTest::addColumn<std::vector<MaterialSummary>>("materials");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("all unplaced") << std::vector{summary("a", {}), summary("b", {})}
                                  << QStringList{QStringLiteral("Not placed yet: a,b")};
    QTest::newRow("unplaced first")
        << std::vector{summary("a", {}), summary("b", {"Books", "Dutch"}), summary("c", {"News"}),
                       summary("d", {"Books", "Dutch"})}
        << QStringList{QStringLiteral("Books \u203A Dutch: b,d"), QStringLiteral("News: c"),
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
    app_->chats().kept()[id] = nullptr;
    auto view = library();
    const auto rows = view->rows();
    const auto row =
        std::find_if(rows.begin(), rows.end(), [&](LibraryRow* r) { return r->material().id == gone.id; });
    QVERIFY(row != rows.end());
    view->askRemoval((*row)->material());
    QMessageBox* box = view->confirmation();
    QVERIFY(box);
    QCOMPARE(box->text(), QStringLiteral("Remove \u201CHet huis is groot.\u201D?"));
    QCOMPARE(box->informativeText(),
             QStringLiteral("Its chat and the examples it gave your cards go too. Cards with no other example "
                            "go as well."));
    QSignalSpy bag(app_.get(), &AppModel::bagChanged);
    for (QAbstractButton* button : box->buttons())
        if (button->text() == QStringLiteral("Remove"))
            button->click();
    QTRY_COMPARE(view->materials().size(), 1u);
    QCOMPARE(view->materials()[0].id, kept.id);
    QCOMPARE(app_->tabs().items(), std::vector{Tab::of(QString::fromStdString(kept.id))});
    QVERIFY(!app_->chats().kept().contains(id));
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

int main(int argc, char** argv) {
    QLocale::setDefault(QLocale(QStringLiteral("en_US")));
    QApplication application(argc, argv);
    Theme::apply(application);
    BagTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "BagTest.moc"
