// A seeded monkey: the whole application against a real vesk-server, whose gateway relays to a model server
// that answers with random prose, widgets, card suggestions and card links, some slowly. For each seed it
// performs random but plausible learner actions on whatever is shown, half of them through the accessibility
// interfaces as a screen reader would, and checks after each that nothing went wrong. The steps come from a
// timer of the event loop, so they go on inside any loop an action opens (a menu's). A seed that could not
// run, or whose steps mostly found nothing to act on, fails. A seed does not promise a replay: the replies'
// timing and the threads differ from run to run. Every step is logged (written to a file at once, so that a
// crash leaves it), and that log is what explains a failure.
//
//   VESK_MONKEY_SEEDS    seeds: "1,2,3" or a range "1-40" (default "1-3")
//   VESK_MONKEY_STEPS    actions per seed (default 200)
//   VESK_MONKEY_MINUTES  go on with the following seeds until that many minutes have passed
//   VESK_MONKEY_PAUSE_MS the event loop runs that long after each step (for a screen reader's requests)
//   VESK_MONKEY_VERBOSE  1: print every step as it runs

#include "AppFixture.h"
#include "Theme.h"
#include "bag/BagList.h"
#include "library/LibraryView.h"
#include "selection/DesktopInput.h"
#include "selection/SelectionWidget.h"
#include "settings/SignInView.h"
#include "settings/WebSignIn.h"
#include "shell/AppRoot.h"
#include "shell/Sidebar.h"
#include "shell/RootWindow.h"
#include "chat/ChatWindow.h"
#include "state/Tabs.h"
#include "text/SelectableText.h"
#include "text/Accessibility.h"
#include "text/SelectionPresenter.h"

#include "engine/Engine.h"

#include "platform/Http.h"
#include "service/VeskAPI.h"
#include "support/ModelServer.h"
#include "support/ScriptedServer.h"
#include "support/TempDir.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTextEdit>
#include <QTimer>
#include <QUrlQuery>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>

using namespace vesk;

namespace {

// Qt messages that name a fault in the program, not in its environment.
bool faultMessage(QtMsgType type, const QString& text) {
    if (type == QtCriticalMsg || type == QtFatalMsg)
        return true;
    static const char* const faults[] = {
        "shared QObject was deleted directly",
        "Do not delete object",
        "Recursive repaint",
        "QObject::killTimer: Timers cannot be stopped from another thread",
        "QObject::startTimer: Timers cannot be started from another thread",
        "Cannot send events to objects owned by a different thread",
        "QBasicTimer::start: Timers cannot be started from another thread",
    };
    return std::any_of(std::begin(faults), std::end(faults),
                       [&](const char* fault) { return text.contains(QLatin1String(fault)); });
}

QtMessageHandler previousHandler = nullptr;
QStringList* faultsSeen = nullptr;

void watchMessages(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (faultsSeen && faultMessage(type, text))
        *faultsSeen << text;
    if (previousHandler)
        previousHandler(type, context, text);
}

QList<int> seedList() {
    const QString spec = qEnvironmentVariable("VESK_MONKEY_SEEDS", QStringLiteral("1-3"));
    QList<int> seeds;
    for (const QString& part : spec.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QStringList range = part.trimmed().split(QLatin1Char('-'));
        if (range.size() == 2)
            for (int seed = range[0].toInt(); seed <= range[1].toInt(); ++seed)
                seeds << seed;
        else
            seeds << part.trimmed().toInt();
    }
    return seeds;
}

int envInt(const char* name, int fallback) {
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok ? value : fallback;
}

// What the learner types and pastes: short and long, right to left, markup that must stay text.
const QStringList& texts() {
    static const QStringList all{
        QStringLiteral("Was heißt das?"),
        QStringLiteral("Hund"),
        QStringLiteral("Warum steht das Verb am Ende?"),
        QStringLiteral("Erkläre [kaart](card:hund) bitte."),
        QStringLiteral("<b>fett</b> <script>alert(1)</script> **stark** `code` &amp;"),
        QStringLiteral("مرحبا بالعالم، كيف حالك؟"),
        QStringLiteral("שלום עולם"),
        QStringLiteral("Der Hund 🐕 bellt\nund die Katze schläft."),
        QStringLiteral("Lorem ipsum dolor sit amet, consectetur adipiscing elit. ").repeated(40),
        QStringLiteral("   "),
        QStringLiteral("a\u0301\u200f\u202e gespiegelt \u202c"),
    };
    return all;
}

// A card key the replies link: three in the bag, one that is nowhere.
const char* const linkKeys[] = {"hund", "katze", "haus", "fuchs"};

// The tools that show widgets, with their sample inputs (resources/harness/tools.json).
QList<QPair<QString, QJsonObject>> widgetTools() {
    QFile file(QStringLiteral(VESK_SOURCE_DIR "/resources/harness/tools.json"));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("tools.json is missing");
    QList<QPair<QString, QJsonObject>> tools;
    for (const QJsonValue& tool : QJsonDocument::fromJson(file.readAll()).array()) {
        const QJsonObject object = tool.toObject();
        if (object.contains(QStringLiteral("widget")) && object.contains(QStringLiteral("sample")))
            tools << qMakePair(object.value(QStringLiteral("name")).toString(),
                               object.value(QStringLiteral("sample")).toObject());
    }
    return tools;
}

// The model behind the gateway: each request gets a random reply of the seed's own generator. A request
// that carries tool results is answered with prose, so that every turn ends.
class MonkeyModel {
public:
    explicit MonkeyModel(quint32 seed) : random_(seed), tools_(widgetTools()) {
        http_.route("*", "/v1/*", [this](const test::RecordedRequest& request) { return answer(request); });
    }
    std::string baseURL() const { return http_.url("/v1"); }
    int widgetToolCount() const { return int(tools_.size()); }

private:
    test::Reply answer(const test::RecordedRequest& request) {
        std::lock_guard lock(mutex_);
        // The last message carries tool results: the turn's next round.
        const QJsonArray messages = QJsonDocument::fromJson(QByteArray::fromStdString(request.body))
                                        .object()
                                        .value(QStringLiteral("messages"))
                                        .toArray();
        const QJsonValue last = messages.isEmpty() ? QJsonValue() : messages.last();
        const QByteArray lastJson = QJsonDocument(last.toObject()).toJson(QJsonDocument::Compact);
        const bool continuing = lastJson.contains("tool_result") || lastJson.contains("\"role\":\"tool\"");
        QJsonArray steps;
        const auto prose = [&](bool link) {
            QString text = QStringLiteral("Gute Frage. Der Satz zeigt, wie das Verb wandert. ");
            if (link)
                text += QStringLiteral("Siehe auch [kaart](card:%1) und [das Wort](card:%2). ")
                            .arg(QLatin1String(linkKeys[random_.bounded(4)]),
                                 QLatin1String(linkKeys[random_.bounded(4)]));
            text += QStringLiteral("Noch ein Satz mit *Betonung* und einem Ende.");
            QJsonArray pieces;
            for (int at = 0; at < text.size();) {
                const int length = 4 + int(random_.bounded(20));
                pieces.append(text.mid(at, length));
                at += length;
            }
            steps.append(QJsonObject{{QStringLiteral("text"), pieces}});
        };
        const int pick = continuing ? 0 : int(random_.bounded(100));
        if (pick < 35) {
            prose(random_.bounded(100) < 60);
        } else if (pick < 75) {
            prose(random_.bounded(2) == 0);
            const auto& tool = tools_[int(random_.bounded(int(tools_.size())))];
            steps.append(QJsonObject{
                {QStringLiteral("tool"),
                 QJsonObject{{QStringLiteral("id"), QStringLiteral("t%1").arg(++toolIDs_)},
                             {QStringLiteral("name"), tool.first},
                             {QStringLiteral("input"), tool.second}}},
                {QStringLiteral("pieces"), 1 + int(random_.bounded(4))}});
        } else {
            prose(true);
            const QString key = QStringLiteral("wort%1").arg(random_.bounded(6));
            const QJsonObject card{{QStringLiteral("op"), QStringLiteral("add")},
                                   {QStringLiteral("lang"), QStringLiteral("de")},
                                   {QStringLiteral("kind"), QStringLiteral("word")},
                                   {QStringLiteral("key"), key},
                                   {QStringLiteral("front"), QStringLiteral("das ") + key},
                                   {QStringLiteral("back"), QStringLiteral("the ") + key},
                                   {QStringLiteral("example"), QStringLiteral("Das ist ein ") + key + '.'}};
            steps.append(QJsonObject{
                {QStringLiteral("tool"),
                 QJsonObject{{QStringLiteral("id"), QStringLiteral("t%1").arg(++toolIDs_)},
                             {QStringLiteral("name"), QStringLiteral("suggest_cards")},
                             {QStringLiteral("input"), QJsonObject{{QStringLiteral("cards"), QJsonArray{card}}}}}}});
        }
        QJsonObject reply{{QStringLiteral("steps"), steps}};
        // Some replies come slowly, so that the learner acts while they stream.
        if (random_.bounded(3) == 0)
            reply.insert(QStringLiteral("delayMs"), 20 + int(random_.bounded(60)));
        const QByteArray json = QJsonDocument(reply).toJson(QJsonDocument::Compact);
        return test::renderModelReply(JSONValue::parse(json.toStdString()), request);
    }

