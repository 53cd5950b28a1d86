#include "service/FileCache.h"
#include "platform/Crypto.h"
#include "platform/Files.h"
#include "platform/Http.h"
#include "service/VeskAPI.h"
#include "support/ScriptedServer.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>

using namespace vesk;
using test::Reply;
using test::ScopedEnv;
using test::ScriptedServer;
using test::TempDir;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    if (fs::exists(folder)) {
        for (const auto& entry : fs::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

class FileCacheTest : public ::testing::Test {
protected:
    VeskAPI api(const std::string& basePath = "/api/") const {
        return VeskAPI(
            server.url(basePath), [] { return std::optional<std::string>("tok"); }, audio(), images());
    }
    fs::path audio() const { return temp.path() / "cache" / "vesk" / "audio"; }
    fs::path images() const { return temp.path() / "cache" / "vesk" / "images"; }

    TempDir temp;
    ScriptedServer server;
};

} // namespace

TEST_F(FileCacheTest, DownloadsOnceAndServesFromDiskEvenInANewProcess) {
    server.route("GET", "/api/files/audio/a1.mp3", Reply::bytes("ID3 sound", "audio/mpeg"));
    const VeskAPI client = api();

    const fs::path local = client.audioFile("files/audio/a1.mp3");
    EXPECT_EQ(local.parent_path(), audio());
    EXPECT_EQ(local.filename().string(), sha256Hex(server.url("/api/files/audio/a1.mp3")) + ".mp3");
    EXPECT_EQ(readFile(local), "ID3 sound");
    EXPECT_EQ(server.requestCount(), 1u);
    EXPECT_EQ(server.lastRequest().header("Authorization"), "Bearer tok");

    EXPECT_EQ(client.audioFile("files/audio/a1.mp3"), local);
    EXPECT_EQ(client.audioData(server.url("/api/files/audio/a1.mp3")), "ID3 sound");
    EXPECT_EQ(server.requestCount(), 1u);

    // A later run knows nothing but the folder.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const VeskAPI later(
            server.url("/api/"), [] { return std::optional<std::string>(); }, audio(), images());
        bool same = false;
        try {
            same = later.audioData("files/audio/a1.mp3") == "ID3 sound";
        } catch (...) {
        }
        _exit(same ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(server.requestCount(), 1u);
    EXPECT_EQ(namesIn(audio()), std::vector<std::string>{local.filename().string()});
}

TEST_F(FileCacheTest, DefaultFoldersLieInTheUserCache) {
    ScopedEnv cache("XDG_CACHE_HOME", (temp.path() / "xdg").string());
    const VeskAPI client(server.url("/api/"), [] { return std::optional<std::string>(); });
    EXPECT_EQ(client.audioDirectory(), temp.path() / "xdg" / "vesk" / "audio");
    EXPECT_EQ(client.imageDirectory(), temp.path() / "xdg" / "vesk" / "images");

    server.route("GET", "/api/files/images/p.png", Reply::bytes("PNG", "image/png"));
    EXPECT_EQ(client.imageFile("files/images/p.png"), "PNG");
    EXPECT_EQ(namesIn(client.imageDirectory()).size(), 1u);
    EXPECT_FALSE(fs::exists(client.audioDirectory()));
}

TEST_F(FileCacheTest, TheQueryPlaysNoPartButTheFolderDoes) {
    server.route("GET", "/api/files/images/*", [](const test::RecordedRequest& r) {
        return Reply::bytes("bytes of " + r.target, "image/png");
    });
    const VeskAPI client = api();

    // The query is sent, but the copy is found again without it.
    EXPECT_EQ(client.imageFile("files/images/x/p.png?sig=1"), "bytes of /api/files/images/x/p.png?sig=1");
    EXPECT_EQ(client.imageFile("files/images/x/p.png?sig=2"), "bytes of /api/files/images/x/p.png?sig=1");
    EXPECT_EQ(client.imageFile("files/images/x/p.png#part"), "bytes of /api/files/images/x/p.png?sig=1");
    EXPECT_EQ(server.requestCount(), 1u);

    // Same file name in another folder: another file.
    EXPECT_EQ(client.imageFile("files/images/y/p.png"), "bytes of /api/files/images/y/p.png");
    EXPECT_EQ(server.requestCount(), 2u);
    EXPECT_EQ(namesIn(images()).size(), 2u);
}

TEST_F(FileCacheTest, EncodedSlashesCannotLeaveTheFolder) {
    server.route("GET", "/*", Reply::bytes("evil", "image/png"));
    const VeskAPI client = api();
    for (const std::string path : {"files/..%2F..%2F..%2Fescape.png", "files/%2E%2E%2Fescape",
                                   "files/a%00b.png", "files/x.p%2Fng", "files/.."}) {
        SCOPED_TRACE(path);
        const fs::path local = client.cachedFile(path, images());
        EXPECT_EQ(local.parent_path(), images());
        const std::string name = local.filename().string();
        EXPECT_EQ(name.substr(0, 64).find_first_not_of("0123456789abcdef"), std::string::npos) << name;
        EXPECT_TRUE(name.size() == 64 || name[64] == '.') << name;
    }
    EXPECT_EQ(namesIn(temp.path() / "cache" / "vesk"), std::vector<std::string>{"images"});
    // Only plain extensions are kept.
    for (const auto& name : namesIn(images()))
        EXPECT_TRUE(name.size() == 64 || name.ends_with(".png")) << name;
    EXPECT_EQ(namesIn(images()).size(), 5u);
}

TEST_F(FileCacheTest, RelativeAddressesResolveAgainstTheBase) {
    struct Case {
        std::string basePath;
        std::string path;
        std::string target;
    };
    const std::vector<Case> cases = {
        {"/api/", "files/a.ogg", "/api/files/a.ogg"},
        {"/api/", "/files/b.ogg", "/files/b.ogg"},
        {"/api", "c.ogg", "/c.ogg"}, // the base's last segment is replaced
        {"/api/", "../d.ogg", "/d.ogg"},
        {"/api/", "", "/api/"},
    };
    server.route("GET", "/*", Reply::bytes("ogg", "audio/ogg"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.basePath + " + " + c.path);
        api(c.basePath).audioFile(c.path);
        EXPECT_EQ(server.lastRequest().target, c.target);
    }
}

TEST_F(FileCacheTest, TheTokenGoesOnlyToTheServiceItself) {
    ScriptedServer elsewhere;
    server.route("GET", "/*", Reply::bytes("here", "audio/mpeg"));
    elsewhere.route("GET", "/*", Reply::bytes("there", "audio/mpeg"));
    const VeskAPI client = api();

    client.audioFile(server.url("/other/path.mp3"));
    EXPECT_EQ(server.lastRequest().header("Authorization"), "Bearer tok");

    // Another port, or the same host by another name, is another origin.
    client.audioFile(elsewhere.url("/files/x.mp3"));
    EXPECT_FALSE(elsewhere.lastRequest().header("Authorization"));
    client.audioFile("http://localhost:" + std::to_string(server.port()) + "/files/y.mp3");
    EXPECT_FALSE(server.lastRequest().header("Authorization"));

    // A redirect from the service to another host carries no token either.
    server.route("GET", "/api/files/moved.mp3", Reply::redirect(elsewhere.url("/files/moved.mp3")));
    EXPECT_EQ(client.audioData("files/moved.mp3"), "there");
    EXPECT_FALSE(elsewhere.lastRequest().header("Authorization"));
}

TEST_F(FileCacheTest, BadAddressesFailBeforeAnythingHappens) {
    server.route("GET", "/*", Reply::bytes("x", "audio/mpeg"));
    server.route("GET", "/api/files/ftp.mp3", Reply::redirect("ftp://127.0.0.1/f.mp3"));
    const VeskAPI client = api();
    for (const std::string path : {"ftp://127.0.0.1/f.mp3", "file:///etc/passwd", "mailto:a@b.c",
                                   "http://[::1", "http://exa mple.org/a.mp3", "files/ftp.mp3"}) {
        SCOPED_TRACE(path);
        try {
            client.audioFile(path);
            ADD_FAILURE() << "no error";
        } catch (const APIError& e) {
            EXPECT_EQ(e.status, 0);
            EXPECT_EQ(e.error, "bad file url");
            EXPECT_EQ(e.detail, path);
        }
    }
    // Only the redirecting address was requested.
    EXPECT_EQ(server.requestCount(), 1u);
    EXPECT_FALSE(fs::exists(temp.path() / "cache"));
}

TEST_F(FileCacheTest, FailedDownloadsLeaveNothingBehind) {
    const VeskAPI client = api();
    server.route("GET", "/api/files/a.mp3", Reply::json(R"({"error":"not_found"})", 404));
    const auto error = [&] {
        try {
            client.audioFile("files/a.mp3");
        } catch (const APIError& e) {
            return e;
        }
        throw std::runtime_error("no APIError");
    }();
    EXPECT_EQ(error.status, 404);
    EXPECT_FALSE(fs::exists(audio()));

    server.route("GET", "/api/files/a.mp3", Reply::dropped());
    EXPECT_THROW(client.audioFile("files/a.mp3"), HttpError);
    EXPECT_FALSE(fs::exists(audio()));

    // A body cut off midway is a failed transfer too.
    Reply cut = Reply::stream({"ID3 part"}, "audio/mpeg");
    cut.dropAfterChunks = true;
    server.route("GET", "/api/files/a.mp3", cut);
    EXPECT_THROW(client.audioFile("files/a.mp3"), HttpError);
    EXPECT_FALSE(fs::exists(audio()));

    server.route("GET", "/api/files/a.mp3", Reply::bytes("whole", "audio/mpeg"));
    EXPECT_EQ(client.audioData("files/a.mp3"), "whole");
    // The dropped request went out twice: a connection kept from an earlier exchange that closes without a
    // word is tried once more on a fresh one.
    EXPECT_EQ(server.requestCount(), 5u);
    EXPECT_EQ(namesIn(audio()).size(), 1u);
}

TEST_F(FileCacheTest, AnythingAlreadyThereCountsAsCached) {
    const VeskAPI client = api();
    const auto address = resolveFileAddress(client.base(), "files/i.png");
    ASSERT_TRUE(address);
    fs::create_directories(images());
    writeFileAtomically(images() / address->cacheName, "old");
    EXPECT_EQ(client.imageFile("files/i.png"), "old");
    EXPECT_EQ(server.requestCount(), 0u);
}

// Names of files already in learners' caches: they must not change with how addresses are parsed.
TEST(FileAddresses, CacheNamesStayTheSame) {
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {"http://127.0.0.1:5000/api/", "/files/ab/cd.png?sig=1",
         "0090e955f03c601b3f285264de3219004a3d30b8d461063445255a08fbd54f40.png"},
        {"http://127.0.0.1:5000/api/", "https://example.org/media/x#part",
         "130e1df9fdd682174c93d74685c4180151aa8286de28fe28311b57993e0453e9"},
    };
    for (const auto& [base, path, name] : cases) {
        const auto address = resolveFileAddress(base, path);
        ASSERT_TRUE(address) << path;
        EXPECT_EQ(address->cacheName, name) << path;
    }
}

