// Spawns `vesk --exit-after-first-paint` against vesk-server, 20 times signed in with five restored tabs and
// 20 times signed out, and reports the time from spawn to the first paint and the peak resident memory.
//
//   build/bench/app_start/app_start [runs]
//
// VESK_BENCH_PROGRAM names another program to time the same way (a baseline such as a bare window that
// prints "first-paint" after its first paint and quits).

#include "InSession.h"
#include "models/Keychain.h"
#include "service/VeskAPI.h"
#include "support/LocalService.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

struct Sample {
    double firstPaintMs;
    long peakKiB;
};

Sample launch(const std::string& site) {
    const std::string siteVar = "VESK_SITE=" + site;
    const std::string baseVar = "VESK_API_BASE=" + site + "api/";
    std::vector<std::string> environment{siteVar, baseVar};
    for (char** e = environ; *e; ++e)
        if (std::string_view(*e).rfind("VESK_SITE=", 0) != 0 &&
            std::string_view(*e).rfind("VESK_API_BASE=", 0) != 0)
            environment.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    int out[2];
    if (pipe(out) != 0)
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string program =
        std::getenv("VESK_BENCH_PROGRAM") ? std::getenv("VESK_BENCH_PROGRAM") : VESK_APP_PATH;
    std::string flag = "--exit-after-first-paint";
    char* argv[] = {program.data(), flag.data(), nullptr};
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data()) != 0)
        throw std::runtime_error("could not start vesk");
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string line;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n')
        line += c;
    const auto painted = std::chrono::steady_clock::now();
    close(out[0]);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    if (line != "first-paint" || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("vesk did not report its first paint (\"" + line + "\")");
    return {std::chrono::duration<double, std::milli>(painted - start).count(), usage.ru_maxrss};
}

template <class T> T percentile(std::vector<T> values, double p) {
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * (values.size() - 1) + 0.5)];
}

void report(const char* name, const std::vector<Sample>& samples) {
    std::vector<double> paint;
    std::vector<long> peak;
    for (const auto& s : samples) {
        paint.push_back(s.firstPaintMs);
        peak.push_back(s.peakKiB);
    }
    std::printf("%-34s runs %2zu  first paint ms: p50 %6.1f  p90 %6.1f  min %6.1f  max %6.1f   peak RSS MiB: "
                "p50 %5.1f  "
                "max %5.1f\n",
                name, samples.size(), percentile(paint, 0.5), percentile(paint, 0.9), percentile(paint, 0.0),
                percentile(paint, 1.0), percentile(peak, 0.5) / 1024.0, percentile(peak, 1.0) / 1024.0);
}

void writeDefaults(const std::string& json) {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    const std::string folder = std::string(config) + "/vesk";
    std::system(("mkdir -p '" + folder + "'").c_str());
    std::ofstream(folder + "/defaults.json") << json;
}

} // namespace

int main(int argc, char** argv) {
    if (!vesk::bench::enterSession(argc, argv))
        return 1;
    const int runs = argc > 1 ? std::atoi(argv[1]) : 20;
    vesk::test::LocalService service(VESK_SERVER_PATH);
    const std::string token = service.mintToken("ada");
    vesk::VeskAPI api(service.apiBase(), [token] { return token; });
    std::string tabs;
    for (int i = 0; i < 5; ++i) {
        vesk::MaterialNew material;
        material.title = "Text " + std::to_string(i + 1);
        material.pages = {"Der Hund schläft. Die Katze spielt im Garten."};
        tabs += std::string(tabs.empty() ? "" : ",") + "\"" + api.createMaterial(material).id + "\"";
    }

    std::vector<Sample> signedIn, signedOut;
    launch(service.url()); // warm the file cache
    vesk::Keychain::write("session-token", token);
    for (int i = 0; i < runs; ++i) {
        writeDefaults(R"({"openTabs":[)" + tabs + "]}");
        signedIn.push_back(launch(service.url()));
    }
    vesk::Keychain::write("session-token", std::nullopt);
    for (int i = 0; i < runs; ++i) {
        writeDefaults("{}");
        signedOut.push_back(launch(service.url()));
    }
    std::printf("vesk start-up under %s\n", std::getenv("DISPLAY") ? "Xvfb" : "the offscreen platform");
    report("signed in, five restored tabs", signedIn);
    report("signed out", signedOut);
    return 0;
}