    std::mutex mutex_;
    QRandomGenerator random_;
    QList<QPair<QString, QJsonObject>> tools_;
    int toolIDs_ = 0;
    test::ScriptedServer http_;
};

// Pages the application asks the desktop to open: recorded, never opened.
class Desktop final : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public Q_SLOTS:
    void open(const QUrl& url) { opened << url; }
};

QString describe(QObject* object) {
    if (!object)
        return QStringLiteral("(gone)");
    QString name;
    if (auto* widget = qobject_cast<QWidget*>(object))
        name = widget->accessibleName();
    if (name.isEmpty())
        if (auto* button = qobject_cast<QAbstractButton*>(object))
            name = button->text();
    if (name.isEmpty())
        if (QAccessibleInterface* node = QAccessible::queryAccessibleInterface(object))
            name = node->text(QAccessible::Name);
    return QStringLiteral("%1 \"%2\"").arg(QLatin1String(object->metaObject()->className()), name.left(40));
}

// A node of the accessible tree that can be pressed, with the widget that holds it.
struct Pressable {
    QPointer<QWidget> widget;
    QAccessibleInterface* node = nullptr; // valid until the tree changes
    bool link = false;
};

} // namespace

class MonkeyTest final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void seeds();

private:
    struct Run;
    // Empty when the seed passed, else what went wrong.
    QString runSeed(int seed, int steps);
    struct Tally {
        int steps = 0;
        int reader = 0;
        int idle = 0;
    } tally;
};

// One seed's world: the services, the learner's data and the application.
struct MonkeyTest::Run {
    explicit Run(quint32 seed)
        : model(seed), upstream("VESK_UPSTREAM_URL", model.baseURL()), upstreamKey("VESK_UPSTREAM_KEY", "k"),
          service(VESK_SERVER_PATH), token(service.mintToken("ada")),
          api(service.apiBase(), [token = token] { return token; }) {}

    MonkeyModel model;
    test::ScopedEnv upstream;
    test::ScopedEnv upstreamKey;
    test::LocalService service;
    std::string token;
    VeskAPI api;
    QTemporaryDir folder;
    std::unique_ptr<AppModel> app;
    std::unique_ptr<AppRoot> parts;
    std::unique_ptr<RootWindow> root;
    std::unique_ptr<DesktopInput> desktop;
    Desktop browser;
};