TEST(FileAddresses, SameOrigin) {
    const std::vector<std::tuple<std::string, std::string, bool>> cases = {
        {"http://127.0.0.1:8375/api/", "http://127.0.0.1:8375/files/a", true},
        {"http://127.0.0.1:8375/api/", "http://127.0.0.1:8376/api/", false},
        {"http://127.0.0.1:8375/api/", "https://127.0.0.1:8375/api/", false},
        {"http://127.0.0.1:8375/api/", "http://localhost:8375/api/", false},
        {"https://Example.org/api/", "https://example.org:443/x", true},
        {"http://example.org/api/", "http://example.org:80/x", true},
        {"https://example.org/api/", "https://example.org.evil.com/x", false},
        {"https://example.org/api/", "https://user@example.org/x", true},
    };
    for (const auto& [a, b, expected] : cases)
        EXPECT_EQ(sameOrigin(a, b), expected) << a << " vs " << b;
}

TEST_F(FileCacheTest, FilesOverTheirLimitAreRefusedAndNotKept) {
    const std::string mebibyteBlock(mebibyte, 'p');
    server.route("GET", "/api/files/images/big.png", Reply::flood(mebibyteBlock, 17, true));
    server.route("GET", "/api/files/images/fits.png", Reply::flood(mebibyteBlock, 16, false));
    server.route("GET", "/api/files/audio/long.wav", Reply::flood(mebibyteBlock, 65, false));
    const VeskAPI client = api();
    const std::vector<std::function<void()>> calls = {[&] { client.imageFile("files/images/big.png"); },
                                                      [&] { client.audioFile("files/audio/long.wav"); }};
    for (const auto& call : calls) {
        try {
            call();
            ADD_FAILURE() << "a file over its limit was kept";
        } catch (const HttpError& e) {
            EXPECT_EQ(e.kind(), HttpError::Kind::tooLarge);
        }
    }
    EXPECT_TRUE(namesIn(images()).empty());
    EXPECT_TRUE(namesIn(audio()).empty());
    EXPECT_EQ(client.imageFile("files/images/fits.png").size(), imageFileLimit);
    EXPECT_EQ(namesIn(images()).size(), 1u);
}

