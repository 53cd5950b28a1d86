#include "models/PlanStatus.h"

#include "models/ClaudeCode.h"
#include "models/ModelConnection.h"
#include "platform/Cancelled.h"
#include "platform/Log.h"
#include "platform/Process.h"

#include <atomic>
#include <thread>

#include <fmt/format.h>

namespace vesk {

namespace {

std::string trimmed(std::string_view s) {
    constexpr std::string_view blanks = " \t\r\n\v\f";
    auto begin = s.find_first_not_of(blanks);
    if (begin == std::string_view::npos)
        return {};
    return std::string(s.substr(begin, s.find_last_not_of(blanks) - begin + 1));
}

std::string firstWord(const std::string& output) {
    std::size_t begin = output.find_first_not_of(' ');
    if (begin == std::string::npos)
        return output;
    return output.substr(begin, output.find(' ', begin) - begin);
}

} // namespace

ToolRun runTool(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                std::chrono::milliseconds limit, std::stop_token stop) {
    throwIfCancelled(stop);
    Process::Options options;
    options.executable = executable.string();
    options.arguments = arguments;
    options.workingDirectory = std::filesystem::temp_directory_path().string();
    options.captureErrors = false;
    Process process(std::move(options));

    std::atomic<bool> timedOut = false;
    std::stop_callback onCancel(stop, [&] { process.kill(); });
    // Ends the group at the limit, and right after the exit what is left of it, which would otherwise
    // keep the output open.
    std::jthread watch([&](std::stop_token watching) {
        bool exited = process.waitFor(limit, watching).has_value();
        if (watching.stop_requested())
            return;
        timedOut = !exited;
        process.kill();
    });
    // Reads until the output ends or the limit passes: a process outside the group (a detached
    // grandchild) may hold the output open after the exit.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string output;
    try {
        while (auto line = process.readLine(stop, deadline)) {
            output += *line;
            output += '\n';
        }
    } catch (const ProcessError&) {
        output.clear(); // a read error counts as no output
    }
    int status = process.wait();
    watch = {};
    if (stop.stop_requested())
        throw Cancelled();
    if (timedOut)
        throw ToolTimeout(fmt::format("{} did not finish within {} seconds", executable.filename().string(),
                                      std::chrono::duration_cast<std::chrono::seconds>(limit).count()));
    return {status, trimmed(utf8String(output))};
}

PlanStatus planStatus(const ModelConnection& connection, std::stop_token stop,
                      std::chrono::milliseconds limit) {
    auto executable = ClaudeCode::locate(connection.claudePath);
    if (!executable)
        return PlanStatus::notInstalled();

    std::string version;
    try {
        ToolRun run = runTool(*executable, {"--version"}, limit, stop);
        if (run.status != 0)
            return PlanStatus::notInstalled();
        version = firstWord(run.output);
    } catch (const Cancelled&) {
        throw;
    } catch (const std::exception&) {
        return PlanStatus::notInstalled();
    }

    ToolRun auth;
    try {
        auth = runTool(*executable, {"auth", "status", "--json"}, limit, stop);
    } catch (const Cancelled&) {
        throw;
    } catch (const ToolTimeout&) {
        return PlanStatus::notInstalled(); // a tool that hangs cannot serve the plan mode either
    } catch (const std::exception& error) {
        logInfo("claude-code",
                fmt::format("the sign-in check could not run ({}); taken as signed in", error.what()));
        return PlanStatus::ready(version);
    }
    // Only an explicit "loggedIn": false is signed out: the answer is the tool's own, and a version that
    // answers otherwise must not lock the learner out of the plan mode.
    try {
        const JSONValue answer = JSONValue::parse(auth.output);
        const JSONValue* loggedIn = answer.member("loggedIn");
        if (loggedIn && loggedIn->isBool() && !*loggedIn->boolValue())
            return PlanStatus::signedOut();
    } catch (const std::exception&) {
        // The answer may hold the account's address: it stays out of the log.
        logInfo("claude-code", "the sign-in check's answer is not JSON; taken as signed in");
    }
    return PlanStatus::ready(version);
}

} // namespace vesk
