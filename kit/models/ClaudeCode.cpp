#include "models/ClaudeCode.h"

#include "harness/ToolMarkup.h"
#include "models/AnthropicMessages.h"
#include "models/MCPServer.h"
#include "models/ModelFailure.h"
#include "platform/Cancelled.h"
#include "platform/Crypto.h"
#include "platform/Log.h"
#include "platform/Process.h"
#include "service/Coding.h"

#include <algorithm>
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

constexpr std::string_view logCategory = "claude-code";

using Clock = std::chrono::steady_clock;

// A killed group lets go of the pipes at once; whatever holds them longer is outside the group.
constexpr std::chrono::milliseconds pipesAfterKill(250);

// What the tool server's threads and the reading thread share during one run. The server's handlers hold
// it by shared_ptr, since a call may still be running when the run is over.
struct RunState {
    std::mutex mutex;
    std::exception_ptr fatal;
    bool stopped = false;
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

std::vector<std::string> toolNames(const std::vector<ToolSpec>& tools) {
    std::vector<std::string> names;
    for (const auto& tool : tools)
        names.push_back(tool.name);
    return names;
}

std::unique_ptr<MCPServer> startToolServer(const std::string& token, const std::vector<ToolSpec>& tools,
                                           const ClaudeCode::Handlers& handlers,
                                           const std::shared_ptr<RunState>& state) {
    std::vector<JSONValue> definitions;
    for (const auto& tool : tools)
        definitions.push_back(tool.toolDefinition());
    return MCPServer::start(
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
}

fs::path makeWorkingFolder() {
    fs::path folder = fs::temp_directory_path() / ("vesk-turn-" + newUUID());
    // A folder of that name must not exist yet: it would not be ours.
    if (::mkdir(folder.c_str(), 0700) != 0)
        throw ModelError(
            fmt::format("could not make the working folder {}: {}", folder.string(), std::strerror(errno)));
    return folder;
}

// Children of the command line may keep its output open after it exited: a grace after the exit, the
// reading stops.
std::jthread watchLeftovers(std::shared_ptr<Process> process, std::stop_source stopReading,
                            std::chrono::milliseconds grace) {
    return std::jthread([process = std::move(process), stopReading, grace](std::stop_token watching) mutable {
        if (!process->waitFor(std::chrono::hours(24 * 365), watching))
            return;
        std::mutex mutex;
        std::condition_variable_any wake;
        std::unique_lock lock(mutex);
        wake.wait_for(lock, watching, grace, [] { return false; });
        if (!watching.stop_requested())
            stopReading.request_stop();
    });
}

// How the reading of the output ended.
struct Reading {
    bool outputEnded = false; // else the run stopped reading: cancelled, leftovers, or the grace was over
    Process::Deadline graceEnd = Process::Deadline::max(); // set by the result line
    std::exception_ptr error;                              // reading the output failed
};

void handleLine(const std::string& line, StreamEvents& events, RunState& state,
                const ClaudeCode::Handlers& handlers) {
    if (line.empty())
        return;
    JSONValue value;
    try {
        value = JSONValue::parse(line);
    } catch (const DecodingError& e) {
        logWarning(logCategory, fmt::format("skipped an output line of {} bytes that is not JSON: {}",
                                            line.size(), e.what()));
        return;
    }
    std::vector<StreamEvents::Output> outputs;
    try {
        outputs = events.parse(value);
    } catch (...) {
        state.setFatal(std::current_exception());
        return;
    }
    for (const auto& output : outputs) {
        const auto& handler =
            output.kind == StreamEvents::Output::Kind::text ? handlers.text : handlers.started;
        if (handler)
            handler(output.value);
    }
}

// Reads the output line by line until it ends, `stop` is requested, or the grace after the result line is
// over.
Reading readOutput(Process& process, StreamEvents& events, RunState& state,
                   const ClaudeCode::Handlers& handlers, std::stop_token stop,
                   std::chrono::milliseconds grace) {
    Reading reading;
    try {
        while (auto line = process.readLine(stop, reading.graceEnd)) {
            handleLine(*line, events, state, handlers);
            if (events.result && reading.graceEnd == Process::Deadline::max())
                reading.graceEnd = Clock::now() + grace;
        }
    } catch (const ProcessError&) {
        reading.error = std::current_exception();
    }
    reading.outputEnded = process.outputEnded();
    return reading;
}

// Ends the process after the reading: at once when the run stopped reading; else it gets until the grace
// after its result, or a grace from now, to exit, then a terminate and a grace more. True when the run
// ended a process that had not exited.
bool endProcess(Process& process, const Reading& reading, std::chrono::milliseconds grace,
                std::stop_token stop) {
    if (reading.outputEnded) {
        bool hadResult = reading.graceEnd != Process::Deadline::max();
        auto exitBy = hadResult ? reading.graceEnd : Clock::now() + grace;
        auto left = std::chrono::ceil<std::chrono::milliseconds>(exitBy - Clock::now());
        if (process.waitFor(std::max(left, std::chrono::milliseconds(0)), stop))
            return false;
        if (!hadResult && !stop.stop_requested()) {
            process.terminate();
            if (process.waitFor(grace, stop))
                return true;
        }
    }
    bool exited = process.hasExited();
    process.kill();
    return !exited;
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
    std::string token = makeToken();
    resources.server = startToolServer(token, tools, handlers, state);
    resources.folder = makeWorkingFolder();
    // The token stays off the command line, where every local user could read it.
    fs::path config = *resources.folder / "mcp-config.json";
    writePrivateFile(config, mcpConfiguration(resources.server->port(), token));

    Process::Options options;
    options.executable = found->string();
    options.arguments = arguments(system, config.string(), toolNames(tools), runModel, runEffort);
    options.workingDirectory = resources.folder->string();
    options.input = prompt;
    auto process = std::make_shared<Process>(std::move(options));
    {
        std::lock_guard lock(state->mutex);
        state->process = process;
    }

    std::stop_source stopReading;
    std::stop_callback onCancel(stop, [state, stopReading]() mutable {
        state->terminate();
        stopReading.request_stop();
    });
    std::jthread leftoverWatch = watchLeftovers(process, stopReading, exitGrace);
    StreamEvents events;
    Reading reading = readOutput(*process, events, *state, handlers, stopReading.get_token(), exitGrace);
    leftoverWatch = {};

    bool endedByRun = endProcess(*process, reading, exitGrace, stop);
    Ending ending;
    ending.status = process->wait();
    process->kill(); // what is left of the group would hold the pipes open
    ending.errorOutput = process->errorOutput(Clock::now() + pipesAfterKill);
    {
        std::lock_guard lock(state->mutex);
        ending.stopped = state->stopped;
        ending.fatal = state->fatal;
    }
    ending.endedAfterResult = endedByRun && events.result.has_value();
    ending.result = events.result;
    ending.hitTokenLimit = events.hitTokenLimit;

    if (stop.stop_requested())
        throw Cancelled();
    if (reading.error)
        std::rethrow_exception(reading.error);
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
