#include "models/ClaudeCode.h"

#include "harness/ToolMarkup.h"
#include "models/AnthropicMessages.h"
#include "models/MCPServer.h"
#include "models/ModelFailure.h"
#include "platform/Cancelled.h"
#include "platform/Crypto.h"
#include "platform/Process.h"

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <pwd.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <fcntl.h>
#include <fmt/format.h>

namespace vesk {

namespace fs = std::filesystem;

namespace {

// What the tool server's threads, the watchdogs and the reading thread share during one run. The server's
// handlers hold it by shared_ptr, since a call may still be running when the run is over.
struct RunState {
    std::mutex mutex;
    std::condition_variable_any changed;
    std::exception_ptr fatal;
    bool stopped = false;
    bool outputEnded = false;
    bool endedAfterResult = false;
    std::shared_ptr<Process> process;
    std::stop_source handlersStop;

    void terminate() {
        std::shared_ptr<Process> p;
        {
            std::lock_guard lock(mutex);
            p = process;
        }
        if (p)
            p->terminate();
    }

    void setFatal(std::exception_ptr error) {
        {
            std::lock_guard lock(mutex);
            if (!fatal)
                fatal = std::move(error);
        }
        terminate();
    }
};

// Releases what a run made, whichever way it ends: the process (its whole group ended and reaped), the
// working folder, the tool server. Calls still running on the server are told to stop waiting.
struct RunResources {
    std::shared_ptr<RunState> state;
    std::unique_ptr<MCPServer> server;
    std::optional<fs::path> folder;

