#pragma once

// A real vesk-server for integration tests: started on 127.0.0.1, port 0, with its database, files and
// an empty config in a temporary folder; stopped (SIGTERM) when the object goes away.
//
//   test::LocalService service(VESK_SERVER_PATH);
//   VeskAPI api(service.apiBase(), [token = service.mintToken("ada")] { return token; });

#include "platform/Process.h"
#include "support/TempDir.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace vesk::test {

class LocalService {
public:
    // Starts the server and waits for its ready line. `arguments` come after the ones that place its
    // files; the default turns starter texts off and draws pictures at once.
    explicit LocalService(std::string executable,
                          std::vector<std::string> arguments = {"--no-starters", "--draw-delay-ms", "0"});
    ~LocalService();
    LocalService(const LocalService&) = delete;
    LocalService& operator=(const LocalService&) = delete;

    const std::string& url() const { return url_; } // "http://127.0.0.1:PORT/"
    std::string apiBase() const { return url_ + "api/"; }
    const std::filesystem::path& folder() const { return temp_.path(); }
    std::filesystem::path database() const { return temp_.path() / "vesk.db"; }
    pid_t pid() const { return process_->pid(); }

    // A session token for the local account `name` (created when new), from `--mint-token`.
    std::string mintToken(const std::string& name) const;

private:
    std::vector<std::string> placement() const;

    std::string executable_;
    TempDir temp_;
    std::unique_ptr<Process> process_;
    std::string url_;
};

} // namespace vesk::test
