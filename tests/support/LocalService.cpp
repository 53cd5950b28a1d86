#include "support/LocalService.h"

#include "platform/Files.h"

#include <stdexcept>

namespace vesk::test {

namespace {

constexpr std::string_view readyPrefix = "vesk-server listening on ";

} // namespace

LocalService::LocalService(std::string executable, std::vector<std::string> arguments)
    : executable_(std::move(executable)) {
    writeFileAtomically(temp_.path() / "config.json", "{}");
    Process::Options options;
    options.executable = executable_;
    options.arguments = placement();
    options.arguments.insert(options.arguments.end(), {"--port", "0"});
    options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
    process_ = std::make_unique<Process>(std::move(options));
    const auto line = process_->readLine();
    if (!line || !line->starts_with(readyPrefix)) {
        process_->terminate();
        throw std::runtime_error("vesk-server did not start: " + line.value_or("") + process_->errorOutput());
    }
    url_ = line->substr(readyPrefix.size());
}

LocalService::~LocalService() {
    process_->terminate();
    process_->wait();
}

std::string LocalService::stopAndLog() {
    process_->terminate();
    process_->wait();
    return process_->errorOutput();
}

std::vector<std::string> LocalService::placement() const {
    return {"--db",     (temp_.path() / "vesk.db").string(),    "--files", (temp_.path() / "files").string(),
            "--config", (temp_.path() / "config.json").string()};
}

std::string LocalService::mintToken(const std::string& name) const {
    Process::Options options;
    options.executable = executable_;
    options.arguments = {"--db", (temp_.path() / "vesk.db").string(), "--mint-token", name};
    Process mint(std::move(options));
    const auto token = mint.readLine();
    const int status = mint.wait();
    if (!token || token->empty() || status != 0)
        throw std::runtime_error("vesk-server --mint-token failed: " + mint.errorOutput());
    return *token;
}

} // namespace vesk::test
