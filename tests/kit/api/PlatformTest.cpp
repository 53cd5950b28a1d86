#include "platform/Crypto.h"
#include "platform/Files.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <system_error>

using namespace vesk;
using test::ScopedEnv;
using test::TempDir;
namespace fs = std::filesystem;

TEST(Crypto, KnownDigestsAndEncodings) {
    EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {"", "", ""},
        {"f", "Zg==", "Zg"},
        {"fo", "Zm8=", "Zm8"},
        {"foo", "Zm9v", "Zm9v"},
        {std::string("\xfb\xff\xbf", 3), "+/+/", "-_-_"},
    };
    for (const auto& [bytes, standard, url] : cases) {
        EXPECT_EQ(base64(bytes), standard);
        EXPECT_EQ(base64URL(bytes), url);
    }
    EXPECT_EQ(secureRandomBytes(32).size(), 32u);
    EXPECT_NE(secureRandomBytes(16), secureRandomBytes(16));
}

TEST(Files, XdgFoldersFallBackToHome) {
    ScopedEnv home("HOME", "/home/learner");
    {
        ScopedEnv cache("XDG_CACHE_HOME", "/var/cache/me");
        EXPECT_EQ(xdgCacheHome(), fs::path("/var/cache/me"));
    }
    for (const std::optional<std::string>& value :
         {std::optional<std::string>(), std::optional<std::string>(""),
          std::optional<std::string>("relative/cache")}) {
        ScopedEnv cache("XDG_CACHE_HOME", value);
        EXPECT_EQ(xdgCacheHome(), fs::path("/home/learner/.cache"));
    }
    ScopedEnv data("XDG_DATA_HOME", std::nullopt);
    ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
    EXPECT_EQ(xdgDataHome(), fs::path("/home/learner/.local/share"));
    EXPECT_EQ(xdgConfigHome(), fs::path("/home/learner/.config"));
}

TEST(Files, AtomicWritesReplaceWholeAndLeaveNoTemporaryFiles) {
    TempDir temp;
    const fs::path file = temp.path() / "defaults.json";
    writeFileAtomically(file, "first");
    writeFileAtomically(file, std::string(100000, 'x'));
    EXPECT_EQ(readFile(file), std::string(100000, 'x'));
    writeFileAtomically(file, "");
    EXPECT_EQ(readFile(file), "");
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(std::distance(fs::directory_iterator(temp.path()), fs::directory_iterator()), 1);
}

TEST(Files, FailuresNameTheFileAndLeaveNothing) {
    TempDir temp;
    try {
        writeFileAtomically(temp.path() / "missing" / "f.txt", "x");
        FAIL() << "no error";
    } catch (const std::system_error& e) {
        EXPECT_NE(std::string(e.what()).find("f.txt"), std::string::npos);
    }
    // A folder in the way of the rename: the temporary file is removed again.
    fs::create_directory(temp.path() / "taken");
    fs::create_directory(temp.path() / "taken" / "inside");
    EXPECT_THROW(writeFileAtomically(temp.path() / "taken", "x"), std::system_error);
    EXPECT_EQ(std::distance(fs::directory_iterator(temp.path()), fs::directory_iterator()), 1);
    EXPECT_THROW(readFile(temp.path() / "absent"), std::system_error);
}
