// AppModel against a real vesk-server (and a scripted one where a reply must be odd), in a private keyring.

#include "AppFixture.h"
#include "ScriptedTurns.h"
#include "bag/BagView.h"
#include "bag/ReviewRow.h"
#include "capture/FnTap.h"
#include "chat/ChatWindow.h"
#include "components/LibraryImageView.h"
#include "library/LibraryView.h"
#include "places/Places.h"
#include "shell/AppRoot.h"
#include "state/ChatModel.h"

#include "support/ScriptedServer.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>

using namespace vesk;
using test::Reply;
using test::ScriptedServer;

namespace {

const char* profileJSON =
    R"({"support":"en","voice":"v1","languages":[{"lang":"de","level":"B1"},{"lang":"fr"}]})";

std::string cardJSON(const char* id, const char* lang, const char* key) {
    return std::string(R"({"id":")") + id + R"(","lang":")" + lang + R"(","kind":"word","key":")" + key +
           R"(","front":"f","back":"b","due":"2026-01-01T00:00:00Z","state":"new","seen":0,"hard":false,)"
           R"("known":false})";
}

QString langs(const AppModel& app) {
    QStringList out;
    for (const auto& goal : app.profile()->languages)
        out << QString::fromStdString(goal.lang + ":" + goal.level.value_or("-"));
    return out.join(QLatin1Char(','));
}

} // namespace

class AppModelTest final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init() { test::setSession(std::nullopt); }
    void construction_data();
    void construction();
    void startLoadsInOrderOnce();
    void profileOutcomes_data();
    void profileOutcomes();
    void bagNotifiesOnlyOnChange();
    void bagWhileSignedOutAsksNothing();
    void noticesReplaceAndClear();
    void connectionNoticeClears_data();
    void connectionNoticeClears();
    void corruptDefaultsGiveOneNotice();
    void makeEngineTexts_data();
    void makeEngineTexts();
    void saveLanguage();
    void signOutWithServerDown();
    void holdKeyFromDefaults_data();
    void holdKeyFromDefaults();

private:
    TestClock clock_;
};

void AppModelTest::construction_data() {
    QTest::addColumn<QString>("token"); // "<none>" for no item
    QTest::addColumn<QString>("defaults");
    QTest::addColumn<bool>("signedIn");
    QTest::addColumn<QString>("apiBase"); // "" for the bundle's
    QTest::addColumn<QString>("account");
    QTest::addColumn<QString>("mode");

    QTest::newRow("no token: signed out") << "<none>"
                                          << "{}" << false << ""
                                          << ""
                                          << "vesk";
    QTest::newRow("empty token counts") << ""
                                        << "{}" << true << ""
                                        << ""
                                        << "vesk";
    QTest::newRow("token and account") << "t"
                                       << R"({"account":{"id":"a_1","name":"Ada"}})" << true << ""
                                       << "a_1"
                                       << "vesk";
    QTest::newRow("account that does not decode") << "t"
                                                  << R"({"account":{"name":"Ada"}})" << true << ""
                                                  << ""
                                                  << "vesk";
    QTest::newRow("apiBase that parses")
        << "t"
        << R"({"apiBase":"http://127.0.0.1:9/other/"})" << true << "http://127.0.0.1:9/other/"
        << ""
        << "vesk";
    QTest::newRow("apiBase unparsable") << "t"
                                        << R"({"apiBase":"::not a url"})" << true << ""
                                        << ""
                                        << "vesk";
    QTest::newRow("apiBase not http") << "t"
                                      << R"({"apiBase":"ftp://127.0.0.1/api/"})" << true << ""
                                      << ""
                                      << "vesk";
    QTest::newRow("apiBase not a string") << "t"
                                          << R"({"apiBase":7})" << true << ""
                                          << ""
                                          << "vesk";
    QTest::newRow("stored connection")
        << "t"
        << R"({"modelConnection":{"mode":"claudeAPI","model":"m","effort":"low"}})" << true << ""
        << ""
        << "claudeAPI";
    QTest::newRow("connection without mode")
        << "t"
        << R"({"modelConnection":{"model":"m","effort":"low"}})" << true << ""
        << ""
        << "vesk";
    QTest::newRow("corrupt defaults file") << "t"
                                           << "{not json" << true << ""
                                           << ""
                                           << "vesk";
}