namespace {
SystemClock systemClock;
Desktop desktopPages;

// As a screen reader hears each event: the interface of its source read at once.
void hear(QAccessibleEvent* event) {
    QAccessibleInterface* node = event->accessibleInterface();
    if (!node || !node->isValid())
        return;
    (void)node->text(QAccessible::Name);
    (void)node->role();
    (void)node->state();
    if (QAccessibleTextInterface* text = node->textInterface())
        (void)text->text(0, text->characterCount());
    if (QAccessibleInterface* parent = node->parent())
        (void)parent->indexOfChild(node);
}
} // namespace

void MonkeyTest::initTestCase() {
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &desktopPages, "open");
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &desktopPages, "open");
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &desktopPages, "open");
    Accessibility::install(systemClock);
    // As with a screen reader running: every change is told and its interface read. Without a platform
    // bridge (offscreen) the test hears the events itself; with one (xcb and the AT-SPI bus) the bridge does.
    QAccessible::setActive(true);
    // The platform bridge, when asked for, turns on once it reached the accessibility bus.
    if (qEnvironmentVariableIsSet("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"))
        (void)QTest::qWaitFor([] { return QAccessible::isActive(); }, 5000);
    if (!QAccessible::isActive()) {
        QAccessible::installUpdateHandler(hear);
        Accessibility::setSink(hear);
    }
    qInfo("monkey: accessibility %s", QAccessible::isActive() ? "active (platform bridge)" : "heard by the test");
}

void MonkeyTest::cleanupTestCase() {
    QAccessible::installUpdateHandler(nullptr);
    Accessibility::setSink(nullptr);
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
}

void MonkeyTest::seeds() {
    QList<int> seeds = seedList();
    QVERIFY(!seeds.isEmpty());
    const int steps = envInt("VESK_MONKEY_STEPS", 200);
    const int minutes = envInt("VESK_MONKEY_MINUTES", 0);
    QElapsedTimer elapsed;
    elapsed.start();
    int ran = 0;
    QStringList failures;
    for (int index = 0;; ++index) {
        int seed = 0;
        if (index < seeds.size())
            seed = seeds[index];
        else if (minutes > 0 && elapsed.elapsed() < qint64(minutes) * 60000)
            seed = seeds.last() + (index - int(seeds.size()) + 1);
        else
            break;
        if (const QString failure = runSeed(seed, steps); !failure.isEmpty())
            failures << failure;
        ++ran;
    }
    qInfo("monkey: %d seeds of %d steps in %lld s; %d steps, %.1f %% through accessibility, %.1f %% did nothing", ran,
          steps, elapsed.elapsed() / 1000, tally.steps, tally.steps ? 100.0 * tally.reader / tally.steps : 0.0,
          tally.steps ? 100.0 * tally.idle / tally.steps : 0.0);
    if (!failures.isEmpty())
        QFAIL(qPrintable(QStringLiteral("%1 of %2 seeds failed: ").arg(failures.size()).arg(ran) +
                         failures.join(QStringLiteral("; "))));
}

