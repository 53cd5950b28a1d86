#include "models/Keychain.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

using namespace vesk;

namespace {

// Runs a shell command and gives its standard output. The keyring is inspected and fed through
// secret-tool, which is libsecret: items must stay readable both ways.
std::string run(const std::string& command) {
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) {
        ADD_FAILURE() << "cannot run " << command;
        return output;
    }
    char buffer[512];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        output.append(buffer, n);
    ::pclose(pipe);
    return output;
}

// libsecret's view of the account's items ("secret-tool search --all"), one "[path]" line per item.
std::string itemsOf(const std::string& account) {
    return run("secret-tool search --all service app.vesk account " + account + " 2>/dev/null");
}

int itemCount(const std::string& account) {
    std::istringstream lines(itemsOf(account));
    int n = 0;
    for (std::string line; std::getline(lines, line);)
        n += line.starts_with('[');
    return n;
}

std::string libsecretLookup(const std::string& account) {
    return run("secret-tool lookup service app.vesk account " + account);
}

// Stores an item with the keychain's schema ("app.vesk.Secret") through secret-tool; `bytes` is a printf
// format.
void storeAsLibsecret(const std::string& account, const std::string& bytes) {
    ASSERT_EQ(std::system(("printf '" + bytes + "' | secret-tool store --label='Vesk " + account +
                           "' service app.vesk account " + account + " xdg:schema app.vesk.Secret")
                              .c_str()),
              0);
}

// What the keychain logged on stderr while `work` ran.
template <class Work> std::string loggedBy(Work work) {
    testing::internal::CaptureStderr();
    work();
    return testing::internal::GetCapturedStderr();
}

bool inSession(const char* mode) {
    const char* session = std::getenv("VESK_KEYCHAIN_SESSION");
    return session && std::strcmp(session, mode) == 0;
}

} // namespace

TEST(Keychain, ReadsWritesReplacesAndDeletes) {
    if (!inSession("private"))
        GTEST_SKIP() << "needs the private keyring session of run-in-keyring.sh";

    // Nothing stored is no failure: nothing is logged.
    EXPECT_EQ(loggedBy([] { EXPECT_EQ(Keychain::read("never-written"), std::nullopt); }), "");
    EXPECT_NO_THROW(Keychain::write("never-written", std::nullopt));

    Keychain::write("session-token", "first");
    Keychain::write("session-token", "second \xc3\xa9");
    EXPECT_EQ(Keychain::read("session-token"), "second \xc3\xa9");
    EXPECT_EQ(itemCount("session-token"), 1);
    const std::string items = itemsOf("session-token");
    EXPECT_NE(items.find("label = Vesk session-token\n"), std::string::npos) << items;
    EXPECT_NE(items.find("schema = app.vesk.Secret\n"), std::string::npos) << items;
    EXPECT_EQ(Keychain::read("model-key"), std::nullopt); // accounts are separate

    Keychain::write("model-key", "");
    EXPECT_EQ(Keychain::read("model-key"), "");

    Keychain::write("session-token", std::nullopt);
    EXPECT_EQ(Keychain::read("session-token"), std::nullopt);
    EXPECT_EQ(itemCount("session-token"), 0);
    EXPECT_EQ(Keychain::read("model-key"), "");
}

// Items written by other programs or earlier versions with the same schema are found, replaced in place and
// deleted; items written now keep that layout.
TEST(Keychain, KeepsTheLayoutOfLibsecretItems) {
    if (!inSession("private"))
        GTEST_SKIP() << "needs the private keyring session of run-in-keyring.sh";

    storeAsLibsecret("legacy", "old token");
    EXPECT_EQ(Keychain::read("legacy"), "old token");

    Keychain::write("legacy", "new token");
    EXPECT_EQ(itemCount("legacy"), 1);
    EXPECT_EQ(libsecretLookup("legacy"), "new token");
    const std::string items = itemsOf("legacy");
    EXPECT_NE(items.find("label = Vesk legacy\n"), std::string::npos) << items;
    EXPECT_NE(items.find("schema = app.vesk.Secret\n"), std::string::npos) << items;

    Keychain::write("legacy", std::nullopt);
    EXPECT_EQ(itemCount("legacy"), 0);
    EXPECT_EQ(Keychain::read("legacy"), std::nullopt);
}