void AppModelTest::construction() {
    QFETCH(QString, token);
    QFETCH(QString, defaults);
    QTemporaryDir folder;
    test::writeDefaults(folder, defaults.toStdString());
    if (token != QLatin1String("<none>"))
        test::setSession(token.toStdString());
    const auto config = test::configFor("http://127.0.0.1:8/", folder);
    AppModel app(config, clock_);
    AppRoot parts(app);

    QTEST(app.signedIn(), "signedIn");
    QFETCH(QString, apiBase);
    QCOMPARE(QString::fromStdString(app.apiBase()), apiBase.isEmpty() ? config.apiBase.toString() : apiBase);
    QTEST(QString::fromStdString(app.account() ? app.account()->id : ""), "account");
    std::string mode;
    for (const auto& [value, name] : enumCases(ModelMode{}))
        if (value == app.connection().mode)
            mode = name;
    QTEST(QString::fromStdString(mode), "mode");

    // Signed out, start asks nothing.
    QSignalSpy started(&app, &AppModel::started);
    app.start();
    QCOMPARE(started.count(), app.signedIn() ? 1 : 0);
    if (!app.signedIn())
        QCOMPARE(async::pool().activeThreadCount(), 0);
}

void AppModelTest::holdKeyFromDefaults_data() {
    QTest::addColumn<QString>("defaults");
    QTest::addColumn<QString>("name");
    QTest::newRow("default") << "{}"
                             << "Right Ctrl";
    QTest::newRow("another modifier") << R"({"holdKey":"Alt_R"})"
                                      << "Right Alt";
    QTest::newRow("a key without a display name") << R"({"holdKey":"F13"})"
                                                  << "F13";
    QTest::newRow("empty") << R"({"holdKey":""})"
                           << "Right Ctrl";
    QTest::newRow("no key") << R"({"holdKey":"NotAKey"})"
                            << "Right Ctrl";
}

void AppModelTest::holdKeyFromDefaults() {
    QFETCH(QString, defaults);
    QTemporaryDir folder;
    test::writeDefaults(folder, defaults.toStdString());
    AppModel app(test::configFor("http://127.0.0.1:8/", folder), clock_);
    AppRoot parts(app);
    QTEST(parts.fn().keyName(), "name");
    QVERIFY(!parts.fn().listening());
}

void AppModelTest::startLoadsInOrderOnce() {
    test::LocalService service(VESK_SERVER_PATH);
    test::setSession(service.mintToken("ada"));
    QTemporaryDir folder;
    test::writeDefaults(folder, R"({"openTabs":["m_gone"]})");
    AppModel app(test::configFor(service, folder), clock_);
    AppRoot parts(app);
    QSignalSpy started(&app, &AppModel::started);
    app.start();
    app.start();
    QTRY_VERIFY(app.tabs().items().empty()); // the library load closed the tab of a material that is gone
    QVERIFY(app.profileLoaded());
    QVERIFY(!app.profile());
    // 404: a new learner, no failure notice; only the hold key's where the session has no X11 display.
    QVERIFY(!app.notice() || *app.notice() == FnNotice::text());
    QCOMPARE(started.count(), 1);

    const std::string log = service.log();
    const auto profile = log.find("GET /api/profile ");
    const auto cards = log.find("GET /api/cards ");
    const auto materials = log.find("GET /api/materials ");
    QVERIFY2(profile != std::string::npos && cards != std::string::npos && materials != std::string::npos,
             log.c_str());
    QVERIFY2(profile < cards && cards < materials, log.c_str());
    QVERIFY2(log.find("GET /api/profile ", profile + 1) == std::string::npos, log.c_str());
}

void AppModelTest::profileOutcomes_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("body");
    QTest::addColumn<bool>("keepsProfile");
    QTest::addColumn<QString>("notice");

    QTest::newRow("404 is a learner without a profile") << 404 << R"({"error":"not_found"})" << false << "";
    QTest::newRow("500 shows its detail")
        << 500 << R"({"error":"internal","detail":"The store failed."})" << true << "The store failed.";
    QTest::newRow("500 without detail shows its error")
        << 500 << R"({"error":"internal"})" << true << "internal";
    QTest::newRow("malformed reply is one notice") << 200 << R"({"support":1})" << true << "*";
}

