#include "platform/Process.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

using namespace vesk;
using namespace std::chrono_literals;

namespace {

Process::Options shell(std::string script, std::optional<std::string> input = std::nullopt) {
    Process::Options o;
    o.executable = "/bin/sh";
    o.arguments = {"-c", std::move(script)};
    o.input = std::move(input);
    return o;
}

// Alive and not a zombie waiting for a parent that never reaps it.
bool running(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string all;
    if (!std::getline(stat, all))
        return false;
    auto close = all.rfind(')');
    return close != std::string::npos && close + 2 < all.size() && all[close + 2] != 'Z';
}

} // namespace

TEST(Process, StreamsOutputWhileInputIsWrittenAndErrorsDrained) {
    // Far more than a pipe holds in each direction: any of the three streams left unserved would block.
    std::string input;
    for (int i = 0; i < 20000; ++i)
        input += "line " + std::to_string(i) + "\n";
    Process p(shell("head -c 300000 /dev/zero | tr '\\0' e >&2; cat; printf tail; exit 3", input));
    int count = 0;
    std::optional<std::string> line;
    std::string last;
    while ((line = p.readLine())) {
        if (count < 20000) {
            EXPECT_EQ(*line, "line " + std::to_string(count));
        }
        last = *line;
        ++count;
    }
    EXPECT_EQ(count, 20001);
    EXPECT_EQ(last, "tail"); // the last line needs no line feed
    EXPECT_EQ(p.wait(), 3);
    EXPECT_EQ(p.errorOutput(), std::string(300000, 'e'));
}

TEST(Process, KeepsEnvironmentAndUsesWorkingFolder) {
    auto folder = std::filesystem::temp_directory_path();
    ::setenv("VESK_PROCESS_PROBE", "probe value", 1);
    auto o = shell("pwd; printf '%s' \"$VESK_PROCESS_PROBE\"");
    o.workingDirectory = folder.string();
    Process p(o);
    EXPECT_EQ(p.readLine(), std::filesystem::canonical(folder).string());
    EXPECT_EQ(p.readLine(), "probe value");
    EXPECT_EQ(p.readLine(), std::nullopt);
    EXPECT_EQ(p.wait(), 0);
}

TEST(Process, LaunchFailuresAreErrors) {
    Process::Options missing;
    missing.executable = "/nonexistent/claude";
    EXPECT_THROW(Process{missing}, ProcessError);

    auto badFolder = shell("true");
    badFolder.workingDirectory = "/nonexistent/folder";
    EXPECT_THROW(Process{badFolder}, ProcessError);
}

TEST(Process, TerminateEndsTheWholeGroup) {
    Process p(shell("sleep 1000 & echo $!; wait"));
    auto grandchild = p.readLine();
    ASSERT_TRUE(grandchild);
    pid_t child = std::stoi(*grandchild);
    EXPECT_TRUE(running(child));
    EXPECT_FALSE(p.waitFor(10ms).has_value());
    p.terminate();
    EXPECT_EQ(p.wait(), SIGTERM);
    EXPECT_EQ(p.readLine(), std::nullopt);
    for (int i = 0; i < 500 && running(child); ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(running(child));
}

TEST(Process, DestructionKillsAndReapsARunningChild) {
    pid_t pid;
    {
        Process p(shell("exec sleep 1000"));
        pid = p.pid();
    }
    EXPECT_FALSE(running(pid));
    EXPECT_EQ(::kill(pid, 0), -1); // reaped, not a zombie
}

TEST(Process, ChildThatIgnoresItsInputDoesNotBreakTheParent) {
    // The writer meets a closed pipe: EPIPE, not SIGPIPE.
    Process p(shell("exit 0", std::string(1 << 20, 'x')));
    EXPECT_EQ(p.wait(), 0);
    EXPECT_EQ(p.readLine(), std::nullopt);
}

TEST(Process, PipesDoNotLeakIntoLaterChildren) {
    // If the second child inherited the first one's input pipe, cat would never see the end of its input.
    Process first(Process::Options{.executable = "/bin/cat", .input = "only line\n"});
    Process second(shell("exec sleep 1000"));
    ASSERT_TRUE(first.waitFor(60s).has_value());
    EXPECT_EQ(first.readLine(), "only line");
    EXPECT_EQ(first.readLine(), std::nullopt);
    EXPECT_FALSE(second.hasExited());
}

TEST(Process, ReadsGiveUpOnAStopOrADeadlineWhileAProcessOutsideTheGroupHoldsThePipes) {
    // The grandchild starts a session of its own, out of reach of the group, and keeps both pipes open.
    Process p(shell("setsid sleep 20 & echo $!; printf partial; printf err >&2"));
    auto line = p.readLine();
    ASSERT_TRUE(line);
    pid_t outsider = std::stoi(*line);
    struct KillOutsider {
        pid_t pid;
        ~KillOutsider() { ::kill(pid, SIGKILL); }
    } killOutsider{outsider};
    EXPECT_EQ(p.wait(), 0);

    EXPECT_EQ(p.readLine({}, std::chrono::steady_clock::now() + 100ms), std::nullopt);
    EXPECT_FALSE(p.outputEnded());
    std::stop_source stop;
    std::jthread canceller([&] {
        std::this_thread::sleep_for(100ms);
        stop.request_stop();
    });
    EXPECT_EQ(p.readLine(stop.get_token()), std::nullopt);
    EXPECT_FALSE(p.outputEnded());
    EXPECT_EQ(p.readLine(stop.get_token()), std::nullopt); // already requested
    EXPECT_EQ(p.errorOutput(std::chrono::steady_clock::now() + 100ms), "err");
    EXPECT_TRUE(running(outsider)); // nothing above waited for its end

    // The partial line was kept, and comes once the output really ends.
    ::kill(outsider, SIGKILL);
    EXPECT_EQ(p.readLine(), "partial");
    EXPECT_EQ(p.readLine(), std::nullopt);
    EXPECT_TRUE(p.outputEnded());
}
