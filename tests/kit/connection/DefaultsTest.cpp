#include "service/Defaults.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

using namespace vesk;
namespace fs = std::filesystem;

TEST(Defaults, KeepsValuesAcrossInstancesAndRemovesThem) {
    test::TempDir dir;
    auto file = dir.path() / "config" / "vesk" / "defaults.json";
    {
        Defaults d(file);
        EXPECT_EQ(d.value("apiBase"), std::nullopt);
        d.set("apiBase", JSONValue("http://127.0.0.1:8080/"));
        d.set("count", JSONValue(3));
        d.set("count", std::nullopt);
        EXPECT_EQ(d.string("apiBase"), "http://127.0.0.1:8080/");
    }
    EXPECT_EQ((fs::status(file).permissions() & fs::perms::all),
              fs::perms::owner_read | fs::perms::owner_write);
    Defaults again(file);
    EXPECT_EQ(again.string("apiBase"), "http://127.0.0.1:8080/");
    EXPECT_EQ(again.value("count"), std::nullopt);
}

TEST(Defaults, ADamagedFileIsKeptAsideNotOverwritten) {
    test::TempDir dir;
    auto file = dir.path() / "defaults.json";
    std::ofstream(file) << "{\"apiBase\": tru";
    Defaults d(file);
    EXPECT_EQ(d.value("apiBase"), std::nullopt);
    d.set("apiBase", JSONValue("x"));
    std::ifstream aside(dir.path() / "defaults.json.broken");
    std::string kept((std::istreambuf_iterator<char>(aside)), {});
    EXPECT_EQ(kept, "{\"apiBase\": tru");
    EXPECT_EQ(Defaults(file).string("apiBase"), "x");

    // A second damage keeps the first one's copy; each load tells its new name once.
    EXPECT_EQ(d.takeSetAside(), dir.path() / "defaults.json.broken");
    EXPECT_EQ(d.takeSetAside(), std::nullopt);
    std::ofstream(file) << "[]";
    Defaults later(file);
    EXPECT_EQ(later.takeSetAside(), dir.path() / "defaults.json.broken-2");
    EXPECT_EQ(later.takeSetAside(), std::nullopt);
    std::ifstream first(dir.path() / "defaults.json.broken");
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(first)), {}), "{\"apiBase\": tru");
}

TEST(Defaults, ConcurrentWritersLoseNothing) {
    test::TempDir dir;
    auto file = dir.path() / "defaults.json";
    Defaults d(file);
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([&d, t] {
            for (int i = 0; i < 25; ++i)
                d.set("k" + std::to_string(t) + "-" + std::to_string(i), JSONValue(i));
        });
    for (auto& w : writers)
        w.join();
    Defaults reread(file);
    for (int t = 0; t < 4; ++t)
        for (int i = 0; i < 25; ++i)
            EXPECT_EQ(reread.value("k" + std::to_string(t) + "-" + std::to_string(i)), JSONValue(i));
}

TEST(Defaults, StandardFileFollowsXDGConfigHome) {
    test::ScopedEnv config("XDG_CONFIG_HOME", "/tmp/xdg-config");
    EXPECT_EQ(Defaults::standardFile(), fs::path("/tmp/xdg-config/vesk/defaults.json"));
}