void AppModelTest::profileOutcomes() {
    QFETCH(int, status);
    QFETCH(QString, body);
    ScriptedServer server;
    server.route("GET", "/api/profile", Reply::json(profileJSON));
    test::setSession("t");
    QTemporaryDir folder;
    AppModel app(test::configFor(server.url("/"), folder), clock_);
    AppRoot parts(app);
    app.loadProfile();
    QTRY_VERIFY(app.profileLoaded());
    QVERIFY(app.profile());

    server.route("GET", "/api/profile", Reply::json(body.toStdString(), status));
    QSignalSpy loaded(&app, &AppModel::profileChanged);
    bool done = false;
    app.loadProfile([&] { done = true; });
    QTRY_VERIFY(done);
    QTEST(app.profile().has_value(), "keepsProfile");
    QFETCH(QString, notice);
    if (notice == QLatin1String("*"))
        QVERIFY(app.notice() && !app.notice()->isEmpty());
    else
        QCOMPARE(app.notice().value_or(QString()), notice);
    QCOMPARE(loaded.count(), app.profile() ? 0 : 1);
}

void AppModelTest::bagNotifiesOnlyOnChange() {
    ScriptedServer server;
    const std::string two = "[" + cardJSON("c1", "nl", "huis") + "," + cardJSON("c2", "de", "huis") + "," +
                            cardJSON("c3", "nl", "huis") + "]";
    server.route("GET", "/api/cards", Reply::json(R"({"cards":)" + two + R"(,"due":2,"hard":0,"all":3})"));
    test::setSession("t");
    QTemporaryDir folder;
    AppModel app(test::configFor(server.url("/"), folder), clock_);
    AppRoot parts(app);
    QSignalSpy bag(&app, &AppModel::bagChanged);
    QSignalSpy due(&app, &AppModel::dueCountChanged);
    bool done = false;
    app.refreshBag([&] { done = true; });
    QTRY_VERIFY(done);
    QCOMPARE(bag.count(), 1);
    QCOMPARE(app.dueCount(), 2);
    QCOMPARE(app.cardForKey("huis", {"nl", "de"})->id, std::string("c1")); // first of the service's list
    QCOMPARE(app.cardForKey("huis", {"de", "nl"})->id, std::string("c2"));
    QVERIFY(!app.cardForKey("huis", {}));
    QCOMPARE(app.cardForId("c2")->lang, std::string("de"));

    // The same cards with another due count: only the count notifies.
    server.route("GET", "/api/cards", Reply::json(R"({"cards":)" + two + R"(,"due":0,"hard":0,"all":3})"));
    done = false;
    app.refreshBag([&] { done = true; });
    QTRY_VERIFY(done);
    QCOMPARE(bag.count(), 1);
    QCOMPARE(due.count(), 2);

    // A malformed reply is one notice and changes nothing.
    server.route("GET", "/api/cards", Reply::json(R"({"cards":7})"));
    done = false;
    app.refreshBag([&] { done = true; });
    QTRY_VERIFY(done);
    QVERIFY(app.notice());
    QCOMPARE(app.bag().size(), std::size_t(2));
    QCOMPARE(app.dueCount(), 0);
}

void AppModelTest::bagWhileSignedOutAsksNothing() {
    ScriptedServer server;
    QTemporaryDir folder;
    AppModel app(test::configFor(server.url("/"), folder), clock_);
    AppRoot parts(app);
    bool done = false;
    app.refreshBag([&] { done = true; });
    QVERIFY(done);
    QCOMPARE(server.requests().size(), std::size_t(0));
}

void AppModelTest::corruptDefaultsGiveOneNotice() {
    QTemporaryDir folder;
    test::writeDefaults(folder, "{not json");
    const auto config = test::configFor("http://127.0.0.1:8/", folder);
    const QString aside = QDir(folder.path()).filePath(QStringLiteral("defaults.json.broken"));
    {
        AppModel app(config, clock_);
        AppRoot parts(app);
        QCOMPARE(app.notice(),
                 QStringLiteral("The settings file could not be read and was set aside as %1.").arg(aside));
        QVERIFY(QFile::exists(aside));
    }
    AppModel again(config, clock_);
    QCOMPARE(again.notice(), std::nullopt);
}

