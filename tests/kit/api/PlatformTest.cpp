#include "platform/Crypto.h"
#include "platform/Files.h"
#include "platform/URL.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <system_error>

using namespace vesk;
using test::ScopedEnv;
using test::TempDir;
namespace fs = std::filesystem;

TEST(Crypto, Sha256MatchesKnownDigests) {
    std::string allBytes;
    for (int b = 0; b < 256; ++b)
        allBytes += static_cast<char>(b);
    // Lengths around 55/56 and 64 move the length field into a second padding block or start a new one.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmno"
         "pqrs"
         "tnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
        {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
        {std::string(63, 'a'), "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
        {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
        {std::string(65, 'a'), "635361c48bb9eab14198e76ea8ab7f1a41685d6ad62aa9146d301d4f17eb0ae0"},
        {std::string(120, 'a'), "2f3d335432c70b580af0e8e1b3674a7c020d683aa5f73aaaedfdc55af904c21c"},
        {allBytes, "40aff2e9d2d8922e47afd4648e6967497158785fbd1da870e7110266bf944880"},
    };
    for (const auto& [message, digest] : cases) {
        SCOPED_TRACE(message.size());
        EXPECT_EQ(sha256Hex(message), digest);
    }
    const auto raw = sha256("abc");
    EXPECT_EQ(raw[0], 0xba);
    EXPECT_EQ(raw[31], 0xad);
}

TEST(Crypto, Base64InBothAlphabets) {
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {"", "", ""},
        {"f", "Zg==", "Zg"},
        {"fo", "Zm8=", "Zm8"},
        {"foo", "Zm9v", "Zm9v"},
        {"foob", "Zm9vYg==", "Zm9vYg"},
        {"fooba", "Zm9vYmE=", "Zm9vYmE"},
        {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
        {std::string("\xfb\xff", 2), "+/8=", "-_8"},
        {std::string("\xfb\xff\xbf", 3), "+/+/", "-_-_"},
        {std::string("\0\0\0\0", 4), "AAAAAA==", "AAAAAA"},
    };
    for (const auto& [bytes, standard, url] : cases) {
        EXPECT_EQ(base64(bytes), standard);
        EXPECT_EQ(base64URL(bytes), url);
    }
    // Long input is encoded in pieces: only the very end is padded.
    std::string expected;
    for (int i = 0; i < (1 << 20) + 1; ++i)
        expected += "YWFh";
    EXPECT_EQ(base64(std::string((3 << 20) + 4, 'a')), expected + "YQ==");
}

TEST(Crypto, SecureRandomBytesHaveTheAskedLength) {
    EXPECT_EQ(secureRandomBytes(0), "");
    EXPECT_EQ(secureRandomBytes(32).size(), 32u);
    EXPECT_NE(secureRandomBytes(16), secureRandomBytes(16));
    const std::string many = secureRandomBytes(100000);
    ASSERT_EQ(many.size(), 100000u);
    EXPECT_NE(many.find_first_not_of('\0', 99000), std::string::npos) << "the end of a long draw is filled";
}

TEST(Crypto, ConstantTimeEqualsComparesWholeStrings) {
    const std::vector<std::tuple<std::string, std::string, bool>> cases = {
        {"", "", true},
        {"Bearer 0f3a", "Bearer 0f3a", true},
        {"Bearer 0f3a", "Bearer 0f3b", false},
        {"Bearer 0f3a", "bearer 0f3a", false},
        {"Bearer 0f3a", "Bearer 0f3", false},
        {"", "x", false},
        {std::string("a\0b", 3), std::string("a\0c", 3), false},
        {std::string("a\0b", 3), std::string("a\0b", 3), true},
    };
    for (const auto& [a, b, equal] : cases) {
        EXPECT_EQ(constantTimeEquals(a, b), equal) << a << " / " << b;
        EXPECT_EQ(constantTimeEquals(b, a), equal) << b << " / " << a;
    }
}

TEST(URL, ParsesIntoPartsAndWritesOneForm) {
    struct Case {
        std::string text;
        std::optional<std::string> written; // nothing: refused
        std::string host = {};
        int port = 0; // with its default
        std::string target = {};
    };
    const std::vector<Case> cases = {
        {"HTTP://Example.COM/a/b?x=1#top", "http://Example.COM/a/b?x=1#top", "Example.COM", 80, "/a/b?x=1"},
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080/", "127.0.0.1", 8080, "/"},
        {"https://h:0443/", "https://h:443/", "h", 443, "/"},
        {"http://h:/p", "http://h/p", "h", 80, "/p"},
        {"http://[::1]:5000/api/", "http://[::1]:5000/api/", "[::1]", 5000, "/api/"},
        {"http://user:pw@h/p", "http://user:pw@h/p", "h", 80, "/p"},
        {"http://h/a/../b/./c", "http://h/b/c", "h", 80, "/b/c"},
        {"http://h/a%2e%2E/b", "http://h/a%2e%2E/b", "h", 80, "/a%2e%2E/b"},
        {"http://h/p?#", "http://h/p", "h", 80, "/p"},
        {"http://h/p?q?r", "http://h/p?q?r", "h", 80, "/p?q?r"},
        {"http://h/a b", std::nullopt},
        {" http://h/", std::nullopt},
        {"http://h/\t", std::nullopt},
        {"example.com", std::nullopt},
        {"mailto:a@b", std::nullopt},
        {"http:///p", std::nullopt},
        {"http://h@/", std::nullopt},
        {"http://a@b@c/", std::nullopt},
        {"http://h:65536/", std::nullopt},
        {"http://h:8080:90/", std::nullopt},
        {"http://h:-1/", std::nullopt},
        {"http://[zz]/", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto url = URL::parse(c.text);
        ASSERT_EQ(url.has_value(), c.written.has_value());
        if (!url)
            continue;
        EXPECT_EQ(url->text(), *c.written);
        EXPECT_EQ(url->host(), c.host);
        EXPECT_EQ(url->portOrDefault(), c.port);
        EXPECT_EQ(url->target(), c.target);
        EXPECT_EQ(URL::parse(url->text())->text(), url->text());
    }
}

TEST(URL, ZonesInternationalHostsAndBytesOutsideASCII) {
    struct Case {
        std::string text;
        std::string written;
        std::string host;
        std::string target;
    };
    const std::vector<Case> cases = {
        {"http://[fe80::1%25eth0]:8080/x", "http://[fe80::1%25eth0]:8080/x", "[fe80::1%25eth0]", "/x"},
        {"http://[fe80::1%eth0]/", "http://[fe80::1%25eth0]/", "[fe80::1%25eth0]", "/"},
        {"https://B\xc3\xbc" "cher.example/a", "https://B\xc3\xbc" "cher.example/a", "B\xc3\xbc" "cher.example", "/a"},
        {"http://h/caf\xc3\xa9?q=\xc3\xa9t\xc3\xa9#\xc3\xa9", "http://h/caf%c3%a9?q=%c3%a9t%c3%a9#\xc3\xa9", "h",
         "/caf%c3%a9?q=%c3%a9t%c3%a9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto url = URL::parse(c.text);
        ASSERT_TRUE(url);
        EXPECT_EQ(url->text(), c.written);
        EXPECT_EQ(url->host(), c.host);
        EXPECT_EQ(url->target(), c.target);
        EXPECT_EQ(URL::parse(url->text())->text(), url->text());
    }
    const auto base = URL::parse("http://[fe80::1%25eth0]/a/b");
    ASSERT_TRUE(base);
    EXPECT_EQ(base->resolve("c\xc3\xa9")->text(), "http://[fe80::1%25eth0]/a/c%c3%a9");
}

TEST(URL, ResolvesReferences) {
    const auto base = URL::parse("http://a/b/c/d;p?q");
    ASSERT_TRUE(base);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"g", "http://a/b/c/g"},         {"./g", "http://a/b/c/g"},        {"g/", "http://a/b/c/g/"},
        {"/g", "http://a/g"},            {"//g", "http://g/"},             {"?y", "http://a/b/c/d;p?y"},
        {"g?y#s", "http://a/b/c/g?y#s"}, {"#s", "http://a/b/c/d;p?q#s"},   {"", "http://a/b/c/d;p?q"},
        {".", "http://a/b/c/"},          {"..", "http://a/b/"},            {"../..", "http://a/"},
        {"../../../g", "http://a/g"},    {"/../g", "http://a/g"},          {"..g", "http://a/b/c/..g"},
        {"./../g", "http://a/b/g"},      {"g/../h", "http://a/b/c/h"},     {"a b", "http://a/b/c/a%20b"},
        {"https://o:1/y", "https://o:1/y"},
    };
    for (const auto& [reference, expected] : cases) {
        const auto resolved = base->resolve(reference);
        ASSERT_TRUE(resolved) << reference;
        EXPECT_EQ(resolved->text(), expected) << reference;
    }
    EXPECT_FALSE(base->resolve("g\nh"));
    EXPECT_FALSE(base->resolve("x:y"));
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
