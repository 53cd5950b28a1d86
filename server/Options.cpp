#include "Options.h"

#include "http/Body.h"
#include "service/Coding.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace vesk::server {

namespace {

std::filesystem::path xdgFolder(const char* variable, const char* fallback) {
    const char* value = std::getenv(variable);
    if (value && *value && value[0] == '/')
        return value;
    const char* home = std::getenv("HOME");
    if (!home || !*home)
        throw UsageError(fmt::format("neither {} nor HOME is set", variable));
    return std::filesystem::path(home) / fallback;
}

std::int64_t parseInteger(const std::string& option, const std::string& text, std::int64_t min,
                          std::int64_t max) {
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty() || value < min || value > max)
        throw UsageError(
            fmt::format("{} needs a whole number from {} to {}, not \"{}\"", option, min, max, text));
    return value;
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw UsageError(fmt::format("cannot read the config file {}", path.string()));
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

JSONObject defaultPrices() {
    JSONObject prices;
    prices.set("default",
               JSONObject{{"input", 3}, {"output", 15}, {"cache_write", 3.75}, {"cache_read", 0.3}});
    return prices;
}

void readConfigFile(const std::filesystem::path& path, Config& config) {
    std::string text = readFile(path);
    JSONValue value;
    try {
        value = JSONValue::parse(text);
    } catch (const DecodingError& error) {
        throw UsageError(
            fmt::format("the config file {} is not valid JSON: {}", path.string(), error.what()));
    }
    auto object = value.objectValue();
    if (!object)
        throw UsageError(fmt::format("the config file {} must hold one JSON object", path.string()));
    auto wrong = [&](const std::string& key, const char* expected) {
        return UsageError(fmt::format("config file {}: \"{}\" must be {}", path.string(), key, expected));
    };
    for (const auto& [key, item] : *object) {
        if (key == "upstream_url" || key == "upstream_key" || key == "upstream_auth") {
            if (!item.isString())
                throw wrong(key, "a string");
            if (key == "upstream_url")
                config.upstreamURL = *item.stringValue();
            else if (key == "upstream_key")
                config.upstreamKey = *item.stringValue();
            else
                config.upstreamAuth = *item.stringValue();
        } else if (key == "model_map") {
            auto map = item.objectValue();
            if (!map)
                throw wrong(key, "an object of strings");
            for (const auto& [from, to] : *map) {
                if (!to.isString())
                    throw wrong(key, "an object of strings");
                config.modelMap[from] = *to.stringValue();
            }
        } else if (key == "allowance" || key == "draw_delay_ms") {
            auto number = wholeNumber(item);
            if (!number || *number < 0)
                throw wrong(key, "a whole number, 0 or more");
            (key == "allowance" ? config.allowance : config.drawDelayMs) = *number;
        } else if (key == "prices") {
            auto prices = item.objectValue();
            if (!prices)
                throw wrong(key, "an object");
            for (const auto& [model, price] : *prices) {
                auto fields = price.objectValue();
                if (!fields)
                    throw wrong(key, "an object of price objects");
                for (const auto& [name, amount] : *fields)
                    if ((name != "input" && name != "output" && name != "cache_write" &&
                         name != "cache_read") ||
                        !amount.isNumber() || *amount.numberValue() < 0)
                        throw wrong(key, "price objects of input, output, cache_write and cache_read");
                config.prices.set(model, price);
            }
        } else if (key == "starters") {
            if (!item.isBool())
                throw wrong(key, "true or false");
            config.starters = *item.boolValue();
        } else {
            throw UsageError(fmt::format("config file {}: unknown key \"{}\"", path.string(), key));
        }
    }
    if (object->contains("upstream_key")) {
        struct stat info {};
        if (stat(path.c_str(), &info) == 0 && (info.st_mode & 077))
            throw UsageError("config file holds a key and is readable by others: chmod 600 it");
    }
}

void checkUpstream(const Config& config) {
    if (config.upstreamAuth != "x-api-key" && config.upstreamAuth != "bearer")
        throw UsageError("upstream_auth must be \"x-api-key\" or \"bearer\"");
    if (!config.upstreamURL)
        return;
    const std::string& url = *config.upstreamURL;
    if (url.rfind("https://", 0) == 0)
        return;
    if (url.rfind("http://", 0) == 0) {
        std::string host = url.substr(7, url.find_first_of("/?#", 7) - 7);
        auto at = host.rfind('@');
        if (at != std::string::npos)
            host = host.substr(at + 1);
        if (!host.empty() && host.front() == '[') {
            host = host.substr(1, host.find(']') - 1);
        } else {
            host = host.substr(0, host.find(':'));
        }
        if (host == "localhost")
            return;
        try {
            if (isLoopbackAddress(host))
                return;
        } catch (const UsageError&) {
        }
    }
    throw UsageError("the upstream URL must use https://, or http:// to a loopback host");
}

} // namespace

