#include "models/PlanStatus.h"
#include "models/ModelConnection.h"
#include "support/fake-claude/FakeClaude.h"

#include <gtest/gtest.h>

#include <csignal>

using namespace vesk;
using namespace std::chrono_literals;

namespace vesk {
void PrintTo(const PlanStatus& s, std::ostream* out) {
    const char* names[] = {"ready", "notInstalled", "signedOut"};
    *out << names[static_cast<int>(s.kind)] << "(" << s.version << ")";
}
} // namespace vesk

TEST(PlanStatus, ChecksVersionAndSignIn) {
    test::FakeClaude fake;
    struct Case {
        std::string script;
        PlanStatus expected;
        std::chrono::milliseconds limit = planCheckLimit; // short only where the tool really hangs
    };
    const std::string version = R"j("version":[{"raw":"2.1.3 (Claude Code)"}])j";
    std::vector<Case> cases = {
        {"{" + version + R"(,"auth":[{"line":{"loggedIn":true,"authMethod":"claude.ai"}}]})",
         PlanStatus::ready("2.1.3")},
        {"{" + version + R"(,"auth":[{"line":{"loggedIn":false}}, {"exit":1}]})", PlanStatus::signedOut()},
        {"{" + version + R"(,"auth":[{"line":{}}]})", PlanStatus::ready("2.1.3")},
        {"{" + version + R"(,"auth":[{"raw":"Not logged in"}]})", PlanStatus::ready("2.1.3")},
        {"{" + version + R"(,"auth":[{"line":{"loggedIn":"no"}}]})", PlanStatus::ready("2.1.3")},
        {R"({"version":[{"raw":"  2.2.0  "}],"auth":[]})", PlanStatus::ready("2.2.0")},
        {R"({"version":[{"raw":"2.1.3"},{"exit":1}],"auth":[{"line":{"loggedIn":true}}]})",
         PlanStatus::notInstalled()},
        // A tool that hangs cannot serve the plan mode.
        {R"({"version":[{"hang":true}]})", PlanStatus::notInstalled(), 300ms},
        {"{" + version + R"(,"auth":[{"hang":true}]})", PlanStatus::notInstalled(), 300ms},
    };
    auto connection = ModelConnection::claudePlan();
    connection.claudePath = fake.executable().string();
    for (const auto& c : cases) {
        fake.script(c.script);
        EXPECT_EQ(planStatus(connection, {}, c.limit), c.expected) << c.script;
    }

    // A grandchild outside the group that keeps the output open ends the read at the limit, not when it
    // exits.
    fake.script(R"({"version":[{"raw":"2.1.3"},{"detach":120}],"auth":[{"line":{"loggedIn":true}}]})");
    auto begun = std::chrono::steady_clock::now();
    // The limit leaves a loaded machine time to start the tool.
    EXPECT_EQ(planStatus(connection, {}, 5s), PlanStatus::ready("2.1.3"));
    EXPECT_LT(std::chrono::steady_clock::now() - begun, 60s);
    if (std::string pid = fake.recorded("detached.pid"); !pid.empty())
        ::kill(std::stoi(pid), SIGKILL);

    // A configured path that is not executable is not replaced by a search.
    auto plain = fake.root() / "plain";
    std::ofstream(plain) << "#!/bin/sh\n";
    connection.claudePath = plain.string();
    test::ScopedEnv path("PATH", fake.executable().parent_path().string());
    EXPECT_EQ(planStatus(connection), PlanStatus::notInstalled());
}