// Whether the service itself answered is told for every status, never for a failed transfer, a file served
// from disk or one from another host.
TEST_F(FileCacheTest, AnswersOfTheServiceAreTold) {
    ScriptedServer elsewhere;
    elsewhere.route("GET", "/p.png", Reply::bytes("PNG", "image/png"));
    server.route("GET", "/api/profile", Reply::json(R"({"support":"en","voice":"v","languages":[]})"));
    server.route("GET", "/api/account", Reply::json(R"({"error":"unavailable"})", 503));
    server.route("GET", "/api/materials", Reply::dropped());
    server.route("GET", "/api/files/images/a.png", Reply::bytes("PNG", "image/png"));
    std::atomic<int> told = 0;
    const VeskAPI client(
        server.url("/api/"), [] { return std::optional<std::string>("tok"); }, audio(), images(),
        [&] { ++told; });
    const struct {
        const char* what;
        std::function<void()> call;
        int told;
    } cases[] = {
        {"a reply", [&] { client.fetchProfile(); }, 1},
        {"a failing status", [&] { EXPECT_THROW(client.fetchAccount(), APIError); }, 1},
        {"a dropped exchange", [&] { EXPECT_THROW(client.fetchLibrary(), HttpError); }, 0},
        {"a file of the service", [&] { client.imageFile("files/images/a.png"); }, 1},
        {"the same file from disk", [&] { client.imageFile("files/images/a.png"); }, 0},
        {"a file of another host", [&] { client.imageFile(elsewhere.url("/p.png")); }, 0},
    };
    for (const auto& c : cases) {
        told = 0;
        c.call();
        EXPECT_EQ(told, c.told) << c.what;
    }
}