TEST(Keychain, DataThatIsNotUTF8ReadsAbsent) {
    if (!inSession("private"))
        GTEST_SKIP() << "needs the private keyring session of run-in-keyring.sh";

    storeAsLibsecret("binary", "\\377\\376 token");
    ASSERT_EQ(itemCount("binary"), 1);
    const std::string log = loggedBy([] { EXPECT_EQ(Keychain::read("binary"), std::nullopt); });
    EXPECT_EQ(log, "vesk[keychain] warning: the item of \"binary\" in the keyring is not text\n");
}

// The service client reads its token on its own thread while the GUI thread reads and writes.
TEST(Keychain, CallsFromSeveralThreadsAtOnce) {
    if (!inSession("private"))
        GTEST_SKIP() << "needs the private keyring session of run-in-keyring.sh";

    Keychain::write("threads", "shared");
    std::atomic<int> wrong = 0;
    std::mutex failuresLock;
    std::vector<std::string> failures;
    std::vector<std::thread> threads;
    for (int t = 0; t < 10; ++t)
        threads.emplace_back([&, t] {
            const std::string own = "thread-" + std::to_string(t);
            for (int i = 0; i < 20; ++i) {
                try {
                    Keychain::write(own, std::to_string(i));
                } catch (const Keychain::Failure& failure) {
                    std::lock_guard lock(failuresLock);
                    failures.push_back(failure.what());
                }
                wrong += Keychain::read("threads") != "shared";
                wrong += Keychain::read(own) != std::to_string(i);
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_TRUE(failures.empty()) << failures.size() << " writes failed, the first: " << failures.front();
    for (int t = 0; t < 10; ++t)
        EXPECT_EQ(itemCount("thread-" + std::to_string(t)), 1) << t;
}

// The Secret Service session is encrypted: a secret never appears on the bus as it is, neither when it is
// stored nor when it is read back.
TEST(Keychain, SecretsCrossTheBusEncrypted) {
    if (!inSession("private"))
        GTEST_SKIP() << "needs the private keyring session of run-in-keyring.sh";

    char log[] = "/tmp/vesk-bus-XXXXXX";
    const int fd = ::mkstemp(log);
    ASSERT_GE(fd, 0);
    ::close(fd);
    const std::string pid = run(std::string("dbus-monitor --session >") + log + " 2>&1 & echo $!");
    ASSERT_FALSE(pid.empty());
    const auto readLog = [&] {
        std::ifstream in(log, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    // A marker signal seen by the monitor: everything sent before it has been seen too.
    const auto seen = [&](const std::string& marker) {
        for (int i = 0; i < 100; ++i) {
            run("dbus-send --session --type=signal /app/vesk/Probe app.vesk.Probe." + marker);
            if (readLog().find("member=" + marker) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    };
    ASSERT_TRUE(seen("Started"));

    const std::string secret = "probe-secret-6b1d93e0";
    Keychain::write("bus-probe", secret);
    const auto read = Keychain::read("bus-probe");
    Keychain::write("bus-probe", std::nullopt);
    const bool finished = seen("Finished");
    ::kill(std::stoi(pid), SIGTERM);
    const std::string traffic = readLog();
    std::remove(log);

    ASSERT_TRUE(finished);
    EXPECT_EQ(read, secret);
    ASSERT_NE(traffic.find("member=GetSecret"), std::string::npos) << "the monitor saw the keyring's calls";
    EXPECT_EQ(traffic.find(secret), std::string::npos);
}

// Account names are C strings sent as D-Bus strings: a NUL would cut the name short (another account), and
// bytes that are not UTF-8 cannot be sent.
TEST(Keychain, RefusesAccountNamesThatAreNotText) {
    if (!inSession("private"))
        GTEST_SKIP() << "needs the private keyring session of run-in-keyring.sh";

    Keychain::write("key", "kept");
    for (const std::string& account : {std::string("key\xff"), std::string("key\0x", 5)}) {
        EXPECT_EQ(Keychain::read(account), std::nullopt);
        for (std::optional<std::string_view> value :
             {std::optional<std::string_view>("value"), std::optional<std::string_view>()}) {
            try {
                Keychain::write(account, value);
                ADD_FAILURE() << "an account name that is not text must be refused";
            } catch (const Keychain::Failure& failure) {
                EXPECT_EQ(std::string(failure.what()), std::string("the keyring could not ") +
                                                           (value ? "save" : "delete") +
                                                           " the secret: the account name is not valid text");
            }
        }
    }
    EXPECT_EQ(Keychain::read("key"), "kept");
}

// The keyring asks the learner to unlock it or to set a password for a new collection; with no one to
// answer (no display here) its prompts are dismissed. In declaration order: the first needs the collection.
TEST(KeychainPrompts, ReadsAbsentAndWritesFailWhenTheUnlockIsDismissed) {
    if (!inSession("prompts"))
        GTEST_SKIP() << "needs the prompting keyring session of run-in-keyring.sh";

    storeAsLibsecret("session-token", "kept-secret-5150");
    ASSERT_EQ(std::system("dbus-send --session --print-reply --dest=org.freedesktop.secrets "
                          "/org/freedesktop/secrets org.freedesktop.Secret.Service.Lock "
                          "array:objpath:/org/freedesktop/secrets/aliases/default >/dev/null"),
              0);

    // Read as nothing stored, as callers expect, but the log says why.
    const std::string log = loggedBy([] { EXPECT_EQ(Keychain::read("session-token"), std::nullopt); });
    EXPECT_EQ(log, "vesk[keychain] warning: the keyring could not read \"session-token\": the keyring stayed "
                   "locked\n");
    for (std::optional<std::string_view> value :
         {std::optional<std::string_view>("secret-value-123"), std::optional<std::string_view>()}) {
        try {
            Keychain::write("session-token", value);
            ADD_FAILURE() << (value ? "a save" : "a delete") << " in a locked keyring must fail";
        } catch (const Keychain::Failure& failure) {
            const std::string text = failure.what();
            EXPECT_TRUE(text.starts_with(value ? "the keyring could not save the secret: "
                                               : "the keyring could not delete the secret: "))
                << text;
            EXPECT_EQ(text.find("secret-value-123"), std::string::npos);
        }
    }
    EXPECT_EQ(itemCount("session-token"), 1);
}

// Without a default collection a save fails and says how to make one; nothing is created. The learner
// deleted it here; a keyring that never had one is the fresh session below.
void expectNoKeyringToSaveIn() {
    EXPECT_EQ(Keychain::read("session-token"), std::nullopt);
    try {
        Keychain::write("session-token", "secret-value-123");
        ADD_FAILURE() << "a write without a collection must fail";
    } catch (const Keychain::Failure& failure) {
        EXPECT_EQ(failure.what(), Keychain::noKeyring);
        EXPECT_EQ(failure.errorDescription(), Keychain::noKeyring);
    }
    EXPECT_NO_THROW(Keychain::write("session-token", std::nullopt));
    EXPECT_EQ(itemCount("session-token"), 0);
}

TEST(KeychainPrompts, AWriteWithoutADefaultCollectionFailsClearly) {
    if (!inSession("prompts"))
        GTEST_SKIP() << "needs the prompting keyring session of run-in-keyring.sh";

    ASSERT_EQ(
        std::system("dbus-send --session --print-reply --dest=org.freedesktop.secrets "
                    "/org/freedesktop/secrets/collection/login org.freedesktop.Secret.Collection.Delete "
                    ">/dev/null"),
        0);
    expectNoKeyringToSaveIn();
}

// A keyring daemon started without a login keyring (no --unlock), as on a desktop that never made one.
TEST(KeychainFresh, AWriteWithoutAnyKeyringSaysHowToMakeOne) {
    if (!inSession("fresh"))
        GTEST_SKIP() << "needs the fresh keyring session of run-in-keyring.sh";

    expectNoKeyringToSaveIn();
}

// Both without a session bus and with a bus that has no Secret Service.
TEST(KeychainWithoutService, ReadsAbsentAndWritesFailClearly) {
    if (!inSession("none") && !inSession("bus"))
        GTEST_SKIP() << "needs the isolated environments of run-in-keyring.sh";

    // Read as nothing stored, but the log says why (and never with a secret: there is none to read here).
    const std::string log = loggedBy([] { EXPECT_EQ(Keychain::read("session-token"), std::nullopt); });
    const std::string_view logPrefix =
        "vesk[keychain] warning: the keyring could not read \"session-token\": ";
    EXPECT_TRUE(log.starts_with(logPrefix) && log.size() > logPrefix.size() + 1 && log.ends_with('\n') &&
                log.find('\n') == log.size() - 1)
        << log;
    try {
        Keychain::write("session-token", "secret-value-123");
        FAIL() << "a write without a Secret Service must fail";
    } catch (const Keychain::Failure& failure) {
        const std::string text = failure.what();
        const std::string_view prefix = "the keyring could not save the secret: ";
        EXPECT_TRUE(text.starts_with(prefix) && text.size() > prefix.size()) << text;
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
