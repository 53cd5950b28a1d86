// vesk-server's request bodies, through its HTTP server and router in this process: any body on any
// route that takes one gets an answer with an ApiError body when it is refused, and never an internal
// error. The first byte chooses the route; the rest is the body.

#include "FuzzTarget.h"

#include "http/HttpServer.h"
#include "routes/Auth.h"
#include "routes/Service.h"
#include "store/Schema.h"
#include "store/SeenMarks.h"
#include "service/Coding.h"

#include <httplib.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

using namespace vesk;
using namespace vesk::server;

namespace {

struct Service {
    std::filesystem::path folder;
    ServiceContext context;
    std::unique_ptr<HttpServer> http;
    std::thread serving;
    std::string token;
    std::string material;
    std::unique_ptr<httplib::Client> client;
};

Service* running = nullptr;

httplib::Result send(Service& service, const std::string& method, const std::string& path, std::string body,
                     const char* contentType = "application/json") {
    httplib::Request request;
    request.method = method;
    request.path = path;
    request.headers.emplace("Authorization", "Bearer " + service.token);
    request.headers.emplace("Content-Type", contentType);
    request.body = std::move(body);
    return service.client->send(request);
}

void stopService() {
    running->http->stop();
    running->serving.join();
    running->context.seenMarks->stop();
    std::error_code ignored;
    std::filesystem::remove_all(running->folder, ignored);
}

// One service for the whole run, with an account, its token and one material; stopped at exit.
Service& service() {
    if (running)
        return *running;
    auto s = std::make_unique<Service>();
    std::string pattern = (std::filesystem::temp_directory_path() / "vesk-fuzz-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        fuzz::fail("cannot make a temporary folder");
    s->folder = pattern;
    Config& config = s->context.config;
    config.db = s->folder / "vesk.db";
    config.files = s->folder / "files";
    config.port = 0;
    config.starters = false;
    std::filesystem::create_directories(config.files / "audio");
    std::filesystem::create_directories(config.files / "images");
    {
        Database db(config.db);
        migrate(db);
        Transaction transaction(db, Transaction::Kind::write);
        std::string problem;
        auto account = findOrCreateAccount(db, "Fuzz", s->context.clock.now(), problem);
        s->token = openSession(db, *account, s->context.clock.now());
        transaction.commit();
    }
    s->context.databases = std::make_shared<DatabasePool>(config.db, requestWorkers);
    s->context.seenMarks = std::make_shared<SeenMarks>(s->context.databases);
    s->context.seenMarks->start();
    s->http = std::make_unique<HttpServer>(s->context, makeRouter(),
                                           HttpServer::SignIn{authenticate, signinErrorPage});
    if (!s->http->bind())
        fuzz::fail("the service cannot listen");
    s->serving = std::thread([http = s->http.get()] { http->serve(); });
    s->client = std::make_unique<httplib::Client>("127.0.0.1", s->context.boundPort);
    s->client->set_read_timeout(30);
    auto made = send(*s, "POST", "/api/materials", R"({"kind":"text","via":"paste","pages":["Een. Twee."]})");
    if (!made || made->status != 200)
        fuzz::fail("cannot make the material");
    s->material = *JSONValue::parse(made->body).member("id")->stringValue();
    running = s.release();
    std::atexit(stopService);
    return *running;
}

struct Target {
    const char* method;
    const char* path; // "{m}" stands for the material's id
    const char* contentType = "application/json";
};

// Appending keeps the saved corpus meaningful: its first byte picks by position.
constexpr std::array targets = {
    Target{"PUT", "/api/profile"},
    Target{"PUT", "/api/settings"},
    Target{"POST", "/api/materials"},
    Target{"PATCH", "/api/materials/{m}"},
    Target{"POST", "/api/places/capture"},
    Target{"POST", "/api/places/resolve"},
    Target{"POST", "/api/auth/token"},
    Target{"POST", "/api/chats/{m}/turns"},
    Target{"PUT", "/api/messages/g_00000000000000000000000000"},
    Target{"POST", "/api/messages/g_00000000000000000000000000/cards"},
    Target{"POST", "/api/cards/c_00000000000000000000000000/review"},
    Target{"POST", "/api/images"},
    Target{"POST", "/api/speech"},
    Target{"POST", "/api/model/messages"},
    Target{"POST", "/signin", "application/x-www-form-urlencoded"},
};

} // namespace

VESK_FUZZ_TARGET(server_bodies) {
    fuzz::Choices choices(input);
    const Target& target = targets[choices.byte() % targets.size()];
    Service& s = service();
    std::string path = target.path;
    if (auto at = path.find("{m}"); at != std::string::npos)
        path.replace(at, 3, s.material);
    auto reply = send(s, target.method, path, std::string(input), target.contentType);
    if (!reply)
        fuzz::fail(std::string("no answer to ") + target.method + " " + path + ": " +
                   httplib::to_string(reply.error()));
    if (reply->status >= 500 && reply->status != 502 && reply->status != 503)
        fuzz::fail(std::string(target.method) + " " + path + " answered " + std::to_string(reply->status) +
                   ": " + reply->body.substr(0, 300));
    if (reply->status < 400 || path.starts_with("/signin"))
        return;
    try {
        JSONValue body = JSONValue::parse(reply->body);
        const JSONValue* error = body.member("error");
        if (!error || !error->isString())
            fuzz::fail("a refusal without an error code: " + reply->body.substr(0, 300));
    } catch (const DecodingError&) {
        fuzz::fail("a refusal that is not JSON: " + reply->body.substr(0, 300));
    }
}