QString MonkeyTest::runSeed(int seed, int steps) {
    QRandomGenerator random{quint32(seed)};
    const bool verbose = qEnvironmentVariableIntValue("VESK_MONKEY_VERBOSE") == 1;
    const int pause = envInt("VESK_MONKEY_PAUSE_MS", 0);
    QDir().mkpath(QStringLiteral(VESK_ARTEFACTS));
    const QString logPath = QStringLiteral(VESK_ARTEFACTS "/monkey-seed-%1.log").arg(seed);
    std::FILE* logFile = std::fopen(QFile::encodeName(logPath).constData(), "w");
    QStringList log;
    const auto note = [&](QString line) {
        line.replace(QLatin1Char('\n'), QStringLiteral("⏎"));
        log << line;
        if (logFile) {
            std::fputs(line.toUtf8().constData(), logFile);
            std::fputc('\n', logFile);
            std::fflush(logFile);
        }
        if (verbose)
            std::fprintf(stderr, "%s\n", line.toUtf8().constData());
    };
    QStringList faults;
    faultsSeen = &faults;
    previousHandler = qInstallMessageHandler(watchMessages);
    bool passed = false;
    const auto finish = qScopeGuard([&] {
        qInstallMessageHandler(previousHandler);
        faultsSeen = nullptr;
        if (logFile)
            std::fclose(logFile);
        if (!passed)
            std::fprintf(stderr, "monkey: seed %d failed; its log (%s):\n%s\n", seed,
                         logPath.toUtf8().constData(), log.join(QLatin1Char('\n')).toUtf8().constData());
    });
    note(QStringLiteral("seed %1, %2 steps").arg(seed).arg(steps));
    qInfo("monkey: seed %d, its steps in %s", seed, qPrintable(logPath));

    Run run{quint32(seed)};
    // The learner's data: two German texts, three cards from one of them, and in each card's chat a reply
    // that links another card.
    const auto german = [&](const std::string& title, const std::string& text) {
        MaterialNew fresh;
        fresh.title = title;
        fresh.pages = {text};
        MaterialPatch patch;
        patch.languages = std::vector<std::string>{"de"};
        return run.api.updateMaterial(run.api.createMaterial(fresh).id, patch);
    };
    const Material first = german("Der Hund", "Der Hund bellt laut. Die Katze schläft im Haus. Es regnet.");
    german("Am Morgen", "Am Morgen trinke ich Kaffee und lese die Zeitung. Dann gehe ich zur Arbeit.");
    std::vector<std::string> cards;
    {
        const TurnStarted started = run.api.startTurn(first.chat, TurnStart{});
        run.api.finishTurn(started.tutor->id, TurnFinish{});
        for (const SuggestedCard& card :
             run.api
                 .applyCards(started.tutor->id,
                             SuggestCards{{CardAdd{"de", "word", "hund", "der Hund", "the dog", "Der Hund bellt laut.", {}, {}},
                                           CardAdd{"de", "word", "katze", "die Katze", "the cat",
                                                   "Die Katze schläft im Haus.", {}, {}},
                                           CardAdd{"de", "word", "haus", "das Haus", "the house",
                                                   "Die Katze schläft im Haus.", {}, {}}}})
                 .added)
            cards.push_back(card.id);
    }
    for (std::size_t i = 0; i < cards.size(); ++i) {
        const CardDetail detail = run.api.fetchCard(cards[i]);
        const TurnStarted started = run.api.startTurn(detail.chat, TurnStart{});
        TurnFinish finish;
        finish.content.parts = {TextPart{std::string("Dazu passt [kaart](card:") + linkKeys[(i + 1) % 3] +
                                         ") und [noch eins](card:" + linkKeys[(i + 2) % 3] + ")."}};
        run.api.finishTurn(started.tutor->id, finish);
    }

    test::setSession(run.token);
    test::writeDefaults(run.folder, "{}");
    run.app = std::make_unique<AppModel>(test::configFor(run.service, run.folder), systemClock);
    run.app->saveProfile(Profile{"en", "Anna", {LanguageGoal{"de", "B1", std::nullopt}}}, [] {});
    run.parts = std::make_unique<AppRoot>(*run.app);
    run.root = std::make_unique<RootWindow>(*run.app, *run.parts);
    run.desktop = std::make_unique<DesktopInput>();
    run.app->setSelectionPresenter(std::make_unique<SelectionWidget>(*run.app, run.desktop.get()));
    run.root->resize(1200, 800);
    run.root->show();
    if (!QTest::qWaitForWindowExposed(run.root.get()))
        return QStringLiteral("seed %1: the window was never shown").arg(seed);
    if (!QTest::qWaitFor([&] { return run.app->profileLoaded(); }, 20000))
        return QStringLiteral("seed %1: the profile did not load").arg(seed);
    AppModel& app = *run.app;
    const auto teardown = qScopeGuard([&] {
        run.root.reset();
        app.setSelectionPresenter(std::make_unique<SilentSelectionPresenter>());
        run.desktop.reset();
        run.parts.reset();
        drainTurns(std::chrono::seconds(3));
        run.app.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    });

    // The sign-in page the application asked for; the browser is the test.
    QUrl signInPage;
    const auto catchBrowser = [&] {
        if (SignInView* view = run.root->signInView())
            view->web().setOpener([&](const QUrl& page, auto) { signInPage = page; });
    };

    QTimer ticker;
    ticker.setSingleShot(true);


    // The shown windows, in a stable order; only the modal one while one is.
    const auto windows = [&] {
        QList<QWidget*> shown;
        if (QWidget* modal = QApplication::activeModalWidget())
            return QList<QWidget*>{modal};
        for (QWidget* window : QApplication::topLevelWidgets())
            if (window->isVisible() && !qobject_cast<QMenu*>(window))
                shown << window;
        std::stable_sort(shown.begin(), shown.end(), [](QWidget* a, QWidget* b) {
            return std::make_tuple(QByteArray(a->metaObject()->className()), a->objectName(), a->y(), a->x()) <
                   std::make_tuple(QByteArray(b->metaObject()->className()), b->objectName(), b->y(), b->x());
        });
        return shown;
    };
    const auto shownWidgets = [&]<class W>(W*) {
        QList<W*> out;
        for (QWidget* window : windows()) {
            QList<W*> all = window->findChildren<W*>();
            if (auto* self = qobject_cast<W*>(window))
                all.prepend(self);
            for (W* widget : all)
                if (widget->isVisible() && widget->isEnabled() && !widget->size().isEmpty() &&
                    !qobject_cast<QMenuBar*>(widget) && !qobject_cast<QMenuBar*>(widget->parentWidget()))
                    out << widget;
        }
        return out;
    };
    // What can be pressed: buttons, and the accessible nodes with a press action (chips, card references).
    const auto pressables = [&] {
        QList<Pressable> out;
        std::function<void(QAccessibleInterface*, QWidget*, int)> walk = [&](QAccessibleInterface* node,
                                                                              QWidget* holder, int depth) {
            if (!node || !node->isValid() || node->state().invisible || depth > 60)
                return;
            if (auto* widget = qobject_cast<QWidget*>(node->object())) {
                if (!widget->isVisible() || qobject_cast<QMenuBar*>(widget))
                    return;
                holder = widget;
            }
            if (QAccessibleActionInterface* actions = node->actionInterface();
                actions && actions->actionNames().contains(QAccessibleActionInterface::pressAction()) &&
                !node->state().disabled && holder && holder->isEnabled() &&
                !node->text(QAccessible::Name).contains(QStringLiteral("Quit")))
                out << Pressable{holder, node, node->role() == QAccessible::Link};
            for (int i = 0; i < node->childCount(); ++i)
                walk(node->child(i), holder, depth + 1);
        };
        for (QWidget* window : windows())
            walk(QAccessible::queryAccessibleInterface(window), nullptr, 0);
        return out;
    };
    // As a screen reader reads the tree: names, states, values and texts of every node.
    const auto readTree = [&] {
        int nodes = 0;
        std::function<void(QAccessibleInterface*, int)> read = [&](QAccessibleInterface* node, int depth) {
            if (!node || !node->isValid() || depth > 60)
                return;
            ++nodes;
            (void)node->text(QAccessible::Name);
            (void)node->text(QAccessible::Description);
            (void)node->state();
            (void)node->rect();
            (void)QAccessible::uniqueId(node);
            if (QAccessibleTextInterface* text = node->textInterface()) {
                (void)text->text(0, text->characterCount());
                (void)text->cursorPosition();
            }
            if (QAccessibleValueInterface* value = node->valueInterface())
                (void)value->currentValue();
            for (int i = 0; i < node->childCount(); ++i) {
                QAccessibleInterface* child = node->child(i);
                if (child)
                    read(child, depth + 1);
            }
        };
        for (QWidget* window : windows())
            read(QAccessible::queryAccessibleInterface(window), 0);
        return nodes;
    };
    const auto pick = [&]<class T>(const QList<T>& list) -> T { return list[int(random.bounded(int(list.size())))]; };
    // A press and its release; the release goes nowhere when the press took the widget away.
    const auto click = [&](QPointer<QWidget> widget, QPoint at) {
        QTest::mousePress(widget, Qt::LeftButton, Qt::NoModifier, at);
        if (widget)
            QTest::mouseRelease(widget, Qt::LeftButton, Qt::NoModifier, at);
    };
    const auto key = [&](QPointer<QWidget> widget, Qt::Key code, Qt::KeyboardModifiers modifiers) {
        QTest::keyPress(widget, code, modifiers);
        if (widget)
            QTest::keyRelease(widget, code, modifiers);
    };
    const auto field = [&]() -> QWidget* {
        QList<QWidget*> fields;
        for (QWidget* widget : shownWidgets(static_cast<QWidget*>(nullptr))) {
            if (auto* line = qobject_cast<QLineEdit*>(widget); line && !line->isReadOnly())
                fields << widget;
            else if (auto* edit = qobject_cast<QTextEdit*>(widget); edit && !edit->isReadOnly())
                fields << widget;
            else if (auto* plain = qobject_cast<QPlainTextEdit*>(widget); plain && !plain->isReadOnly())
                fields << widget;
        }
        return fields.isEmpty() ? nullptr : pick(fields);
    };
    const auto typeInto = [&](QPointer<QWidget> target, const QString& text, bool accessible) {
        if (accessible) {
            QAccessibleInterface* node = QAccessible::queryAccessibleInterface(target);
            if (QAccessibleEditableTextInterface* editable = node ? node->editableTextInterface() : nullptr) {
                const int at = node->textInterface() ? node->textInterface()->cursorPosition() : 0;
                if (random.bounded(2) == 0) {
                    editable->insertText(at, text);
                    return QStringLiteral("insertText");
                }
            }
            if (node) {
                node->setText(QAccessible::Value, text);
                return QStringLiteral("setText(Value)");
            }
        }
        target->setFocus(Qt::MouseFocusReason);
        // Key by key, as a keyboard gives them (QTest's own typing knows only ASCII).
        for (const QChar c : text.left(120)) {
            const bool line = c == QLatin1Char('\n');
            int key = Qt::Key_unknown;
            if (line)
                key = Qt::Key_Return;
            else if (c.isLetterOrNumber() && c.unicode() < 128)
                key = c.toUpper().unicode();
            for (const auto type : {QEvent::KeyPress, QEvent::KeyRelease}) {
                QKeyEvent event(type, key, Qt::NoModifier, line ? QString() : QString(c));
                if (!target)
                    break;
                QApplication::sendEvent(target, &event);
            }
        }
        return QStringLiteral("keys");
    };

    // Each step is one action, chosen and sent by a timer of the event loop: when an action opens something
    // that runs a loop of its own (a menu's exec()), the following steps run inside that loop, and go on
    // while the menu, a popover or a card is open. Half of the steps are a screen reader's, acting through
    // the accessibility interfaces; the others are the mouse's and the keyboard's.
    enum Act { press, link, type, paste, ask, select, menu, keys, place, wait, read, detach, signOut };
    const std::vector<std::pair<Act, int>> byReader{{press, 30}, {link, 14}, {type, 8},   {ask, 10},   {select, 10},
                                                    {place, 14}, {read, 6},  {detach, 5}, {signOut, 2}};
    const std::vector<std::pair<Act, int>> byHand{{press, 20}, {link, 8},  {type, 6},    {paste, 4},
                                                  {ask, 7},    {select, 8}, {menu, 12},  {keys, 9},
                                                  {place, 12}, {wait, 8},   {detach, 4}, {signOut, 1}};
    const auto choose = [&](const std::vector<std::pair<Act, int>>& weights) {
        int total = 0;
        for (const auto& [act, weight] : weights)
            total += weight;
        int roll = int(random.bounded(total));
        for (const auto& [act, weight] : weights) {
            if (roll < weight)
                return act;
            roll -= weight;
        }
        return weights.front().first;
    };
    const auto pressThroughReader = [](QWidget* widget) {
        QAccessibleInterface* node = QAccessible::queryAccessibleInterface(widget);
        QAccessibleActionInterface* actions = node ? node->actionInterface() : nullptr;
        if (!actions || !actions->actionNames().contains(QAccessibleActionInterface::pressAction()))
            return false;
        actions->doAction(QAccessibleActionInterface::pressAction());
        return true;
    };
    // A control pressed as the learner would: through its accessible press action, or a click.
    const auto pressControl = [&](QWidget* control, bool reader) {
        QPointer<QWidget> widget = control;
        if (reader)
            return pressThroughReader(widget);
        click(widget, widget->rect().center());
        return true;
    };
    const auto shownButton = [&](const QString& name) -> QAbstractButton* {
        for (QAbstractButton* button : shownWidgets(static_cast<QAbstractButton*>(nullptr)))
            if (button->accessibleName() == name || (button->accessibleName().isEmpty() && button->text() == name))
                return button;
        return nullptr;
    };
    // The menu or popover open now: the learner mostly answers it; a screen reader acts anywhere.
    enum class Outcome { idle, reader, hand };
    const auto answerPopup = [&](const QString& at, bool reader) -> bool {
        QWidget* popup = QApplication::activePopupWidget();
        auto* menu = qobject_cast<QMenu*>(popup);
        QList<QAction*> items;
        if (menu)
            for (QAction* action : menu->actions())
                if (action->isEnabled() && action->isVisible() && !action->isSeparator() && !action->menu() &&
                    !action->text().contains(QStringLiteral("Quit")))
                    items << action;
        if (reader) {
            if (!menu || items.isEmpty() || random.bounded(3) != 0)
                return false;
            // The item's own accessible press, as a screen reader sends it; the menu stays open.
            QAction* item = pick(items);
            QAccessibleInterface* node = QAccessible::queryAccessibleInterface(menu);
            for (int i = 0; node && i < node->childCount(); ++i) {
                QAccessibleInterface* child = node->child(i);
                if (child && child->text(QAccessible::Name) == item->text().remove(QLatin1Char('&')) &&
                    child->actionInterface()) {
                    note(at + QStringLiteral("press (a11y) the menu item %1").arg(item->text()));
                    child->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
                    return true;
                }
            }
            return false;
        }
        if (QWidget* modal = QApplication::activeModalWidget(); modal && !popup) {
            if (random.bounded(4) == 0)
                return false;
            note(at + QStringLiteral("Escape in the dialog ") + describe(modal));
            key(modal, Qt::Key_Escape, Qt::NoModifier);
            return true;
        }
        if (!popup)
            return false;
        const int roll = int(random.bounded(100));
        if (menu && !items.isEmpty() && roll < 35) {
            QAction* item = pick(items);
            note(at + QStringLiteral("menu item %1 (keys)").arg(item->text()));
            menu->setActiveAction(item);
            key(menu, Qt::Key_Return, Qt::NoModifier);
        } else if (menu && roll < 55) {
            // Moving in the menu keeps it open.
            const Qt::Key arrow = random.bounded(2) == 0 ? Qt::Key_Down : Qt::Key_Up;
            note(at + QStringLiteral("key %1 in the menu").arg(arrow == Qt::Key_Down ? "Down" : "Up"));
            key(menu, arrow, Qt::NoModifier);
        } else if (roll < 75) {
            note(at + QStringLiteral("Escape in ") + describe(popup));
            key(popup, Qt::Key_Escape, Qt::NoModifier);
        } else {
            // A click outside closes it, and then does what it does.
            note(at + QStringLiteral("a click outside closes ") + describe(popup));
            popup->close();
            return false;
        }
        return true;
    };

    const auto act = [&](const QString& at, Act what, bool reader) -> Outcome {
        const Outcome done = reader ? Outcome::reader : Outcome::hand;
        const QString how = reader ? QStringLiteral("a11y") : QStringLiteral("mouse/keys");
        switch (what) {
        case press:
        case link: {
            QList<Pressable> all = pressables();
            QList<Pressable> links;
            for (const Pressable& each : all)
                if (each.link)
                    links << each;
            const QList<Pressable>& from = what == link && !links.isEmpty() ? links : all;
            if (from.isEmpty()) {
                note(at + QStringLiteral("press: nothing to press"));
                return Outcome::idle;
            }
            Pressable target = pick(from);
            // Deleting is rarer, or the learner's data would soon be gone.
            const auto destructive = [](const Pressable& each) {
                const QString name = each.node->text(QAccessible::Name);
                return name.startsWith(QStringLiteral("Delete")) || name.startsWith(QStringLiteral("Remove"));
            };
            if (destructive(target))
                target = pick(from);
            const QString name = QStringLiteral("%1 (role %2) in %3")
                                     .arg(target.node->text(QAccessible::Name).left(40))
                                     .arg(int(target.node->role()))
                                     .arg(describe(target.widget));
            if (reader || !target.widget) {
                note(at + QStringLiteral("press (a11y) ") + name);
                target.node->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
                return Outcome::reader;
            }
            const QRect rect = target.node->rect();
            const QPoint local = target.widget->mapFromGlobal(rect.center());
            note(at + QStringLiteral("click ") + name);
            click(target.widget, target.widget->rect().contains(local) ? local : target.widget->rect().center());
            return done;
        }
        case type:
        case paste:
        case ask: {
            QPointer<QWidget> target = field();
            if (!target) {
                note(at + QStringLiteral("type: no field"));
                return Outcome::idle;
            }
            const QString text = pick(texts());
            if (what == paste) {
                note(at + QStringLiteral("paste into %1: %2").arg(describe(target), text.left(30)));
                QGuiApplication::clipboard()->setText(text);
                target->setFocus(Qt::MouseFocusReason);
                key(target, Qt::Key_V, Qt::ControlModifier);
                return done;
            }
            note(at + QStringLiteral("%1 into %2 (%3): %4")
                          .arg(what == ask ? QStringLiteral("ask") : QStringLiteral("type"), describe(target), how,
                               text.left(30)));
            const bool throughReader = typeInto(target, text, reader) != QStringLiteral("keys");
            if (what == ask && target) {
                // Sent as the learner sends it: Return in the field, or the screen reader's press of "Send".
                QAbstractButton* send = reader ? shownButton(QStringLiteral("Send")) : nullptr;
                if (send && pressThroughReader(send)) {
                    note(QStringLiteral("  press (a11y) Send"));
                } else {
                    target->setFocus(Qt::OtherFocusReason);
                    key(target, Qt::Key_Return, Qt::NoModifier);
                }
            }
            return throughReader ? Outcome::reader : Outcome::hand;
        }
        case select: {
            QList<SelectableText*> views;
            for (SelectableText* view : shownWidgets(static_cast<SelectableText*>(nullptr)))
                if (view->text().length() > 2)
                    views << view;
            if (views.isEmpty()) {
                note(at + QStringLiteral("select: no text"));
                return Outcome::idle;
            }
            QPointer<SelectableText> view = pick(views);
            const int length = view->text().length();
            const int start = int(random.bounded(length - 1));
            const int end = std::min(length, start + 1 + int(random.bounded(12)));
            const bool withMenu = !reader && random.bounded(5) < 2;
            note(at + QStringLiteral("select [%1,%2) of %3 (%4)%5")
                          .arg(start)
                          .arg(end)
                          .arg(describe(view), how, withMenu ? QStringLiteral(", then its menu") : QString()));
            if (reader) {
                QAccessibleInterface* node = QAccessible::queryAccessibleInterface(view);
                if (!node || !node->textInterface())
                    return Outcome::idle;
                node->textInterface()->setSelection(0, start, end);
                return done;
            }
            const QRectF from = view->rangeRect({start, 1});
            const QRectF to = view->rangeRect({end - 1, 1});
            const QPoint a(int(from.left() + 1), int(from.center().y()));
            const QPoint b(int(to.right() - 1), int(to.center().y()));
            QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, a);
            if (view)
                QTest::mouseMove(view, b);
            if (view)
                QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, b);
            if (withMenu && view) {
                const QPoint point = view->rangeRect({start, 1}).center().toPoint();
                QContextMenuEvent event(QContextMenuEvent::Mouse, point, view->mapToGlobal(point));
                QApplication::sendEvent(view, &event);
            }
            return done;
        }
        case menu: {
            // A row's context menu: a card of the Bag, a text of the Library, a tab of the sidebar.
            struct Spot {
                QPointer<QWidget> widget;
                QPoint point;
                QString what;
            };
            QList<Spot> spots;
            for (BagList* list : shownWidgets(static_cast<BagList*>(nullptr))) {
                const int rows = list->model() ? list->model()->rowCount() : 0;
                if (rows == 0)
                    continue;
                const QModelIndex index = list->model()->index(int(random.bounded(rows)), 0);
                list->scrollTo(index);
                spots << Spot{list->viewport(), list->visualRect(index).center(),
                              QStringLiteral("the Bag row \"%1\"").arg(index.data().toString().left(30))};
            }
            for (LibraryRow* row : shownWidgets(static_cast<LibraryRow*>(nullptr)))
                spots << Spot{row, row->rect().center(), QStringLiteral("the Library row ") + describe(row)};
            for (TabRow* row : shownWidgets(static_cast<TabRow*>(nullptr)))
                spots << Spot{row, row->rect().center(), QStringLiteral("the tab ") + describe(row)};
            if (spots.isEmpty()) {
                note(at + QStringLiteral("menu: no row"));
                return Outcome::idle;
            }
            const Spot spot = pick(spots);
            const bool byKey = random.bounded(2) == 0;
            note(at + QStringLiteral("%1 on %2")
                          .arg(byKey ? QStringLiteral("the context-menu key") : QStringLiteral("right-click"),
                               spot.what));
            if (byKey)
                spot.widget->setFocus(Qt::TabFocusReason);
            if (!spot.widget)
                return done;
            QContextMenuEvent event(byKey ? QContextMenuEvent::Keyboard : QContextMenuEvent::Mouse, spot.point,
                                    spot.widget->mapToGlobal(spot.point));
            QApplication::sendEvent(spot.widget, &event);
            return done;
        }
        case keys: {
            static const QList<QPair<int, Qt::KeyboardModifiers>> keyList{
                {Qt::Key_1, Qt::ControlModifier}, {Qt::Key_2, Qt::ControlModifier},
                {Qt::Key_3, Qt::ControlModifier}, {Qt::Key_4, Qt::ControlModifier},
                {Qt::Key_Escape, Qt::NoModifier}, {Qt::Key_Tab, Qt::NoModifier},
                {Qt::Key_Backtab, Qt::ShiftModifier}, {Qt::Key_Return, Qt::NoModifier},
                {Qt::Key_Space, Qt::NoModifier}, {Qt::Key_F10, Qt::ShiftModifier}};
            const auto chosen = pick(keyList);
            QPointer<QWidget> target = QApplication::focusWidget();
            if (!target || !target->isVisible())
                target = windows().isEmpty() ? nullptr : windows().front();
            if (!target) {
                note(at + QStringLiteral("keys: no window"));
                return Outcome::idle;
            }
            note(at + QStringLiteral("key %1 to %2")
                          .arg(QKeySequence(QKeyCombination(chosen.second, Qt::Key(chosen.first))).toString(),
                               describe(target)));
            key(target, Qt::Key(chosen.first), chosen.second);
            return done;
        }
        case place: {
            // A row of the sidebar: mostly the Bag, where cards and their chats are, or "New text".
            auto* sidebar = run.root->findChild<Sidebar*>();
            QList<SidebarRow*> rows;
            if (sidebar && sidebar->isVisible())
                for (SidebarRow* row : sidebar->findChildren<SidebarRow*>())
                    if (row->isVisible() && row->isEnabled())
                        rows << row;
            if (rows.isEmpty()) {
                note(at + QStringLiteral("place: no sidebar"));
                return Outcome::idle;
            }
            QPointer<SidebarRow> row = pick(rows);
            for (PaneRow* pane : sidebar->paneRows())
                if (pane->pane() == Pane::bag && pane->isVisible() && random.bounded(3) == 0)
                    row = pane;
            note(at + QStringLiteral("%1 the sidebar row %2").arg(reader ? QStringLiteral("press (a11y)")
                                                                          : QStringLiteral("click"),
                                                                   describe(row)));
            return pressControl(row, reader) ? done : Outcome::idle;
        }
        case wait: {
            const int ms = 20 + int(random.bounded(400));
            note(at + QStringLiteral("wait %1 ms").arg(ms));
            ticker.start(pause + ms);
            return done;
        }
        case read:
            note(at + QStringLiteral("read the tree"));
            note(QStringLiteral("  %1 nodes").arg(readTree()));
            return done;
        case detach: {
            const bool attached = run.parts->chats().state().attached();
            QPointer<QAbstractButton> button = shownButton(attached ? QStringLiteral("Detach the chat into its own window")
                                                                    : QStringLiteral("Attach the chat beside the text"));
            if (!button) {
                note(at + QStringLiteral("detach: no chat shown"));
                return Outcome::idle;
            }
            note(at + QStringLiteral("%1 %2").arg(reader ? QStringLiteral("press (a11y)") : QStringLiteral("click"),
                                                  describe(button)));
            return pressControl(button, reader) ? done : Outcome::idle;
        }
        case signOut:
            if (app.signedIn()) {
                // "Sign out" is in Settings: the learner goes there first.
                if (QPointer<QAbstractButton> button = shownButton(QStringLiteral("Sign out"))) {
                    note(at + QStringLiteral("%1 Sign out").arg(reader ? QStringLiteral("press (a11y)")
                                                                       : QStringLiteral("click")));
                    return pressControl(button, reader) ? done : Outcome::idle;
                }
                auto* sidebar = run.root->findChild<Sidebar*>();
                for (PaneRow* pane : sidebar ? sidebar->paneRows() : std::vector<PaneRow*>{})
                    if (pane->pane() == Pane::settings && pane->isVisible()) {
                        note(at + QStringLiteral("%1 Settings, to sign out")
                                      .arg(reader ? QStringLiteral("press (a11y)") : QStringLiteral("click")));
                        return pressControl(pane, reader) ? done : Outcome::idle;
                    }
                note(at + QStringLiteral("sign out: no Settings row"));
                return Outcome::idle;
            }
            if (!signInPage.isEmpty()) {
                // The browser the application opened hands the sign-in back.
                note(at + QStringLiteral("sign in through the page"));
                const QString callback = test::submitSignInForm(run.service, signInPage, QStringLiteral("ada"));
                signInPage = QUrl();
                if (!callback.isEmpty())
                    run.root->handleAddress(QUrl(callback));
                return Outcome::hand;
            }
            if (SignInView* view = run.root->signInView(); view && view->button()->isEnabled()) {
                note(at + QStringLiteral("%1 Sign in").arg(reader ? QStringLiteral("press (a11y)")
                                                                  : QStringLiteral("click")));
                return pressControl(view->button(), reader) ? done : Outcome::idle;
            }
            note(at + QStringLiteral("sign in: no button"));
            return Outcome::idle;
        }
        return Outcome::idle;
    };

    // The seed's steps: each one schedules the next before it acts, so that a loop it opens runs them.
    int step = 0;
    QList<int> running; // the steps whose action has not returned yet
    int throughReader = 0;
    int byMouseAndKeys = 0;
    int idle = 0;
    bool finished = false;
    QString failure;
    QEventLoop seedLoop;
    const auto stop = [&](const QString& why) {
        if (failure.isEmpty())
            failure = why;
        finished = true;
        ticker.stop();
        // A menu's own loop would hold the seed's end.
        for (int i = 0; i < 8 && QApplication::activePopupWidget(); ++i)
            QApplication::activePopupWidget()->close();
        seedLoop.quit();
    };
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        if (finished)
            return;
        if (step >= steps) {
            stop({});
            return;
        }
        const int now = step++;
        ticker.start(pause);
        catchBrowser();
        QString where;
        if (!running.isEmpty())
            where += QStringLiteral(" (inside the loop of step %1)").arg(running.last());
        if (QWidget* popup = QApplication::activePopupWidget())
            where += QStringLiteral(" (%1 open)").arg(describe(popup));
        const QString at = QStringLiteral("seed %1 step %2%3: ").arg(seed).arg(now).arg(where);
        bool reader = random.bounded(2) == 0;
        Act what = choose(reader ? byReader : byHand);
        // Signed out, the learner soon signs in again.
        if (!app.signedIn() && random.bounded(3) == 0)
            what = signOut;
        running << now;
        const Outcome outcome = answerPopup(at, reader) ? (reader ? Outcome::reader : Outcome::hand)
                                                        : act(at, what, reader);
        running.removeLast();
        (outcome == Outcome::reader ? throughReader : outcome == Outcome::hand ? byMouseAndKeys : idle) += 1;
        if (finished)
            return;

        // After each action: no fault reported, the window still up, the tree readable.
        const int nodes = readTree();
        if (!faults.isEmpty()) {
            note(QStringLiteral("FAULT: ") + faults.join(QStringLiteral(" | ")));
            stop(QStringLiteral("seed %1 step %2: %3").arg(seed).arg(now).arg(faults.first()));
        } else if (!run.root->isVisible() || nodes == 0) {
            note(QStringLiteral("FAULT: the main window is gone"));
            stop(QStringLiteral("seed %1 step %2: the main window is gone").arg(seed).arg(now));
        }
    });
    ticker.start(pause);
    // A seed whose steps stall fails as well.
    QTimer::singleShot(std::chrono::milliseconds(60000 + qint64(steps) * (pause + 2000)), &seedLoop, [&] {
        note(QStringLiteral("FAULT: the steps stalled"));
        stop(QStringLiteral("seed %1: the steps stalled at step %2").arg(seed).arg(step));
    });
    if (!finished)
        seedLoop.exec();

    // Let replies land and the chats settle before the next seed.
    QTest::qWait(100);
    const int ran = throughReader + byMouseAndKeys + idle;
    const QString share = QStringLiteral("seed %1: %2 steps, %3 % through accessibility, %4 % by mouse and keys, "
                                         "%5 % did nothing")
                              .arg(seed)
                              .arg(ran)
                              .arg(ran ? 100.0 * throughReader / ran : 0.0, 0, 'f', 1)
                              .arg(ran ? 100.0 * byMouseAndKeys / ran : 0.0, 0, 'f', 1)
                              .arg(ran ? 100.0 * idle / ran : 0.0, 0, 'f', 1);
    note(share);
    qInfo("monkey: %s", qPrintable(share));
    tally.steps += ran;
    tally.reader += throughReader;
    tally.idle += idle;
    if (failure.isEmpty() && idle * 2 > ran)
        failure = QStringLiteral("seed %1: most steps found nothing to act on (%2 of %3)").arg(seed).arg(idle).arg(ran);
    if (!failure.isEmpty())
        return failure;
    note(QStringLiteral("seed %1 passed").arg(seed));
    passed = true;
    return {};
}

int main(int argc, char** argv) {
    QLocale::setDefault(QLocale(QStringLiteral("en_US")));
    // The seeds run in one test function, longer than QtTest's five minutes under the sanitizers.
    if (!qEnvironmentVariableIsSet("QTEST_FUNCTION_TIMEOUT"))
        qputenv("QTEST_FUNCTION_TIMEOUT",
                QByteArray::number((qint64(envInt("VESK_MONKEY_MINUTES", 0)) + 30) * 60 * 1000));
    QApplication application(argc, argv);
    Theme::apply(application);
    MonkeyTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "MonkeyTest.moc"
