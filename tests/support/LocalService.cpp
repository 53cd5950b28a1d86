#include "support/LocalService.h"

#include "platform/Files.h"

#include <algorithm>
#include <csignal>
#include <stdexcept>

namespace vesk::test {

namespace {

constexpr std::string_view readyPrefix = "vesk-server listening on ";

} // namespace

LocalService::LocalService(std::string executable, std::vector<std::string> arguments)
    : executable_(std::move(executable)), ownFolder_(std::in_place), folder_(ownFolder_->path()),
      database_(folder_ / "vesk.db") {
    writeFileAtomically(folder_ / "config.json", "{}");
    std::vector<std::string> placed{"--db",     database_.string(),
                                    "--files",  (folder_ / "files").string(),
                                    "--config", (folder_ / "config.json").string()};
    placed.insert(placed.end(), arguments.begin(), arguments.end());
    start(std::move(placed));
}

LocalService::LocalService(std::string executable, const TempDir& folder, std::vector<std::string> arguments)
    : executable_(std::move(executable)), folder_(folder.path()), database_(database(folder)) {
    std::vector<std::string> placed{"--db", database_.string()};
    const auto starters = std::find(arguments.begin(), arguments.end(), "--starters");
    if (starters != arguments.end())
        arguments.erase(starters);
    else
        placed.push_back("--no-starters");
    placed.insert(placed.end(), arguments.begin(), arguments.end());
    start(std::move(placed));
}

void LocalService::start(std::vector<std::string> arguments) {
    // Through setpriv, so that the server is killed with the test that started it even when the test
    // aborts (the signal comes when the starting thread ends: tests start it on their main thread).
    Process::Options options;
    options.executable = "/usr/bin/setpriv";
    options.arguments = {"--pdeathsig", "KILL", "--", executable_, "--port", "0"};
    options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
    process_ = std::make_unique<Process>(std::move(options));
    const auto line = process_->readLine();
    if (!line || !line->starts_with(readyPrefix)) {
        stop();
        throw std::runtime_error("vesk-server did not start: " + line.value_or("") + log_);
    }
    readyLine_ = *line;
    url_ = line->substr(readyPrefix.size());
    port_ = std::stoi(url_.substr(url_.rfind(':') + 1));
}

LocalService::~LocalService() {
    stop();
}

int LocalService::stop() {
    end(SIGTERM);
    return *exitCode_;
}

void LocalService::kill() {
    end(SIGKILL);
}

void LocalService::end(int signal) {
    if (exitCode_)
        return;
    if (signal == SIGKILL)
        process_->kill();
    else
        process_->terminate();
    laterOutput_ = process_->readAll();
    exitCode_ = process_->wait();
    log_ = process_->errorOutput();
}

std::string LocalService::log() {
    stop();
    return log_;
}

std::string LocalService::mintToken(const std::string& name) const {
    const auto minted = run(executable_, {"--db", database_.string(), "--mint-token", name});
    const std::string token = minted.out.substr(0, minted.out.find('\n'));
    if (token.empty() || minted.exitCode != 0)
        throw std::runtime_error("vesk-server --mint-token failed: " + minted.err);
    return token;
}

LocalService::Finished LocalService::run(const std::string& executable,
                                         const std::vector<std::string>& arguments) {
    Process::Options options;
    options.executable = executable;
    options.arguments = arguments;
    Process process(std::move(options));
    Finished finished;
    finished.out = process.readAll();
    finished.exitCode = process.wait();
    finished.err = process.errorOutput();
    return finished;
}

} // namespace vesk::test
