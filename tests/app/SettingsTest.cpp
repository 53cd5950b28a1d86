// The Settings pane offscreen against a real vesk-server: the column, the Account group and sign-out, the
// Profile group's load, edits, trims and saves, the language list under a pinned locale, and the
// application menu's update command.

#include "AppFixture.h"
#include "MainView.h"
#include "RootWindow.h"
#include "Theme.h"
#include "Updates.h"
#include "library/LanguageChoices.h"
#include "settings/ProfileSection.h"
#include "settings/SettingsView.h"
#include "settings/SignInView.h"

#include <QApplication>
#include <QCollator>
#include <QMenu>

using namespace vesk;

namespace {

Profile profileOf(const std::string& json) {
    return fromJSON<Profile>(JSONValue::parse(json));
}

} // namespace

class SettingsTest final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void accountRow_data();
    void accountRow();
    void signOutEndsTheSession();
    void statusTexts();
    void columnWidth();
    void newAccountSavesDefaults();
    void trims();
    void blankVoiceDisablesSaving();
    void unknownSupportKeptAndSent();
    void comingBackDiscardsEdits();
    void hintOnlyWithoutLanguages();
    void refusedProfileKeepsEdits();
    void languageList();
    void updatesCommand();

private:
    void makeApp(const std::string& defaults = "{}");
    SettingsView* settings();
    ProfileSection* profile() { return settings()->profile(); }
    // Puts a profile at the service and loads it into the app.
    void storeProfile(const std::string& json);

    std::unique_ptr<test::LocalService> service_;
    std::string token_;
    TestClock clock_;
    std::unique_ptr<QTemporaryDir> folder_;
    std::unique_ptr<AppModel> app_;
    std::unique_ptr<RootWindow> root_;
};

void SettingsTest::initTestCase() {
    QCOMPARE(QLocale().name(), QStringLiteral("en_US")); // pinned in main()
}

void SettingsTest::init() {
    folder_ = std::make_unique<QTemporaryDir>();
    service_ = std::make_unique<test::LocalService>(VESK_SERVER_PATH);
    token_ = service_->mintToken("ada");
}

void SettingsTest::cleanup() {
    root_.reset();
    app_.reset();
    service_.reset();
}

void SettingsTest::makeApp(const std::string& defaults) {
    test::setSession(token_);
    test::writeDefaults(*folder_, defaults);
    app_ = std::make_unique<AppModel>(test::configFor(*service_, *folder_), clock_);
    root_ = std::make_unique<RootWindow>(*app_);
    root_->show();
    QVERIFY(QTest::qWaitForWindowExposed(root_.get()));
    QTRY_VERIFY(app_->profileLoaded());
    app_->tabs().setCurrent(Pane::settings);
}

SettingsView* SettingsTest::settings() {
    auto* view = qobject_cast<SettingsView*>(root_->mainView()->page());
    if (!view)
        qFatal("the Settings pane is not shown");
    return view;
}

void SettingsTest::storeProfile(const std::string& json) {
    VeskAPI api(service_->apiBase(), [token = token_] { return token; });
    api.saveProfile(profileOf(json));
    bool done = false;
    app_->loadProfile([&] { done = true; });
    QTRY_VERIFY(done);
}

void SettingsTest::accountRow_data() {
    QTest::addColumn<QString>("account");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("detail");
    QTest::newRow("name and e-mail") << R"({"id":"a","email":"ada@example.org","name":"Ada"})"
                                     << "Ada"
                                     << "ada@example.org";
    QTest::newRow("e-mail only") << R"({"id":"a","email":"ada@example.org"})"
                                 << "ada@example.org"
                                 << "";
    QTest::newRow("name only") << R"({"id":"a","name":"Ada"})"
                               << "Ada"
                               << "";
    QTest::newRow("neither") << R"({"id":"a"})"
                             << "Signed in"
                             << "";
    QTest::newRow("no account") << ""
                                << "Signed in"
                                << "";
}

void SettingsTest::accountRow() {
    QFETCH(QString, account);
    QFETCH(QString, label);
    QFETCH(QString, detail);
    makeApp(account.isEmpty() ? "{}" : R"({"account":)" + account.toStdString() + "}");
    SettingsRow* row = settings()->accountRow();
    QCOMPARE(row->label(), label);
    QCOMPARE(row->hasDetail(), !detail.isEmpty());
    QCOMPARE(row->detail(), detail);
    QCOMPARE(settings()->signOutButton()->text(), QStringLiteral("Sign out"));
    // The Account group is the last one, below the Profile group.
    QVBoxLayout* groups = settings()->column()->groups();
    QCOMPARE(groups->itemAt(groups->count() - 1)->widget(), settings()->account());
    QCOMPARE(groups->itemAt(0)->widget(), settings()->profile());
}

