#pragma once

// A real vesk-server for tests: started on 127.0.0.1, port 0, its ready line read; stopped (SIGTERM) when
// the object goes away.
//
//   test::LocalService service(VESK_SERVER_PATH);
//   VeskAPI api(service.apiBase(), [token = service.mintToken("ada")] { return token; });

#include "platform/Process.h"
#include "support/TempDir.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vesk::test {

class LocalService {
public:
    // In a temporary folder of its own, with its database, files and an empty config there. `arguments`
    // come after the ones that place its files; the default turns starter texts off and draws pictures at
    // once.
    explicit LocalService(std::string executable,
                          std::vector<std::string> arguments = {"--no-starters", "--draw-delay-ms", "0"});
    // In `folder`, which outlives the server so that a later one finds the same data: "--db"
    // database(folder),
    // "--no-starters" unless `arguments` hold "--starters" (which is not passed on), then `arguments`.
    LocalService(std::string executable, const TempDir& folder, std::vector<std::string> arguments = {});
    ~LocalService();
    LocalService(const LocalService&) = delete;
    LocalService& operator=(const LocalService&) = delete;

    // The database a server started in `folder` uses.
    static std::filesystem::path database(const TempDir& folder) { return folder.path() / "v.db"; }

    const std::string& readyLine() const { return readyLine_; }
    const std::string& url() const { return url_; } // "http://127.0.0.1:PORT/"
    std::string apiBase() const { return url_ + "api/"; }
    int port() const { return port_; }
    const std::filesystem::path& folder() const { return folder_; }
    std::filesystem::path database() const { return database_; }
    pid_t pid() const { return process_->pid(); }

    // A session token for the local account `name` (created when new), from `--mint-token`.
    std::string mintToken(const std::string& name) const;

    // SIGTERM, then the exit code (the signal's number when a signal ended it). Once stopped, the
    // server's later output and log stay readable.
    int stop();
    // SIGKILL: the server ends at once, without its own shutdown.
    void kill();
    // Everything the server wrote on standard output after its ready line (read by stop() or kill()).
    const std::string& laterOutput() const { return laterOutput_; }
    // What the server wrote on standard error; stops the server first.
    std::string log();

    struct Finished {
        int exitCode = -1;
        std::string out;
        std::string err;
    };
    // Runs the executable with these arguments to its end (for --mint-token and refused starts).
    static Finished run(const std::string& executable, const std::vector<std::string>& arguments);

private:
    void start(std::vector<std::string> arguments);
    void end(int signal);

    std::string executable_;
    std::optional<TempDir> ownFolder_;
    std::filesystem::path folder_;
    std::filesystem::path database_;
    std::unique_ptr<Process> process_;
    std::optional<int> exitCode_;
    std::string readyLine_;
    std::string url_;
    int port_ = 0;
    std::string laterOutput_;
    std::string log_;
};

} // namespace vesk::test
