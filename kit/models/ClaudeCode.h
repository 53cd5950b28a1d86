#pragma once

// The back end of the learner's Claude plan: one run of the Claude Code command line per reply and per
// forced call. The prompt goes to its standard input, its stream-JSON output comes back line by line, and
// the turn's tools reach it through a tool server of the run's own (MCPServer) whose address and token
// are in an MCP configuration file that only the user can read.

#include "models/ClaudeCodeEvents.h"
#include "models/ModelProvider.h"

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace vesk {

class ClaudeCode : public ModelProvider {
public:
    ClaudeCode(std::optional<std::string> executable, std::string model, std::string fastModel,
               std::string effort, std::chrono::milliseconds exitGrace = std::chrono::seconds(3))
        : executable(std::move(executable)), model(std::move(model)), fastModel(std::move(fastModel)),
          effort(std::move(effort)), exitGrace(exitGrace) {}

    const std::optional<std::string> executable; // the configured path; absent: look it up
    const std::string model;
    const std::string fastModel;
    const std::string effort;
    // The command line at times hangs after printing its result, or leaves processes behind that hold its
    // pipes: this long after its result (or after its exit), its process group is ended and the run stops
    // reading.
    const std::chrono::milliseconds exitGrace;

    void reply(const ModelTurn& turn, std::stop_token stop) const override;
    JSONValue forcedCall(const ForcedCall& call, std::stop_token stop) const override;

    // The configured path when it is an executable file (no search then); else the first executable
    // "claude" in the absolute folders of PATH, then in ~/.local/bin.
    static std::optional<std::filesystem::path> locate(const std::optional<std::string>& configured);
    static std::optional<std::filesystem::path> locate(const std::optional<std::string>& configured,
                                                       const std::optional<std::string>& pathVariable,
                                                       const std::filesystem::path& home);

    // What one run does with the command line's output and its tool calls.
    struct Handlers {
        std::function<void(const std::string&)> text;
        std::function<void(const std::string&)> started;
        // Runs a tool call from the tool server's thread; the token is requested when the run is over.
        std::function<ToolResult(const std::string& name, const JSONValue& input, std::stop_token)> call;
        // Checked after each answered call: when it holds, the run ends the process and succeeds.
        std::function<bool()> stopCondition;
    };

    // One command-line run. Throws ModelError (or ModelFailure for the token limit) as its outcome, and
    // Cancelled, after cleaning up, when `stop` is requested.
    void run(const std::string& system, const std::string& prompt, const std::string& runModel,
             const std::string& runEffort, const std::vector<ToolSpec>& tools, Handlers handlers,
             std::stop_token stop) const;

    // The 24 arguments; the MCP configuration is passed as the path of its file.
    static std::vector<std::string> arguments(const std::string& system, const std::string& mcpConfigPath,
                                              const std::vector<std::string>& toolNames,
                                              const std::string& runModel, const std::string& runEffort);
    // {"mcpServers":{"vesk":{"headers":{"Authorization":"Bearer
    // …"},"type":"http","url":"http://127.0.0.1:…/mcp"}}}
    static std::string mcpConfiguration(std::uint16_t port, const std::string& token);
    // 64 lower-case hexadecimal digits from the secure random source.
    static std::string makeToken();

    // How a run ended, as the outcome looks at it.
    struct Ending {
        bool stopped = false; // the run ended the process because its stop condition held
        std::exception_ptr fatal;
        std::optional<StreamEvents::Result> result;
        bool hitTokenLimit = false;
        int status = 0;
        std::string errorOutput;
        bool endedAfterResult = false; // the run ended a process that hung after its result
    };
    // Nothing on success, else the error of the run.
    static std::exception_ptr outcome(const Ending& ending);
};

} // namespace vesk
