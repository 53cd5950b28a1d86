// vesk-server: the local Vesk service.

#include "Options.h"
#include "base/Log.h"
#include "http/HttpServer.h"
#include "pictures/Pictures.h"
#include "routes/Auth.h"
#include "routes/Service.h"
#include "store/Schema.h"

#include <fmt/format.h>
#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

using namespace vesk::server;

namespace {

int fail(int code, const std::string& message) {
    std::fprintf(stderr, "vesk-server: %s\n", message.c_str());
    return code;
}

// Folders of our data are 0700, files 0600: the umask makes it so for everything we create.
void makeFolder(const std::filesystem::path& folder) {
    if (!folder.empty())
        std::filesystem::create_directories(folder);
}

// Waits for SIGINT or SIGTERM (blocked in every other thread), then stops the server; running requests
// get 5 seconds before the process ends anyway.
void watchSignals(HttpServer& server, sigset_t signals) {
    std::thread([&server, signals] {
        int signal = 0;
        sigwait(&signals, &signal);
        (void)signal;
        server.stop();
        std::this_thread::sleep_for(std::chrono::seconds(5));
        logLine("requests still running after 5 s; exiting");
        std::_Exit(0);
    }).detach();
}

// Workers build and free replies of some hundred KB all the time. By default glibc gives such memory back
// to the system after each one and faults it in again for the next, and the unmapping flushes the TLB
// of every core running a worker: under load that costs more than the reply. Keep it in the process:
// blocks up to 4 MiB come from the heaps, a heap is trimmed only past 16 MiB free, and 8 heaps at most
// hold what was freed.
void tuneAllocator() {
    mallopt(M_MMAP_THRESHOLD, 4 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 16 * 1024 * 1024);
    mallopt(M_ARENA_MAX, 8);
    // SQLite's memory statistics take one process-wide lock at every allocation of every connection.
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
}

} // namespace

int main(int argc, char** argv) {
    signal(SIGPIPE, SIG_IGN);
    umask(077);
    tuneAllocator();

    Options options;
    try {
        options = parseOptions(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const UsageError& error) {
        return fail(1, error.what());
    } catch (const std::exception& error) {
        return fail(1, error.what());
    }
    if (options.command == Command::help) {
        std::fputs(usageText().c_str(), stdout);
        return 0;
    }
    if (options.command == Command::version) {
        std::puts("vesk-server 0.1");
        return 0;
    }

    ServiceContext context;
    context.config = options.config;
    if (context.config.testClock)
        context.clock = Clock(*context.config.testClock);
    const Config& config = context.config;

    try {
        makeFolder(config.db.parent_path());
        makeFolder(config.files / "audio");
        makeFolder(config.files / "images");
    } catch (const std::exception& error) {
        return fail(2, fmt::format("cannot create the data folders: {}", error.what()));
    }

    try {
        Database db(config.db);
        migrate(db);
        Transaction transaction(db, Transaction::Kind::write);
        deleteOldCodes(db, context.clock.now());
        if (config.mintToken) {
            std::string problem;
            auto account = findOrCreateAccount(db, *config.mintToken, context.clock.now(), problem);
            if (!account)
                return fail(1, fmt::format("--mint-token: {}", problem));
            std::string token = openSession(db, *account, context.clock.now());
            transaction.commit();
            std::printf("%s\n", token.c_str());
            return 0;
        }
        transaction.commit();
    } catch (const NewerSchemaError& error) {
        return fail(2, error.what());
    } catch (const std::exception& error) {
        return fail(2, fmt::format("cannot open the database {}: {}", config.db.string(), error.what()));
    }

    try {
        context.databases = std::make_shared<DatabasePool>(config.db, requestWorkers + 2);
        context.replies = std::make_shared<ReplyCache>(config.db);
    } catch (const std::exception& error) {
        return fail(2, fmt::format("cannot open the database {}: {}", config.db.string(), error.what()));
    }

    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    HttpServer server(context, makeRouter(), {authenticate, signinErrorPage});
    if (!server.bind())
        return fail(2, fmt::format("cannot listen on {} port {}", config.bind, config.port));
    if (config.allowRemote && !isLoopbackAddress(config.bind))
        logLine("warning: listening beyond this machine; tokens travel in clear");
    context.drawing = std::make_shared<DrawingWorker>(context.databases, config.files / "images");
    context.drawing->start(context.clock);
    context.seenMarks = std::make_shared<SeenMarks>(context.databases);
    context.seenMarks->start();
    watchSignals(server, signals);

    std::printf("vesk-server listening on %s\n", server.url().c_str());
    std::fflush(stdout);
    logLine(fmt::format("started on {} with {}", server.url(), config.db.string()));
    server.serve();
    context.seenMarks->stop();
    context.drawing->stop();
    logLine("stopped");
    return 0;
}
