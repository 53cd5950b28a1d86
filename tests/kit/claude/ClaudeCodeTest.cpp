#include "support/fake-claude/FakeClaude.h"

#include "models/ClaudeCode.h"
#include "models/ModelFailure.h"
#include "platform/Cancelled.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>
#include <future>
#include <mutex>

using namespace vesk;
using namespace std::chrono_literals;
using vesk::test::FakeClaude;

namespace {

const std::string init =
    R"({"line":{"type":"system","subtype":"init","mcp_servers":[{"name":"vesk","status":"connected"}]}})";
const std::string messageStart =
    R"({"line":{"type":"stream_event","event":{"type":"message_start","message":{}}}})";
const std::string resultOK =
    R"({"line":{"type":"result","subtype":"success","is_error":false,"result":"ok"}})";

std::string delta(const std::string& text) {
    return fmt::format(
        R"({{"line":{{"type":"stream_event","event":{{"type":"content_block_delta","index":0,"delta":{{"type":"text_delta","text":{}}}}}}}}})",
        jsonString(JSONValue(text)));
}
std::string toolStart(const std::string& name) {
    return fmt::format(
        R"({{"line":{{"type":"stream_event","event":{{"type":"content_block_start","index":1,"content_block":{{"type":"tool_use","id":"t1","name":"{}","input":{{}}}}}}}}}})",
        name);
}
std::string mcpCall(const std::string& name, const std::string& arguments) {
    return fmt::format(R"({{"mcp":"tools/call","params":{{"name":"{}","arguments":{}}}}})", name, arguments);
}
std::string script(std::initializer_list<std::string> steps) {
    std::string out = R"({"run":[)";
    bool first = true;
    for (const auto& s : steps) {
        out += (first ? "" : ",") + s;
        first = false;
    }
    return out + "]}";
}

ToolSpec tool(std::string name, ToolSpec::Kind kind) {
    ToolSpec t;
    t.name = std::move(name);
    t.kind = kind;
    t.description = "a tool";
    t.inputSchema = JSONValue::parse(R"({"type":"object","properties":{"q":{"type":"number"}}})");
    return t;
}

// What a turn's callbacks saw.
struct TurnLog {
    std::mutex mutex;
    std::vector<std::string> texts;
    std::vector<std::string> started;
    std::vector<std::pair<std::string, JSONValue>> calls;
};

ModelTurn makeTurn(const std::shared_ptr<TurnLog>& log,
                   std::function<ToolTask(const std::string&, const JSONValue&)> call = nullptr) {
    ModelTurn turn;
    turn.system = "You are a tutor.";
    turn.subject = "<material>Der Hund</material>";
    turn.history = {{"what is Hund?", "a dog"}};
    turn.ask = "<ask>and Katze?</ask>";
    turn.tools = {tool("show_quiz", ToolSpec::Kind::widget), tool("lookup", ToolSpec::Kind::data)};
    turn.text = [log](const std::string& t) {
        std::lock_guard lock(log->mutex);
        log->texts.push_back(t);
    };
    turn.started = [log](const std::string& n) {
        std::lock_guard lock(log->mutex);
        log->started.push_back(n);
    };
    turn.call = [log, call](const std::string& name, const JSONValue& input) {
        {
            std::lock_guard lock(log->mutex);
            log->calls.emplace_back(name, input);
        }
        return call ? call(name, input) : ToolTask::finished({"shown " + name, false});
    };
    return turn;
}

// "ok", or the kind and text of the error.
std::string outcomeOf(const std::function<void()>& work) {
    try {
        work();
        return "ok";
    } catch (const ModelFailure& e) {
        return std::string("ModelFailure: ") + e.what();
    } catch (const ModelError& e) {
        return "ModelError: " + e.message;
    } catch (const Cancelled&) {
        return "Cancelled";
    } catch (const std::exception& e) {
        return std::string("other: ") + e.what();
    }
}

bool running(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string all;
    if (!std::getline(stat, all))
        return false;
    auto close = all.rfind(')');
    return close != std::string::npos && close + 2 < all.size() && all[close + 2] != 'Z';
}

bool portAcceptsConnections(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

int configPort(const JSONValue& config) {
    std::string url = *config.member("mcpServers")->member("vesk")->member("url")->stringValue();
    return std::stoi(url.substr(std::string("http://127.0.0.1:").size()));
}

} // namespace

class ClaudeCodeTest : public testing::Test {
protected:
    // A grace that only a process that really hangs runs out of, however loaded the machine.
    ClaudeCode provider(std::chrono::milliseconds exitGrace = 30s) const {
        return ClaudeCode(fake.executable().string(), "opus", "haiku", "high", exitGrace);
    }