void SettingsTest::signOutEndsTheSession() {
    makeApp(R"({"account":{"id":"a","name":"Ada"}})");
    VeskAPI old(service_->apiBase(), [token = token_] { return token; });
    old.fetchLibrary(); // the token works before
    QTest::mouseClick(settings()->signOutButton(), Qt::LeftButton);
    QTRY_VERIFY(root_->signInView());
    QVERIFY(!app_->signedIn());
    QVERIFY(!app_->account());
    try {
        old.fetchLibrary();
        QFAIL("the service still takes the old token");
    } catch (const APIError& e) {
        QCOMPARE(e.status, 401);
    }
}

void SettingsTest::statusTexts() {
    QCOMPARE(Status::shown(true, QStringLiteral("Connected")), QStringLiteral("Connected ✓"));
    QCOMPARE(Status::shown(false, QStringLiteral("No key")), QStringLiteral("⚠ No key"));
    QCOMPARE(Status::shown(false, QStringLiteral(" ⚠ <b>x</b> ")), QStringLiteral("⚠  ⚠ <b>x</b> "));
    Status mark(true, QStringLiteral("<b>plan</b>"));
    QCOMPARE(mark.text(), QStringLiteral("<b>plan</b> ✓"));
    QCOMPARE(mark.textFormat(), Qt::PlainText);
    QCOMPARE(mark.palette().color(QPalette::WindowText), Theme::good());
    mark.set(false, QStringLiteral("Check failed"));
    QCOMPARE(mark.text(), QStringLiteral("⚠ Check failed"));
    QCOMPARE(mark.palette().color(QPalette::WindowText), Theme::warn());
}

void SettingsTest::columnWidth() {
    makeApp(R"({"account":{"id":"a","email":"ada@example.org","name":"Ada"}})");
    int paneWidth = 0;
    auto check = [&](int windowWidth) {
        root_->resize(windowWidth, 800);
        QApplication::processEvents();
        QWidget* pane = settings()->viewport();
        QWidget* stack = settings()->column()->stack();
        const int expected = std::min(720, pane->width() - 64);
        QCOMPARE(stack->width(), expected);
        const QRect placed(stack->mapTo(pane, QPoint(0, 0)), stack->size());
        QVERIFY2(qAbs(placed.left() - (pane->width() - placed.right() - 1)) <= 1,
                 qPrintable(QStringLiteral("%1 in %2").arg(placed.left()).arg(pane->width())));
        QCOMPARE(placed.top(), 32);
        paneWidth = pane->width();
    };
    check(1280);
    QVERIFY(paneWidth > 784);
    test::saveArtefact(root_.get(), QStringLiteral("settings"));
    check(900);
    QVERIFY(paneWidth < 784);
}

void SettingsTest::newAccountSavesDefaults() {
    makeApp();
    QVERIFY(!app_->profile());
    ProfileSection* section = profile();
    QCOMPARE(section->support(), QStringLiteral("en"));
    QCOMPARE(section->supportPicker()->currentText(), QStringLiteral("English"));
    QCOMPARE(section->voiceField()->text(), defaultVoice());
    QCOMPARE(defaultVoice().size(), 20);
    QVERIFY(section->hintRow());
    test::saveArtefact(root_.get(), QStringLiteral("settings-new-account"));
    QTest::mouseClick(section->saveButton(), Qt::LeftButton);
    QTRY_COMPARE(app_->notice(), std::optional(QStringLiteral("Profile saved")));
    QVERIFY(app_->profile());
    QCOMPARE(*app_->profile(), (Profile{"en", defaultVoice().toStdString(), {}}));
    VeskAPI api(service_->apiBase(), [token = token_] { return token; });
    QCOMPARE(api.fetchProfile(), *app_->profile());
}