void AppModelTest::noticesReplaceAndClear() {
    QTemporaryDir folder;
    AppModel app(test::configFor("http://127.0.0.1:8/", folder), clock_);
    AppRoot parts(app);
    QSignalSpy changes(&app, &AppModel::noticeChanged);
    app.showNotice(QStringLiteral("First"));
    clock_.advance(std::chrono::seconds(3));
    app.showNotice(QStringLiteral("Second"));
    QCOMPARE(*app.notice(), QStringLiteral("Second"));
    clock_.advance(std::chrono::seconds(3)); // 6 s after the first
    QCOMPARE(*app.notice(), QStringLiteral("Second"));
    app.showNotice(QStringLiteral("Second")); // the same text restarts the 4 s
    clock_.advance(std::chrono::milliseconds(3999));
    QVERIFY(app.notice());
    clock_.advance(std::chrono::milliseconds(1));
    QVERIFY(!app.notice());
    QCOMPARE(changes.count(), 3); // First, Second, cleared
}

void AppModelTest::connectionNoticeClears_data() {
    QTest::addColumn<QString>("failure"); // how the bag refresh failed
    QTest::addColumn<QString>("success"); // the exchange that went through after it
    QTest::addColumn<bool>("cleared");
    QTest::newRow("dropped, then a bag refresh") << "dropped" << "bag" << true;
    QTest::newRow("dropped, then a reply") << "dropped" << "reply" << true;
    QTest::newRow("dropped, then a review") << "dropped" << "review" << true;
    QTest::newRow("unreachable, then a bag refresh") << "unreachable" << "bag" << true;
    QTest::newRow("refused, then a bag refresh") << "refused" << "bag" << false;
    QTest::newRow("dropped, then another notice, then a review") << "dropped, other" << "review" << false;
    // The views' own calls, made outside the app model, clear it too; so does any answer of the service.
    QTest::newRow("dropped, then the bag pane's load") << "dropped"
                                                       << "bag pane" << true;
    QTest::newRow("dropped, then the library pane's load") << "dropped"
                                                           << "library pane" << true;
    QTest::newRow("dropped, then the ignore list's load") << "dropped"
                                                          << "ignore list" << true;
    QTest::newRow("dropped, then a picture the service has not") << "dropped"
                                                                 << "picture" << true;
}

