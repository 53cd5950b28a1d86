#include "models/Keychain.h"

#include <gtest/gtest.h>

#include <libsecret/secret.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

using namespace vesk;

namespace {

// The same schema the keychain uses, to look at the items behind its back.
const SecretSchema testSchema = {
    "app.vesk.Secret",
    SECRET_SCHEMA_NONE,
    {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr};

int itemCount(const char* account) {
    GError* error = nullptr;
    GList* items = secret_password_search_sync(&testSchema, SECRET_SEARCH_ALL, nullptr, &error, "service",
                                               "app.vesk", "account", account, nullptr);
    if (error) {
        ADD_FAILURE() << error->message;
        g_error_free(error);
        return -1;
    }
    int n = static_cast<int>(g_list_length(items));
    g_list_free_full(items, g_object_unref);
    return n;
}

bool inSession(const char* mode) {
    const char* session = std::getenv("VESK_KEYCHAIN_SESSION");
    return session && std::strcmp(session, mode) == 0;
}

} // namespace

TEST(Keychain, ReadsWritesReplacesAndDeletes) {
    if (!inSession("private"))
        GTEST_SKIP() << "needs the private keyring session of run-in-keyring.sh";

    EXPECT_EQ(Keychain::read("never-written"), std::nullopt);
    EXPECT_NO_THROW(Keychain::write("never-written", std::nullopt));

    Keychain::write("session-token", "first");
    Keychain::write("session-token", "second \xc3\xa9");
    EXPECT_EQ(Keychain::read("session-token"), "second \xc3\xa9");
    EXPECT_EQ(itemCount("session-token"), 1);
    EXPECT_EQ(Keychain::read("model-key"), std::nullopt); // accounts are separate

    Keychain::write("model-key", "");
    EXPECT_EQ(Keychain::read("model-key"), "");

    Keychain::write("session-token", std::nullopt);
    EXPECT_EQ(Keychain::read("session-token"), std::nullopt);
    EXPECT_EQ(itemCount("session-token"), 0);
    EXPECT_EQ(Keychain::read("model-key"), "");
}

TEST(Keychain, DataThatIsNotUTF8ReadsAbsent) {
    if (!inSession("private"))
        GTEST_SKIP() << "needs the private keyring session of run-in-keyring.sh";

    SecretValue* bytes = secret_value_new("\xff\xfe token", -1, "application/octet-stream");
    GError* error = nullptr;
    ASSERT_TRUE(secret_password_store_binary_sync(&testSchema, SECRET_COLLECTION_DEFAULT, "binary", bytes,
                                                  nullptr, &error, "service", "app.vesk", "account", "binary",
                                                  nullptr));
    secret_value_unref(bytes);
    EXPECT_EQ(Keychain::read("binary"), std::nullopt);
}

TEST(KeychainWithoutService, ReadsAbsentAndWritesFailClearly) {
    if (!inSession("none"))
        GTEST_SKIP() << "needs the isolated environment of run-in-keyring.sh";

    EXPECT_EQ(Keychain::read("session-token"), std::nullopt);
    try {
        Keychain::write("session-token", "secret-value-123");
        FAIL() << "a write without a Secret Service must fail";
    } catch (const Keychain::Failure& failure) {
        std::string text = failure.what();
        EXPECT_FALSE(text.empty());
        EXPECT_EQ(text.find("secret-value-123"), std::string::npos);
    }
    EXPECT_STREQ(Keychain::Failure(-25300, "").what(), "Keychain error -25300");
}

// Outside the wrapper, run the wrapper: the tests must never reach the user's real keyring.
int main(int argc, char** argv) {
    if (!std::getenv("VESK_KEYCHAIN_SESSION")) {
        std::string script = VESK_SOURCE_DIR "/tests/kit/keychain/run-in-keyring.sh";
        std::vector<char*> args = {const_cast<char*>("sh"), script.data(),
                                   const_cast<char*>("/proc/self/exe")};
        std::string self(4096, '\0');
        ssize_t n = ::readlink("/proc/self/exe", self.data(), self.size() - 1);
        if (n > 0) {
            self.resize(static_cast<std::size_t>(n));
            args[2] = self.data();
        }
        for (int i = 1; i < argc; ++i)
            args.push_back(argv[i]);
        args.push_back(nullptr);
        ::execv("/bin/sh", args.data());
        std::perror("run-in-keyring.sh");
        return 1;
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