void SettingsTest::trims() {
    QCOMPARE(trimSpacesAndTabs(QStringLiteral(" \tv1\t ")), QStringLiteral("v1"));
    QCOMPARE(trimSpacesAndTabs(QStringLiteral("\nv1 \n")), QStringLiteral("\nv1 \n")); // line breaks stay
    QCOMPARE(trimSpacesAndTabs(QStringLiteral("\u00A0v1")), QStringLiteral("\u00A0v1"));

    makeApp();
    storeProfile(R"({"support":"en","voice":"v1","languages":[{"lang":"de","level":"B1","exam":"Goethe"},
        {"lang":"nl","level":"A1"},{"lang":"fr"}]})");
    const auto& rows = profile()->goalRows();
    QCOMPARE(rows.size(), std::size_t(3));
    QCOMPARE(rows[0].row->label(), QStringLiteral("German"));
    QCOMPARE(rows[0].level->text(), QStringLiteral("B1"));
    QCOMPARE(rows[2].exam->text(), QString());
    QCOMPARE(rows[0].level->width(), 96);

    // Typed into the fields: each edit as the learner types it.
    struct Edit {
        QLineEdit* field;
        QString typed;
    };
    for (const Edit& edit : std::vector<Edit>{{profile()->voiceField(), QStringLiteral(" \tv2 ")},
                                              {rows[0].level, QStringLiteral("   ")},
                                              {rows[0].exam, QString()},
                                              {rows[1].level, QStringLiteral("A2 ")},
                                              {rows[1].exam, QStringLiteral("\tinburgering A2")},
                                              {rows[2].level, QStringLiteral("C1")}}) {
        edit.field->selectAll();
        QTest::keyClick(edit.field, Qt::Key_Delete);
        QTest::keyClicks(edit.field, edit.typed);
    }
    const Profile expected{
        "en",
        "v2",
        {{"de", std::nullopt, std::nullopt}, {"nl", "A2", "inburgering A2"}, {"fr", "C1", std::nullopt}}};
    QCOMPARE(profile()->edited(), expected);
    QTest::mouseClick(profile()->saveButton(), Qt::LeftButton);
    QTRY_COMPARE(app_->profile(), std::optional(expected));
    // The service's answer reloads the fields.
    QCOMPARE(profile()->voiceField()->text(), QStringLiteral("v2"));
    QCOMPARE(profile()->goalRows()[1].level->text(), QStringLiteral("A2"));
}

void SettingsTest::blankVoiceDisablesSaving() {
    makeApp();
    QLineEdit* voice = profile()->voiceField();
    QCOMPARE(voice->placeholderText(), QStringLiteral("ElevenLabs voice id"));
    for (const auto& [text, enabled] : std::vector<std::pair<QString, bool>>{{QString(), false},
                                                                             {QStringLiteral("  "), false},
                                                                             {QStringLiteral("\t \t"), false},
                                                                             {QStringLiteral(" x "), true},
                                                                             {defaultVoice(), true}}) {
        voice->setText(text);
        QVERIFY2(profile()->saveButton()->isEnabled() == enabled, qPrintable(text));
    }
    voice->setText(QStringLiteral(" "));
    profile()->save(); // a press on a disabled button sends nothing
    QApplication::processEvents();
    QVERIFY(!app_->profile());
    QVERIFY(service_->log().find("PUT /api/profile") == std::string::npos);
}

void SettingsTest::unknownSupportKeptAndSent() {
    makeApp();
    storeProfile(R"({"support":"tlh","voice":"v1","languages":[]})");
    QCOMPARE(profile()->supportPicker()->currentIndex(), -1);
    QCOMPARE(profile()->support(), QStringLiteral("tlh"));
    profile()->voiceField()->setText(QStringLiteral("v9"));
    QTest::mouseClick(profile()->saveButton(), Qt::LeftButton);
    QTRY_COMPARE(app_->profile()->voice, std::string("v9"));
    QCOMPARE(app_->profile()->support, std::string("tlh"));

    // Picking a language replaces it.
    QComboBox* picker = profile()->supportPicker();
    const int german = picker->findData(QStringLiteral("de"));
    picker->setCurrentIndex(german);
    Q_EMIT picker->activated(german);
    QCOMPARE(profile()->edited().support, std::string("de"));
}

void SettingsTest::comingBackDiscardsEdits() {
    makeApp();
    storeProfile(R"({"support":"en","voice":"v1","languages":[{"lang":"de","level":"B1"}]})");
    profile()->voiceField()->setText(QStringLiteral("edited"));
    QTest::keyClicks(profile()->goalRows()[0].level, QStringLiteral("x"));
    app_->tabs().setCurrent(Pane::library);
    app_->tabs().setCurrent(Pane::settings);
    QCOMPARE(profile()->voiceField()->text(), QStringLiteral("v1"));
    QCOMPARE(profile()->goalRows()[0].level->text(), QStringLiteral("B1"));
    QCOMPARE(profile()->edited(), *app_->profile());
}

