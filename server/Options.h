#pragma once

// The command line, the config file and the environment (command line over environment over file).

#include "service/JSONValue.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vesk::server {

struct Config {
    std::filesystem::path db;
    std::filesystem::path files;
    int port = 8375;
    std::string bind = "127.0.0.1";
    bool allowRemote = false;
    std::int64_t drawDelayMs = 2000;
    bool starters = true;
    std::optional<std::filesystem::path> testClock;
    std::optional<std::string> mintToken; // --mint-token NAME: print a session token and exit

    // The model gateway's upstream.
    std::optional<std::string> upstreamURL;
    std::optional<std::string> upstreamKey;
    std::string upstreamAuth = "x-api-key"; // or "bearer"
    std::map<std::string, std::string> modelMap;
    std::int64_t allowance = 5000000; // millionths of a US dollar
    JSONObject prices;                // by model id, with "default"
};

// A bad command line or config: exit 1 with this one line.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class Command { serve, help, version };

struct Options {
    Command command = Command::serve;
    Config config;
};

// Reads argv, the config file and the environment. Throws UsageError.
Options parseOptions(const std::vector<std::string>& args);

std::string usageText();

// True for an address in 127.0.0.0/8 or ::1. Throws UsageError when text is not an IP literal.
bool isLoopbackAddress(const std::string& address);

} // namespace vesk::server
