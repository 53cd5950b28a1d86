// The application's resident memory at rest, built as vesk builds it (the app model, the selection widget
// and the root window at 1280 × 800) against vesk-server, signed in:
//   idle on Settings (where a learner without a profile lands), then a 200,000-character material (400
//   passages) open in the reader with its chat of 50 turns (prose and two widgets a turn), then Settings
//   again after the material's tab is closed.
// Each line gives the process's VmRSS once the application has been quiet for a while, then its PSS (shared
// pages divided among the processes that map them) and its private dirty pages (smaps_rollup); the peak
// (VmHWM) is printed last.
//
//   build/bench/app_start/app_memory

#include "InSession.h"
#include "LongMaterial.h"
#include "Theme.h"
#include "chat/ChatWindow.h"
#include "reader/ReaderView.h"
#include "selection/DesktopInput.h"
#include "selection/SelectionWidget.h"
#include "shell/AppRoot.h"
#include "shell/MainView.h"
#include "shell/RootWindow.h"
#include "state/AppModel.h"
#include "state/Tabs.h"

#include "models/Keychain.h"
#include "service/Coding.h"
#include "service/Message.h"
#include "service/VeskAPI.h"
#include "support/LocalService.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <sqlite3.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string turnContent(int n) {
    std::string prose;
    for (int s = 0; s < 4; ++s)
        prose += "Der Hund " + std::to_string(n) +
                 " bellt, weil die Katze auf dem Dach sitzt und **niemand** sie herunterholt. ";
    vesk::TurnContent content;
    content.parts.push_back(vesk::ReplyPart(vesk::TextPart{prose}));
    content.parts.push_back(vesk::ReplyPart(vesk::ToolPart{
        "w1-" + std::to_string(n), "show_explain",
        vesk::JSONValue::parse(R"({"title":"Der Dativ","body":"Nach **mit** steht der Dativ: mit dem Hund.",)"
                               R"("table":{"head":["Fall","Artikel"],"rows":[["Dativ","dem"]]}})"),
        vesk::JSONValue(), std::nullopt}));
    content.parts.push_back(vesk::ReplyPart(vesk::ToolPart{
        "w2-" + std::to_string(n), "show_examples",
        vesk::JSONValue::parse(R"({"target":"mit dem Hund","items":[{"say":"Ich gehe mit dem Hund.",)"
                               R"("mean":"I walk the dog.","mark":"mit dem Hund"}],"fold":true})"),
        vesk::JSONValue(), std::nullopt}));
    return vesk::encodeJSON(content);
}

// SQLite's calls, looked up at run time: the benchmark links no library that vesk does not.
struct SQLite {
    void* library = dlopen("libsqlite3.so.0", RTLD_NOW | RTLD_LOCAL);
    template <typename F> F* get(const char* name) const {
        auto* f = reinterpret_cast<F*>(dlsym(library, name));
        if (!f)
            throw std::runtime_error(std::string("libsqlite3 has no ") + name);
        return f;
    }
};