void SettingsTest::hintOnlyWithoutLanguages() {
    makeApp();
    storeProfile(R"({"support":"en","voice":"v1","languages":[]})");
    QVERIFY(profile()->hintRow());
    QCOMPARE(profile()->hintRow()->label(), QStringLiteral("Your languages"));
    QVERIFY(profile()->goalRows().empty());
    bool done = false;
    app_->saveLanguage({"nl", "A2", std::nullopt}, [&] { done = true; });
    QTRY_VERIFY(done);
    QVERIFY(!profile()->hintRow());
    QCOMPARE(profile()->goalRows().size(), std::size_t(1));
    QCOMPARE(profile()->goalRows()[0].row->label(), QStringLiteral("Dutch"));
    // Rows stand between "Voice id" and the save line.
    QVBoxLayout* rows = profile()->rows();
    QCOMPARE(rows->indexOf(profile()->goalRows()[0].row), 2);
    QCOMPARE(rows->count(), 4);
}

void SettingsTest::refusedProfileKeepsEdits() {
    makeApp();
    storeProfile(R"({"support":"en","voice":"v1","languages":[{"lang":"de"}]})");
    // Two goals of one language: the service refuses the whole profile.
    profile()->load(profileOf(R"({"support":"en","voice":"v1","languages":[{"lang":"de"},{"lang":"de"}]})"));
    profile()->voiceField()->setText(QStringLiteral("typed"));
    QTest::keyClicks(profile()->goalRows()[1].level, QStringLiteral("B2"));
    QTest::mouseClick(profile()->saveButton(), Qt::LeftButton);
    QTRY_VERIFY(app_->notice());
    QVERIFY2(app_->notice()->contains(QStringLiteral("one goal per language")), qPrintable(*app_->notice()));
    QCOMPARE(app_->profile()->voice, std::string("v1"));
    QCOMPARE(profile()->voiceField()->text(), QStringLiteral("typed"));
    QCOMPARE(profile()->goalRows()[1].level->text(), QStringLiteral("B2"));
}

void SettingsTest::languageList() {
    const auto english = languageChoicesFor(QLocale(QStringLiteral("en_US")));
    QVERIFY(english.size() > 100);
    QCOMPARE(languageChoices(), english); // the shared list is the pinned locale's
    QCollator collator(QLocale(QStringLiteral("en_US")));
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    for (std::size_t i = 0; i < english.size(); ++i) {
        QCOMPARE(english[i].code.size(), 2);
        QVERIFY(english[i].name != english[i].code);
        if (i > 0)
            QVERIFY2(collator.compare(english[i - 1].name, english[i].name) <= 0,
                     qPrintable(english[i].name));
    }
    auto named = [](const std::vector<LanguageChoice>& list, const char* code) {
        for (const auto& choice : list)
            if (choice.code == QLatin1String(code))
                return choice.name;
        return QString();
    };
    QCOMPARE(named(english, "de"), QStringLiteral("German"));
    QCOMPARE(named(english, "nl"), QStringLiteral("Dutch"));
    QCOMPARE(named(english, "en"), QStringLiteral("English"));
    const auto german = languageChoicesFor(QLocale(QStringLiteral("de_DE")));
    QCOMPARE(named(german, "de"), QStringLiteral("Deutsch"));
    QCOMPARE(named(german, "nl"), QStringLiteral("Niederländisch"));
    // Umlauts sort by the locale's rules: "Ägyptisch"-like names sit among the A's, not after Z.
    QVERIFY(german.front().name.startsWith(QLatin1Char('A')) || german.front().name.startsWith(QChar(u'Ä')));
    QCOMPARE(languageName(QStringLiteral("de")), QStringLiteral("German"));
    QCOMPARE(languageName(QStringLiteral("tlh")), QStringLiteral("Klingon"));
    QCOMPARE(languageName(QStringLiteral("zz")), QStringLiteral("zz"));
    // The C locale (an unset LANG) still names languages, in English.
    const auto plain = languageChoicesFor(QLocale::c());
    QCOMPARE(named(plain, "en"), QStringLiteral("English"));
    QCOMPARE(plain.size(), english.size());
}

void SettingsTest::updatesCommand() {
    makeApp();
    QStringList titles;
    for (QAction* action : root_->appMenu()->actions())
        titles << action->text();
    QCOMPARE(titles, (QStringList{"About Vesk", "Check for Updates…"}));
    QAction* check = root_->appMenu()->actions()[1];
    QVERIFY(!check->isEnabled());
    QVERIFY(!Updates::shared().canCheck());
    check->trigger(); // disabled: nothing happens
}

int main(int argc, char** argv) {
    QLocale::setDefault(QLocale(QStringLiteral("en_US")));
    QApplication application(argc, argv);
    Theme::apply(application);
    SettingsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "SettingsTest.moc"