    FakeClaude fake;
    std::shared_ptr<TurnLog> log = std::make_shared<TurnLog>();
};

TEST_F(ClaudeCodeTest, RunsTheCommandLineWithItsArgumentsAndAPrivateConfiguration) {
    fake.script(script({init, messageStart, delta("Hallo"), resultOK}));
    auto turn = makeTurn(log);
    provider().reply(turn, {});

    EXPECT_EQ(log->texts, std::vector<std::string>{"Hallo"});
    EXPECT_EQ(fake.recorded("stdin.txt"), turn.promptText());
    std::filesystem::path cwd = fake.recorded("cwd.txt");
    EXPECT_EQ(cwd.parent_path(), std::filesystem::canonical(fake.tmpDir()));
    std::string folder = cwd.filename().string();
    ASSERT_EQ(folder.size(), 10u + 36u);
    EXPECT_TRUE(folder.starts_with("vesk-turn-"));
    EXPECT_EQ(folder.find_first_not_of("0123456789ABCDEF-", 10), std::string::npos) << folder;
    EXPECT_EQ(fake.recorded("cwd-mode.txt"), "0o700");
    EXPECT_EQ(fake.recorded("config-mode.txt"), "0o600");

    std::string configPath = (cwd / "mcp-config.json").string();
    JSONValue::Array expected;
    for (std::string a : {"-p",
                          "--output-format",
                          "stream-json",
                          "--include-partial-messages",
                          "--verbose",
                          "--system-prompt",
                          "You are a tutor.",
                          "--tools",
                          "",
                          "--strict-mcp-config",
                          "--mcp-config",
                          configPath.c_str(),
                          "--permission-mode",
                          "dontAsk",
                          "--allowedTools",
                          "mcp__vesk__show_quiz,mcp__vesk__lookup",
                          "--model",
                          "opus",
                          "--effort",
                          "high",
                          "--no-session-persistence",
                          "--disable-slash-commands",
                          "--settings",
                          R"({"disableAllHooks":true})"})
        expected.emplace_back(a);
    EXPECT_EQ(fake.recordedJSON("args.json"), JSONValue(expected));

    std::string config = fake.recorded("mcp-config.json");
    int port = configPort(JSONValue::parse(config));
    JSONValue parsed = JSONValue::parse(config);
    std::string auth = *parsed.member("mcpServers")
                            ->member("vesk")
                            ->member("headers")
                            ->member("Authorization")
                            ->stringValue();
    ASSERT_EQ(auth.size(), 7u + 64u);
    EXPECT_EQ(auth.find_first_not_of("0123456789abcdef", 7), std::string::npos);
    EXPECT_EQ(
        config,
        fmt::format(
            R"({{"mcpServers":{{"vesk":{{"headers":{{"Authorization":"{}"}},"type":"http","url":"http://127.0.0.1:{}/mcp"}}}}}})",
            auth, port));
    EXPECT_EQ(fake.workingFolders(), 0);
    EXPECT_FALSE(portAcceptsConnections(port));

    auto noTools = ClaudeCode::arguments("s", "/c.json", {}, "m", "e");
    ASSERT_EQ(noTools.size(), 24u);
    EXPECT_EQ(noTools[15], "");
}

TEST_F(ClaudeCodeTest, ToolCallsComeThroughTheServerAndCallsWrittenAsTextRunAfterTheExit) {
    fake.script(script({init, messageStart, delta("Let me show "), toolStart("mcp__vesk__show_quiz"),
                        toolStart("WebSearch"), mcpCall("show_quiz", R"({"q":1})"), messageStart,
                        delta(R"(Done. <invoke name="show_quiz"><parameter name="q">2</parameter></invoke>)"),
                        resultOK}));
    bool exitedBeforeTextCall = false;
    auto turn = makeTurn(log, [&](const std::string& name, const JSONValue& input) {
        if (input == JSONValue(JSONObject{{"q", 2}}))
            exitedBeforeTextCall = !running(std::stoi(fake.recorded("pid.txt")));
        return ToolTask::finished({"shown " + name, false});
    });
    provider().reply(turn, {});

    EXPECT_EQ(log->texts, (std::vector<std::string>{"Let me show ", "\n", "Done. "}));
    EXPECT_EQ(log->started, std::vector<std::string>{"show_quiz"});
    ASSERT_EQ(log->calls.size(), 2u);
    EXPECT_EQ(log->calls[0], std::make_pair(std::string("show_quiz"), JSONValue(JSONObject{{"q", 1}})));
    EXPECT_EQ(log->calls[1], std::make_pair(std::string("show_quiz"), JSONValue(JSONObject{{"q", 2}})));
    EXPECT_TRUE(exitedBeforeTextCall);
    EXPECT_EQ(
        fake.recorded("answer-1.json"),
        R"({"id":1,"jsonrpc":"2.0","result":{"content":[{"text":"shown show_quiz","type":"text"}],"isError":false}})");
}

TEST_F(ClaudeCodeTest, OutcomesOfARun) {
    const std::string maxTokens =
        R"({"line":{"type":"stream_event","event":{"type":"message_delta","delta":{"stop_reason":"max_tokens"}}}})";
    struct Case {
        std::string name;
        std::string script;
        std::string expected;
        std::chrono::milliseconds grace = 30s;
    };
    std::vector<Case> cases = {
        {"result and exit 0", script({init, resultOK}), "ok"},
        {"lines that are not JSON are skipped",
         script({R"({"raw":"not json"})", R"({"raw":""})", init, resultOK}), "ok"},
        {"result with the error flag",
         script({init, R"({"line":{"type":"result","subtype":"success","is_error":true,"result":"boom"}})"}),
         "ModelError: Claude Code: boom"},
        {"exit 1 after a result", script({init, resultOK, R"({"stderr":"  bad thing\n"})", R"({"exit":1})"}),
         "ModelError: Claude Code exited with status 1: bad thing"},
        {"no result, exit 2", script({R"({"stderr":"oops\n"})", R"({"exit":2})"}),
         "ModelError: Claude Code exited with status 2 before its result: oops"},
        {"no output at all, exit 0", script({}),
         "ModelError: Claude Code exited with status 0 before its result"},
        {"token limit", script({init, messageStart, delta("x"), maxTokens, resultOK}),
         "ModelFailure: the reply hit the token limit"},
        {"tool server not connected",
         script(
             {R"({"line":{"type":"system","subtype":"init","mcp_servers":[{"name":"vesk","status":"failed"}]}})",
              R"({"hang":true})"}),
         "ModelError: Claude Code could not reach Vesk's tools (MCP server failed)"},
        {"a tool task that fails", script({init, mcpCall("lookup", "{}"), R"({"hang":true})"}),
         "ModelError: the dictionary is down"},
        {"hangs after its result", script({init, resultOK, R"({"hang":true})"}), "ok", 300ms},
        {"leaves a child holding its output", script({init, R"({"child":true})", resultOK}), "ok", 300ms},
    };
    for (const auto& c : cases) {
        fake.script(c.script);
        auto turn = makeTurn(log, [](const std::string& name, const JSONValue&) {
            if (name == "lookup")
                return ToolTask::failed(std::make_exception_ptr(ModelError("the dictionary is down")));
            return ToolTask::finished({"shown", false});
        });
        EXPECT_EQ(outcomeOf([&] { provider(c.grace).reply(turn, {}); }), c.expected) << c.name;
        EXPECT_FALSE(running(std::stoi(fake.recorded("pid.txt")))) << c.name;
        if (auto child = fake.recorded("child.pid"); !child.empty()) {
            EXPECT_FALSE(running(std::stoi(child))) << c.name;
        }
        EXPECT_EQ(fake.workingFolders(), 0) << c.name;
    }
}

TEST_F(ClaudeCodeTest, ForcedCallAnswersAWrongToolAndStopsAtTheRightOne) {
    ForcedCall call{"Gloss it.", "Der Hund", tool("show_gloss", ToolSpec::Kind::widget), 1200};
    fake.script(script(
        {init, mcpCall("show_quiz", R"({"q":1})"), mcpCall("show_gloss", R"({"q":7})"), R"({"hang":true})"}));
    EXPECT_EQ(provider().forcedCall(call, {}), JSONValue(JSONObject{{"q", 7}}));
    EXPECT_EQ(
        fake.recorded("answer-1.json"),
        R"({"id":1,"jsonrpc":"2.0","result":{"content":[{"text":"no tool named show_quiz","type":"text"}],"isError":true}})");
    // The right call ends the process, so its answer may never be read.
    auto args = fake.recordedJSON("args.json");
    EXPECT_EQ(*args.arrayValue()->at(6).stringValue(), "Gloss it.");
    EXPECT_EQ(*args.arrayValue()->at(15).stringValue(), "mcp__vesk__show_gloss");
    EXPECT_EQ(*args.arrayValue()->at(17).stringValue(), "haiku");
    EXPECT_EQ(*args.arrayValue()->at(19).stringValue(), "low");
    EXPECT_EQ(fake.recorded("stdin.txt"), "Der Hund");
    EXPECT_EQ(fake.workingFolders(), 0);

    fake.script(script({init, resultOK}));
    EXPECT_EQ(outcomeOf([&] { provider().forcedCall(call, {}); }),
              "ModelError: the fast model did not call show_gloss");
}

TEST_F(ClaudeCodeTest, CancellingLeavesNoFolderPortOrProcess) {
    fake.script(script({init, R"({"child":true})", messageStart, delta("Thinking"), R"({"hang":true})"}));
    std::promise<void> firstText;
    auto turn = makeTurn(log);
    turn.text = [&firstText, once = std::make_shared<std::once_flag>()](const std::string&) {
        std::call_once(*once, [&] { firstText.set_value(); });
    };
    std::stop_source stop;
    auto reply = std::async(std::launch::async,
                            [&] { return outcomeOf([&] { provider().reply(turn, stop.get_token()); }); });
    ASSERT_EQ(firstText.get_future().wait_for(60s), std::future_status::ready);
    int port = configPort(fake.recordedJSON("mcp-config.json"));
    EXPECT_TRUE(portAcceptsConnections(port));
    EXPECT_EQ(fake.workingFolders(), 1);

    stop.request_stop();
    EXPECT_EQ(reply.get(), "Cancelled");
    EXPECT_EQ(fake.workingFolders(), 0);
    EXPECT_FALSE(portAcceptsConnections(port));
    EXPECT_FALSE(running(std::stoi(fake.recorded("pid.txt"))));
    EXPECT_FALSE(running(std::stoi(fake.recorded("child.pid"))));
}

TEST_F(ClaudeCodeTest, AGrandchildOutsideTheGroupHoldingThePipesDoesNotHoldTheRun) {
    const std::string detach = R"({"detach":20})";
    struct Case {
        std::string name;
        std::string script;
        std::chrono::milliseconds grace;
        bool cancel;
        std::string expected;
    };
    std::vector<Case> cases = {
        {"result, then exit", script({init, detach, messageStart, delta("Hallo"), resultOK}), 1s, false,
         "ok"},
        {"result, then hang",
         script({init, detach, messageStart, delta("Hallo"), resultOK, R"({"hang":true})"}), 1s, false, "ok"},
        {"exit without a result",
         script({init, detach, messageStart, delta("Hallo"), R"({"stderr":"gone\n"})", R"({"exit":3})"}), 1s,
         false, "ModelError: Claude Code exited with status 3 before its result: gone"},
        {"cancelled", script({init, detach, messageStart, delta("Hallo"), resultOK}), 30s, true, "Cancelled"},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(fake.recordDir() / "detached.pid");
        fake.script(c.script);
        // Whatever happens, the grandchild does not outlive the case.
        struct KillDetached {
            const FakeClaude& fake;
            ~KillDetached() {
                if (auto pid = fake.recorded("detached.pid"); !pid.empty())
                    ::kill(std::stoi(pid), SIGKILL);
            }
        } killDetached{fake};

        std::promise<void> firstText;
        auto turn = makeTurn(log);
        turn.text = [&firstText, once = std::make_shared<std::once_flag>()](const std::string&) {
            std::call_once(*once, [&] { firstText.set_value(); });
        };
        std::stop_source stop;
        auto began = std::chrono::steady_clock::now();
        auto reply = std::async(std::launch::async, [&] {
            return outcomeOf([&] { provider(c.grace).reply(turn, stop.get_token()); });
        });
        ASSERT_EQ(firstText.get_future().wait_for(60s), std::future_status::ready) << c.name;
        ASSERT_FALSE(fake.recorded("detached.pid").empty()) << c.name;
        if (c.cancel) {
            began = std::chrono::steady_clock::now();
            stop.request_stop();
        }
        EXPECT_EQ(reply.get(), c.expected) << c.name;
        // A functional bound only: the grandchild holds the pipes for 20 s.
        EXPECT_LT(std::chrono::steady_clock::now() - began, 10s) << c.name;
        EXPECT_TRUE(running(std::stoi(fake.recorded("detached.pid")))) << c.name;
        EXPECT_FALSE(running(std::stoi(fake.recorded("pid.txt")))) << c.name;
        EXPECT_EQ(fake.workingFolders(), 0) << c.name;
    }
}

TEST_F(ClaudeCodeTest, NotInstalled) {
    namespace fs = std::filesystem;
    fs::path plain = fake.root() / "plain";
    std::ofstream(plain) << "#!/bin/sh\n";
    fs::permissions(plain, fs::perms::owner_read | fs::perms::owner_write);
    test::ScopedEnv path("PATH", fake.executable().parent_path().string());

    // A configured path that is not executable is not replaced by the one on PATH.
    ClaudeCode configured(plain.string(), "opus", "haiku", "high");
    EXPECT_EQ(outcomeOf([&] { configured.reply(makeTurn(log), {}); }),
              "ModelError: Claude Code is not installed: no claude on PATH or in ~/.local/bin");
    EXPECT_EQ(fake.workingFolders(), 0);
    EXPECT_EQ(ClaudeCode::locate(std::nullopt), fake.executable());

    fs::path home = fake.root() / "home";
    fs::path relative = fake.root() / "rel";
    fs::create_directories(home / ".local" / "bin");
    fs::create_directories(relative / "claude"); // a folder named claude is no executable
    fs::create_directory_symlink(fake.executable().parent_path(), fake.root() / "linked");
    struct Case {
        std::optional<std::string> configured;
        std::optional<std::string> path;
        std::optional<fs::path> expected;
    };
    std::vector<Case> cases = {
        {std::nullopt, std::nullopt, std::nullopt},
        {std::nullopt, "", std::nullopt},
        {std::nullopt, "::" + relative.string() + ":", std::nullopt},
        {std::nullopt, relative.string() + ":" + fake.executable().parent_path().string(), fake.executable()},
        {fake.executable().string(), "", fake.executable()},
        {plain.string(), fake.executable().parent_path().string(), std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ClaudeCode::locate(c.configured, c.path, home), c.expected) << c.path.value_or("(no PATH)");

    // Relative PATH entries are skipped even when they hold a claude; ~/.local/bin comes last.
    fs::current_path(fake.root());
    EXPECT_EQ(ClaudeCode::locate(std::nullopt, std::string("bin"), home), std::nullopt);
    fs::copy_file(fake.executable(), home / ".local" / "bin" / "claude");
    EXPECT_EQ(ClaudeCode::locate(std::nullopt, std::string("bin:/nonexistent"), home),
              home / ".local" / "bin" / "claude");
    EXPECT_EQ(ClaudeCode::locate(std::nullopt, (fake.root() / "linked").string(), home),
              fake.root() / "linked" / "claude");
}