// A notice that the service could not be reached goes once an exchange with it goes through; what the
// service answered, and a later notice, stay their time.
void AppModelTest::connectionNoticeClears() {
    QFETCH(QString, failure);
    QFETCH(QString, success);
    ScriptedServer server;
    if (failure.startsWith(QLatin1String("dropped")))
        server.route("GET", "/api/cards", Reply::dropped());
    else
        server.route("GET", "/api/cards",
                     Reply::json(R"({"error":"unavailable","detail":"The service is down."})", 503));
    test::setSession("t");
    QTemporaryDir folder;
    AppModel app(test::configFor(server.url("/"), folder), clock_);
    AppRoot parts(app);
    bool done = false;
    if (failure == QLatin1String("unreachable"))
        app.showFailure(std::make_exception_ptr(HttpError(HttpError::Kind::connect, "cannot reach 127.0.0.1: refused")));
    else
        app.refreshBag([&] { done = true; });
    QTRY_VERIFY(app.notice());
    if (failure.endsWith(QLatin1String("other")))
        app.showNotice(QStringLiteral("Model saved"));
    const QString shown = *app.notice();

    server.route("GET", "/api/cards", Reply::json(R"({"cards":[],"due":0,"hard":0,"all":0})"));
    if (success == QLatin1String("bag")) {
        done = false;
        app.refreshBag([&] { done = true; });
        QTRY_VERIFY(done);
    } else if (success == QLatin1String("review")) {
        server.route("POST", "/api/cards/c1/review", Reply::json(R"({"card":)" + cardJSON("c1", "de", "Haus") + "}"));
        CardDetail detail;
        detail.card.id = "c1";
        bool graded = false;
        ReviewRow row(app, detail, [&] { graded = true; });
        row.grade(3);
        QTRY_VERIFY(graded);
    } else if (success == QLatin1String("bag pane")) {
        BagView view(app);
        QSignalSpy loaded(&view, &BagView::bagLoaded);
        view.show();
        QVERIFY(loaded.wait());
        QVERIFY(!view.failure());
    } else if (success == QLatin1String("library pane")) {
        server.route("GET", "/api/materials", Reply::json(R"({"materials":[]})"));
        LibraryView view(app, parts.chats());
        QSignalSpy loaded(&view, &LibraryView::loaded);
        view.show();
        QVERIFY(loaded.wait());
        QVERIFY(!view.failure());
    } else if (success == QLatin1String("ignore list")) {
        server.route("GET", "/api/settings", Reply::json(R"({"ignore":["mail.example"]})"));
        parts.places().start();
        QTRY_VERIFY(parts.places().ignore());
        parts.places().stop();
    } else if (success == QLatin1String("picture")) {
        LibraryImageView picture(app, QStringLiteral("i_00000000000000000000000000"),
                                 LibraryImageView::Style::square(20));
        picture.show();
        QTRY_COMPARE(picture.phase(), LibraryImageView::Phase::failed);
    } else {
        test::ScriptedTurns turns;
        turns.install(app);
        Material material;
        material.id = "m1";
        ChatModel chat(material, app);
        chat.setDraft(QStringLiteral("Wie?"));
        chat.send();
        TurnStarted started;
        started.learner.id = "l1";
        started.learner.role = Message::Role::learner;
        started.learner.text = "Wie?";
        turns.last().send(TurnUpdate::Started{started});
        QTRY_VERIFY(std::any_of(chat.entries().begin(), chat.entries().end(),
                                [](const ChatEntry& entry) { return entry.id == "l1"; }));
        QTEST(!app.notice(), "cleared");
        turns.last().finish();
        QTRY_VERIFY(!chat.running());
    }
    QTEST(!app.notice(), "cleared");
    if (app.notice())
        QCOMPARE(*app.notice(), shown);
}

void AppModelTest::makeEngineTexts_data() {
    QTest::addColumn<QString>("connection");
    QTest::addColumn<QString>("keyItem"); // where a key is stored; "" for none
    QTest::addColumn<QString>("withProfile");
    QTest::addColumn<QString>("withoutProfile");

    const QString noProfile = QStringLiteral("Set your languages in Settings first.");
    const QString noKey = QStringLiteral("Add your model key in Settings.");
    QTest::newRow("hosted needs no key") << R"({"mode":"vesk","model":"m","effort":"low"})"
                                         << ""
                                         << "" << noProfile;
    QTest::newRow("plan needs no key") << R"({"mode":"claudePlan","model":"m","effort":"low"})"
                                       << ""
                                       << "" << noProfile;
    QTest::newRow("claude API without key") << R"({"mode":"claudeAPI","model":"m","effort":"low"})"
                                            << "" << noKey << noProfile;
    QTest::newRow("claude API with its key") << R"({"mode":"claudeAPI","model":"m","effort":"low"})"
                                             << "model-key/claudeAPI/api.anthropic.com"
                                             << "" << noProfile;
    QTest::newRow("gateway with its key")
        << R"({"mode":"claudeGateway","baseURL":"https://gw.example/v1","model":"m","effort":"low"})"
        << "model-key/claudeGateway/gw.example"
        << "" << noProfile;
    QTest::newRow("openAI with a key of another host")
        << R"({"mode":"openAI","baseURL":"http://127.0.0.1:5/v1","model":"m","effort":"low"})"
        << "model-key/openAI/api.openai.com" << noKey << noProfile;
    QTest::newRow("openAI with its key")
        << R"({"mode":"openAI","baseURL":"http://127.0.0.1:5/v1","model":"m","effort":"low"})"
        << "model-key/openAI/127.0.0.1:5"
        << "" << noProfile;
}

