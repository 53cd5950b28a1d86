#pragma once

// Whether the Claude plan mode can work: the Claude Code command line installed, its version, and whether
// the learner is signed in to it. Checked by running the tool twice, briefly.

#include "models/ModelError.h"

#include <chrono>
#include <filesystem>
#include <stop_token>
#include <string>
#include <vector>

namespace vesk {

struct ModelConnection;

struct PlanStatus {
    enum class Kind { ready, notInstalled, signedOut };

    Kind kind = Kind::notInstalled;
    std::string version; // for ready: the first word of what "--version" printed

    static PlanStatus ready(std::string version) { return {Kind::ready, std::move(version)}; }
    static PlanStatus notInstalled() { return {Kind::notInstalled, {}}; }
    static PlanStatus signedOut() { return {Kind::signedOut, {}}; }

    bool operator==(const PlanStatus&) const = default;
};

// A check command that did not end within its time limit.
class ToolTimeout : public ModelError {
public:
    using ModelError::ModelError;
};

inline constexpr std::chrono::seconds planCheckLimit{20};

// Never fails: a missing, unlaunchable or failing tool, or one that does not answer within the limit, is
// notInstalled; a sign-in answer that cannot be read leaves the tool ready. Throws only Cancelled.
PlanStatus planStatus(const ModelConnection& connection, std::stop_token stop = {},
                      std::chrono::milliseconds limit = planCheckLimit);

struct ToolRun {
    int status = 0;
    std::string output; // standard output as UTF-8, trimmed of white space at both ends
};

// Runs the executable in the temporary folder with standard input and error on the null device. Throws
// ProcessError when it cannot be launched, ToolTimeout when it runs past the limit (its process group is
// then ended), Cancelled on a stop request.
ToolRun runTool(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                std::chrono::milliseconds limit, std::stop_token stop = {});

} // namespace vesk