    ~RunResources() {
        state->handlersStop.request_stop();
        std::shared_ptr<Process> process;
        {
            std::lock_guard lock(state->mutex);
            process = std::move(state->process);
        }
        process.reset();
        if (folder) {
            std::error_code ignored;
            fs::remove_all(*folder, ignored);
        }
        if (server)
            server->stop();
    }
};

std::string trimmed(std::string_view s) {
    constexpr std::string_view blanks = " \t\r\n\v\f";
    auto begin = s.find_first_not_of(blanks);
    if (begin == std::string_view::npos)
        return {};
    auto end = s.find_last_not_of(blanks);
    return std::string(s.substr(begin, end - begin + 1));
}

std::string newUUID() {
    std::string b = secureRandomBytes(16);
    b[6] = static_cast<char>((b[6] & 0x0f) | 0x40);
    b[8] = static_cast<char>((b[8] & 0x3f) | 0x80);
    std::string out;
    for (std::size_t i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            out += '-';
        out += fmt::format("{:02X}", static_cast<unsigned char>(b[i]));
    }
    return out;
}

bool isExecutableFile(const fs::path& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

fs::path homeFolder() {
    if (const char* home = std::getenv("HOME"); home && *home)
        return home;
    if (const passwd* user = ::getpwuid(::getuid()); user && user->pw_dir)
        return user->pw_dir;
    return {};
}

// Only the user may read the file: it holds the tool server's token.
void writePrivateFile(const fs::path& file, std::string_view bytes) {
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        throw ModelError(fmt::format("could not write {}: {}", file.string(), std::strerror(errno)));
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            int error = errno;
            ::close(fd);
            throw ModelError(fmt::format("could not write {}: {}", file.string(), std::strerror(error)));
        }
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

} // namespace

std::optional<fs::path> ClaudeCode::locate(const std::optional<std::string>& configured) {
    std::optional<std::string> path;
    if (const char* value = std::getenv("PATH"))
        path = value;
    return locate(configured, path, homeFolder());
}

std::optional<fs::path> ClaudeCode::locate(const std::optional<std::string>& configured,
                                           const std::optional<std::string>& pathVariable,
                                           const fs::path& home) {
    if (configured) {
        if (isExecutableFile(*configured))
            return fs::path(*configured);
        return std::nullopt;
    }
    std::vector<fs::path> folders;
    std::string_view rest = pathVariable ? std::string_view(*pathVariable) : std::string_view();
    while (!rest.empty()) {
        auto colon = rest.find(':');
        fs::path folder(rest.substr(0, colon));
        // A relative entry would run whatever "claude" the current folder happens to hold.
        if (folder.is_absolute())
            folders.push_back(folder);
        if (colon == std::string_view::npos)
            break;
        rest.remove_prefix(colon + 1);
    }
    if (!home.empty())
        folders.push_back(home / ".local" / "bin");
    for (const auto& folder : folders)
        if (isExecutableFile(folder / "claude"))
            return folder / "claude";
    return std::nullopt;
}

std::string ClaudeCode::makeToken() {
    std::string token;
    for (const auto& pair : hexDigits(secureRandomBytes(32)))
        token += pair;
    return token;
}

std::string ClaudeCode::mcpConfiguration(std::uint16_t port, const std::string& token) {
    JSONValue config = JSONObject{
        {"mcpServers",
         JSONObject{{"vesk", JSONObject{{"type", "http"},
                                        {"url", fmt::format("http://127.0.0.1:{}/mcp", port)},
                                        {"headers", JSONObject{{"Authorization", "Bearer " + token}}}}}}}};
    try {
        return jsonString(config);
    } catch (const std::exception&) {
        return "{}";
    }
}

std::vector<std::string> ClaudeCode::arguments(const std::string& system, const std::string& mcpConfigPath,
                                               const std::vector<std::string>& toolNames,
                                               const std::string& runModel, const std::string& runEffort) {
    std::string allowed;
    for (const auto& name : toolNames) {
        if (!allowed.empty())
            allowed += ',';
        allowed += std::string(StreamEvents::toolPrefix) + name;
    }
    return {"-p",
            "--output-format",
            "stream-json",
            "--include-partial-messages",
            "--verbose",
            "--system-prompt",
            system,
            "--tools",
            "",
            "--strict-mcp-config",
            "--mcp-config",
            mcpConfigPath,
            "--permission-mode",
            "dontAsk",
            "--allowedTools",
            allowed,
            "--model",
            runModel,
            "--effort",
            runEffort,
            "--no-session-persistence",
            "--disable-slash-commands",
            "--settings",
            R"({"disableAllHooks":true})"};
}

std::exception_ptr ClaudeCode::outcome(const Ending& ending) {
    std::string errors = trimmed(utf8String(ending.errorOutput));
    std::string errorSuffix = errors.empty() ? std::string() : ": " + errors;
    if (ending.stopped)
        return nullptr;
    if (ending.fatal)
        return ending.fatal;
    if (ending.result) {
        if (ending.result->isError)
            return std::make_exception_ptr(ModelError("Claude Code: " + ending.result->text));
        // A process that hung after its result was ended by the run: its status is the run's doing.
        int status = ending.endedAfterResult ? 0 : ending.status;
        if (status != 0)
            return std::make_exception_ptr(
                ModelError(fmt::format("Claude Code exited with status {}{}", status, errorSuffix)));
        if (ending.hitTokenLimit)
            return std::make_exception_ptr(ModelFailure("the reply hit the token limit"));
        return nullptr;
    }
    return std::make_exception_ptr(ModelError(
        fmt::format("Claude Code exited with status {} before its result{}", ending.status, errorSuffix)));
}

void ClaudeCode::run(const std::string& system, const std::string& prompt, const std::string& runModel,
                     const std::string& runEffort, const std::vector<ToolSpec>& tools, Handlers handlers,
                     std::stop_token stop) const {
    auto found = locate(executable);
    if (!found)
        throw ModelError("Claude Code is not installed: no claude on PATH or in ~/.local/bin");
    throwIfCancelled(stop);

    RunResources resources{std::make_shared<RunState>(), nullptr, std::nullopt};
    auto state = resources.state;

    std::vector<JSONValue> definitions;
    std::vector<std::string> names;
    for (const auto& tool : tools) {
        definitions.push_back(tool.toolDefinition());
        names.push_back(tool.name);
    }
    std::string token = makeToken();
    resources.server = MCPServer::start(
        token, definitions,
        [state, call = handlers.call, stopCondition = handlers.stopCondition](const std::string& name,
                                                                              const JSONValue& input) {
            ToolResult result = call(name, input, state->handlersStop.get_token());
            if (stopCondition && stopCondition()) {
                {
                    std::lock_guard lock(state->mutex);
                    state->stopped = true;
                }
                state->terminate();
            }
            return result;
        },
        [state](std::exception_ptr error) { state->setFatal(std::move(error)); });

    fs::path folder = fs::temp_directory_path() / ("vesk-turn-" + newUUID());
    // A folder of that name must not exist yet: it would not be ours.
    if (::mkdir(folder.c_str(), 0700) != 0)
        throw ModelError(
            fmt::format("could not make the working folder {}: {}", folder.string(), std::strerror(errno)));
    resources.folder = folder;
    // The token stays off the command line, where every local user could read it.
    fs::path config = folder / "mcp-config.json";
    writePrivateFile(config, mcpConfiguration(resources.server->port(), token));

    Process::Options options;
    options.executable = found->string();
    options.arguments = arguments(system, config.string(), names, runModel, runEffort);
    options.workingDirectory = folder.string();
    options.input = prompt;
    auto process = std::make_shared<Process>(std::move(options));
    {
        std::lock_guard lock(state->mutex);
        state->process = process;
    }
    std::stop_callback onCancel(stop, [state] { state->terminate(); });

    // Children of the command line that keep its output open after it exited must not keep the run alive.
    std::jthread leftoverWatch([process, state, grace = exitGrace](std::stop_token watching) {
        if (!process->waitFor(std::chrono::hours(24 * 365), watching))
            return;
        std::unique_lock lock(state->mutex);
        if (!state->changed.wait_for(lock, watching, grace, [&] { return state->outputEnded; }) &&
            !watching.stop_requested()) {
            lock.unlock();
            process->kill();
        }
    });

    StreamEvents events;
    std::jthread afterResult;
    std::exception_ptr readError;
    try {
        while (auto line = process->readLine()) {
            if (line->empty())
                continue;
            JSONValue value;
            try {
                value = JSONValue::parse(*line);
            } catch (const std::exception&) {
                continue;
            }
            std::vector<StreamEvents::Output> outputs;
            try {
                outputs = events.parse(value);
            } catch (...) {
                state->setFatal(std::current_exception());
                continue;
            }
            if (events.result && !afterResult.joinable()) {
                afterResult = std::jthread([process, state, grace = exitGrace](std::stop_token watching) {
                    if (process->waitFor(grace, watching) || watching.stop_requested())
                        return;
                    {
                        std::lock_guard lock(state->mutex);
                        state->endedAfterResult = true;
                    }
                    process->terminate();
                    if (!process->waitFor(grace, watching) && !watching.stop_requested())
                        process->kill();
                });
            }
            for (const auto& output : outputs) {
                const auto& handler =
                    output.kind == StreamEvents::Output::Kind::text ? handlers.text : handlers.started;
                if (handler)
                    handler(output.value);
            }
        }
    } catch (const ProcessError&) {
        readError = std::current_exception();
    }
    {
        std::lock_guard lock(state->mutex);
        state->outputEnded = true;
    }
    state->changed.notify_all();

    // The output ended; a process that still does not exit is ended.
    bool exitedByItself = process->waitFor(exitGrace, stop).has_value();
    if (!exitedByItself) {
        process->terminate();
        if (!process->waitFor(exitGrace))
            process->kill();
    }
    Ending ending;
    ending.status = process->wait();
    process->kill(); // what is left of the group would hold the error stream open
    ending.errorOutput = process->errorOutput();
    afterResult = {};
    leftoverWatch = {};
    {
        std::lock_guard lock(state->mutex);
        ending.stopped = state->stopped;
        ending.fatal = state->fatal;
        ending.endedAfterResult = state->endedAfterResult || (!exitedByItself && events.result);
    }
    ending.result = events.result;
    ending.hitTokenLimit = events.hitTokenLimit;

    if (stop.stop_requested())
        throw Cancelled();
    if (readError)
        std::rethrow_exception(readError);
    if (auto error = outcome(ending))
        std::rethrow_exception(error);
}

void ClaudeCode::reply(const ModelTurn& turn, std::stop_token stop) const {
    std::vector<ToolSpec> sorted = turn.tools;
    ToolMarkup::sortTools(sorted);
    std::mutex filterMutex;
    ToolMarkup filter(sorted);

    Handlers handlers;
    handlers.text = [&](const std::string& piece) {
        std::string shown;
        {
            std::lock_guard lock(filterMutex);
            shown = filter.feed(piece);
        }
        if (!shown.empty())
            turn.text(shown);
    };
    handlers.started = [&](const std::string& name) { turn.started(name); };
    handlers.call = [call = turn.call](const std::string& name, const JSONValue& input,
                                       std::stop_token waiting) { return call(name, input).result(waiting); };
    run(turn.system, turn.promptText(), model, effort, turn.tools, std::move(handlers), stop);

    std::string pending;
    ToolMarkup::Extracted extracted;
    {
        std::lock_guard lock(filterMutex);
        if (filter.started())
            extracted = ToolMarkup::extract(filter.held(), filter.tools());
        else
            pending = filter.pending();
    }
    if (!pending.empty())
        turn.text(pending);
    if (!extracted.text.empty())
        turn.text(extracted.text);
    // The command line's model has finished: the results of calls written as text go nowhere.
    for (const auto& call : extracted.calls)
        turn.call(call.name, call.input).result(stop);
}

JSONValue ClaudeCode::forcedCall(const ForcedCall& call, std::stop_token stop) const {
    struct Capture {
        std::mutex mutex;
        std::optional<JSONValue> input;
    };
    auto capture = std::make_shared<Capture>();
    Handlers handlers;
    handlers.call = [capture, toolName = call.tool.name](const std::string& name, const JSONValue& input,
                                                         std::stop_token) {
        if (name != toolName)
            return ToolResult{"no tool named " + name, true};
        std::lock_guard lock(capture->mutex);
        capture->input = input;
        return ToolResult{"shown", false};
    };
    handlers.stopCondition = [capture] {
        std::lock_guard lock(capture->mutex);
        return capture->input.has_value();
    };
    run(call.system, call.message, fastModel, "low", {call.tool}, std::move(handlers), stop);
    std::lock_guard lock(capture->mutex);
    if (!capture->input)
        throw ModelError("the fast model did not call " + call.tool.name);
    return *capture->input;
}

} // namespace vesk