bool isLoopbackAddress(const std::string& address) {
    in_addr v4{};
    if (inet_pton(AF_INET, address.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (inet_pton(AF_INET6, address.c_str(), &v6) == 1)
        return IN6_IS_ADDR_LOOPBACK(&v6);
    throw UsageError(fmt::format("\"{}\" is not an IPv4 or IPv6 address", address));
}

std::string usageText() {
    return "usage: vesk-server [--db PATH] [--files DIR] [--port N] [--bind ADDR] [--allow-remote]\n"
           "                   [--config PATH] [--draw-delay-ms N] [--no-starters] [--test-clock FILE]\n"
           "       vesk-server [--db PATH] --mint-token NAME\n"
           "       vesk-server --help | --version\n";
}

Options parseOptions(const std::vector<std::string>& args) {
    Options options;
    Config& config = options.config;
    std::optional<std::string> db, files, port, bind, configPath, drawDelay, testClock;
    bool noStarters = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        auto value = [&](std::optional<std::string>& out) {
            if (i + 1 >= args.size())
                throw UsageError(fmt::format("{} needs a value", arg));
            out = args[++i];
        };
        if (arg == "--help" || arg == "-h")
            options.command = Command::help;
        else if (arg == "--version")
            options.command = Command::version;
        else if (arg == "--db")
            value(db);
        else if (arg == "--files")
            value(files);
        else if (arg == "--port")
            value(port);
        else if (arg == "--bind")
            value(bind);
        else if (arg == "--allow-remote")
            config.allowRemote = true;
        else if (arg == "--config")
            value(configPath);
        else if (arg == "--draw-delay-ms")
            value(drawDelay);
        else if (arg == "--no-starters")
            noStarters = true;
        else if (arg == "--test-clock")
            value(testClock);
        else if (arg == "--mint-token")
            value(config.mintToken);
        else
            throw UsageError(fmt::format("unknown option \"{}\" (see --help)", arg));
    }
    if (options.command != Command::serve)
        return options;

    config.prices = defaultPrices();
    std::filesystem::path defaultConfig =
        xdgFolder("XDG_CONFIG_HOME", ".config") / "vesk-server" / "config.json";
    if (configPath) {
        if (!std::filesystem::exists(*configPath))
            throw UsageError(fmt::format("the config file {} does not exist", *configPath));
        readConfigFile(*configPath, config);
    } else if (std::filesystem::exists(defaultConfig)) {
        readConfigFile(defaultConfig, config);
    }
    if (const char* url = std::getenv("VESK_UPSTREAM_URL"))
        config.upstreamURL = url;
    if (const char* key = std::getenv("VESK_UPSTREAM_KEY"))
        config.upstreamKey = key;
    if (const char* auth = std::getenv("VESK_UPSTREAM_AUTH"))
        config.upstreamAuth = auth;
    checkUpstream(config);

    config.db = db ? std::filesystem::path(*db)
                   : xdgFolder("XDG_DATA_HOME", ".local/share") / "vesk-server" / "vesk.db";
    if (config.db.empty())
        throw UsageError("--db needs a path");
    config.files = files ? std::filesystem::path(*files) : config.db.parent_path() / "files";
    if (port)
        config.port = static_cast<int>(parseInteger("--port", *port, 0, 65535));
    if (drawDelay)
        config.drawDelayMs = parseInteger("--draw-delay-ms", *drawDelay, 0, 86400000);
    if (noStarters)
        config.starters = false;
    if (testClock)
        config.testClock = *testClock;
    if (bind)
        config.bind = *bind;
    if (!isLoopbackAddress(config.bind) && !config.allowRemote)
        throw UsageError(
            fmt::format("--bind {} is not a loopback address; add --allow-remote to allow it", config.bind));
    return options;
}

} // namespace vesk::server