// Writes `turns` question-and-reply pairs into the chat, as the service stores finished turns.
void seedChat(const std::string& database, const std::string& chat, int turns) {
    const SQLite lib;
    if (!lib.library)
        throw std::runtime_error("could not load libsqlite3");
#define VESK_SQLITE(name) const auto name = lib.get<decltype(::name)>(#name)
    VESK_SQLITE(sqlite3_open);
    VESK_SQLITE(sqlite3_busy_timeout);
    VESK_SQLITE(sqlite3_prepare_v2);
    VESK_SQLITE(sqlite3_exec);
    VESK_SQLITE(sqlite3_bind_text);
    VESK_SQLITE(sqlite3_bind_int);
    VESK_SQLITE(sqlite3_bind_int64);
    VESK_SQLITE(sqlite3_bind_null);
    VESK_SQLITE(sqlite3_step);
    VESK_SQLITE(sqlite3_reset);
    VESK_SQLITE(sqlite3_errmsg);
    VESK_SQLITE(sqlite3_finalize);
    VESK_SQLITE(sqlite3_close);
#undef VESK_SQLITE
    sqlite3* db = nullptr;
    if (sqlite3_open(database.c_str(), &db) != SQLITE_OK)
        throw std::runtime_error("could not open " + database);
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO messages (id, chat_id, seq, role, text, content_json, status, at) "
                       "VALUES (?, ?, ?, ?, ?, ?, 'done', ?)",
                       -1, &insert, nullptr);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (int i = 0; i < 2 * turns; ++i) {
        const bool learner = i % 2 == 0;
        const std::string id = "bench-" + std::to_string(i);
        const std::string content = learner ? "" : turnContent(i / 2);
        sqlite3_bind_text(insert, 1, id.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 2, chat.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(insert, 3, 1000 + i);
        sqlite3_bind_text(insert, 4, learner ? "learner" : "tutor", -1, SQLITE_STATIC);
        if (learner) {
            sqlite3_bind_text(insert, 5, "Was heißt das hier?", -1, SQLITE_STATIC);
            sqlite3_bind_null(insert, 6);
        } else {
            sqlite3_bind_null(insert, 5);
            sqlite3_bind_text(insert, 6, content.c_str(), -1, SQLITE_TRANSIENT);
        }
        sqlite3_bind_int64(insert, 7, 1741356309000 + i);
        if (sqlite3_step(insert) != SQLITE_DONE)
            throw std::runtime_error(std::string("could not store a turn: ") + sqlite3_errmsg(db));
        sqlite3_reset(insert);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_finalize(insert);
    sqlite3_close(db);
}

// Seeds in a child process: vesk itself has no SQLite, and its pages touched here would count in the
// figures.
void seedChatApart(const std::string& database, const std::string& chat, int turns) {
    const pid_t child = fork();
    if (child < 0)
        throw std::runtime_error("could not start the process that seeds the chat");
    if (child == 0) {
        int status = 0;
        try {
            seedChat(database, chat, turns);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "%s\n", error.what());
            status = 1;
        }
        std::fflush(stderr);
        _exit(status);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("could not seed the chat");
}

// A field of /proc/self/`file` given in kB, in MiB.
double procMiB(const char* file, const char* field) {
    std::ifstream in(std::string("/proc/self/") + file);
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0)
            return std::stod(line.substr(key.size())) / 1024.0;
    throw std::runtime_error(std::string("/proc/self/") + file + " has no " + field);
}

double statusMiB(const char* field) {
    return procMiB("status", field);
}

struct Footprint {
    double rss, pss, privateDirty;
};

Footprint footprint() {
    return {statusMiB("VmRSS"), procMiB("smaps_rollup", "Pss"), procMiB("smaps_rollup", "Private_Dirty")};
}

// RSS as the line always gave it, then PSS and private dirty.
std::string figures(const Footprint& f) {
    char text[96];
    std::snprintf(text, sizeof text, "%6.1f  PSS %6.1f  private dirty %5.1f", f.rss, f.pss, f.privateDirty);
    return text;
}

// Runs the event loop until `done` holds, then for `quiet` ms more.
void settle(const char* what, const std::function<bool()>& done, int quiet = 2500) {
    QEventLoop loop;
    QElapsedTimer clock;
    clock.start();
    bool reached = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (!reached && done()) {
            reached = true;
            clock.restart();
        }
        if (reached ? clock.elapsed() >= quiet : clock.elapsed() > 60000)
            loop.quit();
    });
    poll.start(20);
    loop.exec();
    if (!reached)
        throw std::runtime_error(std::string("the application did not get there within a minute: ") + what);
}