void AppModelTest::makeEngineTexts() {
    QFETCH(QString, connection);
    QFETCH(QString, keyItem);
    for (const char* item : {"model-key/claudeAPI/api.anthropic.com", "model-key/claudeGateway/gw.example",
                             "model-key/openAI/api.openai.com", "model-key/openAI/127.0.0.1:5"})
        Keychain::write(item, std::nullopt);
    if (!keyItem.isEmpty())
        Keychain::write(keyItem.toStdString(), std::string("sk-test"));
    ScriptedServer server;
    server.route("GET", "/api/profile", Reply::json(profileJSON));
    test::setSession("t");
    QTemporaryDir folder;
    test::writeDefaults(folder, R"({"modelConnection":)" + connection.toStdString() + "}");
    AppModel app(test::configFor(server.url("/"), folder), clock_);
    AppRoot parts(app);

    auto attempt = [&]() -> QString {
        try {
            return app.makeEngine() ? QString() : QStringLiteral("no engine");
        } catch (const AppError& e) {
            return QString::fromUtf8(e.what());
        }
    };
    QTEST(attempt(), "withoutProfile");
    app.loadProfile();
    QTRY_VERIFY(app.profile());
    QTEST(attempt(), "withProfile");
}

void AppModelTest::saveLanguage() {
    ScriptedServer server;
    server.route("GET", "/api/profile", Reply::json(profileJSON));
    server.route("PUT", "/api/profile",
                 [](const test::RecordedRequest& request) { return Reply::json(request.body); });
    test::setSession("t");
    QTemporaryDir folder;
    AppModel app(test::configFor(server.url("/"), folder), clock_);
    AppRoot parts(app);
    app.loadProfile();
    QTRY_VERIFY(app.profile());

    bool done = false;
    app.saveLanguage({"de", "C1", std::nullopt}, [&] { done = true; });
    QCOMPARE(langs(app), QStringLiteral("de:C1,fr:-")); // at once, before the service answers
    QTRY_VERIFY(done);
    QCOMPARE(langs(app), QStringLiteral("de:C1,fr:-"));

    done = false;
    app.saveLanguage({"es", "A1", std::nullopt}, [&] { done = true; });
    QTRY_VERIFY(done);
    QCOMPARE(langs(app), QStringLiteral("de:C1,fr:-,es:A1"));
    QVERIFY(!app.notice());

    server.route("PUT", "/api/profile", Reply::json(R"({"error":"bad","detail":"Saving failed."})", 500));
    done = false;
    app.saveLanguage({"it", std::nullopt, std::nullopt}, [&] { done = true; });
    QCOMPARE(langs(app), QStringLiteral("de:C1,fr:-,es:A1,it:-"));
    QTRY_VERIFY(done);
    QCOMPARE(langs(app), QStringLiteral("de:C1,fr:-,es:A1"));
    QCOMPARE(*app.notice(), QStringLiteral("Saving failed."));
}

void AppModelTest::signOutWithServerDown() {
    QTemporaryDir folder;
    test::writeDefaults(folder, R"({"account":{"id":"a_1"},"openTabs":["m1","m2"],)"
                                R"("modelConnection":{"mode":"claudeAPI","model":"m","effort":"low"}})");
    test::setSession("t");
    Keychain::write("model-key/claudeAPI/api.anthropic.com", std::string("sk-kept"));
    AppModel app(test::configFor("http://127.0.0.1:9/", folder), clock_); // nothing listens there
    AppRoot parts(app);
    parts.chats().kept()[QStringLiteral("m1")] = nullptr;
    QVERIFY(app.signedIn());
    bool done = false;
    app.signOut([&] { done = true; });
    QTRY_VERIFY(done);
    QVERIFY(app.notice()); // the failed request, as one line
    QVERIFY(!app.signedIn());
    QVERIFY(!app.account());
    QVERIFY(app.tabs().items().empty());
    QVERIFY(parts.chats().kept().empty());
    QVERIFY(!Keychain::read("session-token"));
    app.defaults().flush();
    Defaults stored(app.defaults().file());
    QVERIFY(!stored.value("account"));
    QCOMPARE(QString::fromStdString(stored.value("openTabs")->write()), QStringLiteral("[]"));
    // The connection and its key survive sign-out.
    QCOMPARE(app.connection().mode, ModelMode::claudeAPI);
    QCOMPARE(Keychain::read("model-key/claudeAPI/api.anthropic.com").value_or(""), std::string("sk-kept"));
}

std::unique_ptr<QObject> makeAppModelTest() {
    return std::make_unique<AppModelTest>();
}

#include "AppModelTest.moc"
#include "engine/Engine.h"