// The shared libraries mapped and their resident share, in MiB; with VESK_BENCH_LIBS set, each of them too.
std::pair<int, double> libraries() {
    std::ifstream maps("/proc/self/smaps");
    std::map<std::string, long> resident;
    std::string line, current;
    while (std::getline(maps, line)) {
        const auto dash = line.find('-');
        if (dash != std::string::npos && dash < 17 && line.find(' ') > dash) {
            const auto path = line.find('/');
            current = path != std::string::npos && line.find(".so", path) != std::string::npos
                          ? line.substr(path)
                          : "";
        } else if (!current.empty() && line.rfind("Rss:", 0) == 0) {
            resident[current] += std::stol(line.substr(4));
        }
    }
    long total = 0;
    for (const auto& [path, kib] : resident) {
        total += kib;
        if (std::getenv("VESK_BENCH_LIBS"))
            std::printf("  %7.2f MiB  %s\n", kib / 1024.0, path.c_str());
    }
    return {static_cast<int>(resident.size()), total / 1024.0};
}

vesk::ReaderView* shownReader(const vesk::RootWindow& root) {
    for (auto* reader : root.findChildren<vesk::ReaderView*>())
        if (reader->isVisible())
            return reader;
    return nullptr;
}

} // namespace

int main(int argc, char** argv) {
    if (!vesk::bench::enterSession(argc, argv))
        return 1;
    vesk::test::LocalService service(VESK_SERVER_PATH);
    const std::string token = service.mintToken("ada");
    vesk::VeskAPI api(service.apiBase(), [token] { return token; });
    // Only what the run needs of the material is kept: the app, not the benchmark, is measured.
    std::string materialId;
    std::size_t passageCount = 0;
    {
        const vesk::Material made = api.createMaterial(vesk::bench::longMaterial());
        seedChatApart(service.database().string(), made.chat, 50);
        materialId = made.id;
        passageCount = made.passages.size();
    }
    vesk::Keychain::write("session-token", token);

    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("vesk"));
    vesk::Theme::apply(application);
    QTemporaryDir folder;
    vesk::AppConfig config;
    config.site = QUrl(QString::fromStdString(service.url()));
    config.apiBase = QUrl(QString::fromStdString(service.apiBase()));
    config.defaultsFile = QDir(folder.path()).filePath(QStringLiteral("defaults.json")).toStdString();
    vesk::SystemClock clock;
    auto app = std::make_unique<vesk::AppModel>(config, clock);
    auto parts = std::make_unique<vesk::AppRoot>(*app);
    auto* desktop = new vesk::RawDesktopInput(parts->fn(), parts.get());
    app->setSelectionPresenter(std::make_unique<vesk::SelectionWidget>(*app, desktop));
    auto root = std::make_unique<vesk::RootWindow>(*app, *parts);
    root->resize(1280, 800);
    root->show();

    settle("the main window", [&] { return root->mainView() != nullptr; });
    app->tabs().setCurrent(vesk::Pane::settings);
    settle("Settings", [] { return true; });
    const Footprint idle = footprint();
    const auto [libraryCount, libraryMiB] = libraries();

    const QString id = QString::fromStdString(materialId);
    app->tabs().open(id);
    settle("the reader with its chat", [&] {
        const auto* reader = shownReader(*root);
        return reader && !reader->building() && parts->chats().state().reader();
    });
    const Footprint open = footprint();

    app->tabs().setCurrent(vesk::Pane::settings);
    app->tabs().close(vesk::Tab::of(id));
    settle("the tab closed", [&] { return !shownReader(*root); });
    const Footprint closed = footprint();

    std::printf("vesk memory (RSS MiB, then PSS and private dirty) under %s, a text of %zu passages and its "
                "chat of 50 turns\n",
                std::getenv("DISPLAY") ? "Xvfb" : "the offscreen platform", passageCount);
    std::printf("idle signed in, Settings        %s  (%d shared libraries, %.1f MiB of them resident)\n",
                figures(idle).c_str(), libraryCount, libraryMiB);
    std::printf("text and chat open in the reader %s\n", figures(open).c_str());
    std::printf("Settings after the tab closed   %s\n", figures(closed).c_str());
    std::printf("peak                            %6.1f\n", statusMiB("VmHWM"));
    root.reset();
    app->setSelectionPresenter(std::make_unique<vesk::SilentSelectionPresenter>());
    parts.reset();
    app.reset();
    return 0;
}
