#include "service/Defaults.h"

#include "platform/Files.h"
#include "platform/Log.h"

#include <fmt/format.h>

#include <system_error>
#include <utility>

namespace vesk {

namespace fs = std::filesystem;

Defaults::Defaults(fs::path file) : file_(std::move(file)) {}

fs::path Defaults::standardFile() {
    return xdgConfigHome() / "vesk" / "defaults.json";
}

void Defaults::loadLocked() {
    if (loaded_)
        return;
    std::error_code ec;
    if (!fs::exists(file_, ec)) {
        if (ec)
            throw DefaultsError(
                fmt::format("could not read the settings file {}: {}", file_.string(), ec.message()));
        loaded_ = true;
        return;
    }
    std::string bytes;
    try {
        bytes = readFile(file_);
    } catch (const std::system_error& e) {
        throw DefaultsError(fmt::format("could not read the settings file: {}", e.what()));
    }
    try {
        JSONValue root = JSONValue::parse(bytes);
        if (!root.isObject())
            throw std::runtime_error("not a JSON object");
        values_ = *root.objectValue();
    } catch (const std::exception& e) {
        // Keep the unreadable file for the learner and start afresh instead of overwriting it later.
        // A name no earlier damaged file holds.
        fs::path aside = file_;
        aside += ".broken";
        for (int n = 2; fs::exists(aside, ec) && n < 1000; ++n) {
            aside = file_;
            aside += fmt::format(".broken-{}", n);
        }
        fs::rename(file_, aside, ec);
        logWarning("defaults", fmt::format("the settings file {} could not be read ({}); it was moved to {}",
                                           file_.string(), e.what(), aside.string()));
        if (ec)
            throw DefaultsError(
                fmt::format("the settings file {} is damaged and could not be moved aside: {}",
                            file_.string(), ec.message()));
        values_ = {};
        setAside_ = aside;
    }
    loaded_ = true;
}

std::optional<fs::path> Defaults::takeSetAside() {
    std::lock_guard lock(mutex_);
    try {
        loadLocked();
    } catch (const DefaultsError&) {
    }
    return std::exchange(setAside_, std::nullopt);
}

std::optional<JSONValue> Defaults::value(std::string_view key) {
    std::lock_guard lock(mutex_);
    try {
        loadLocked();
    } catch (const DefaultsError& e) {
        logWarning("defaults", e.what());
        return std::nullopt;
    }
    if (const JSONValue* v = values_.find(key))
        return *v;
    return std::nullopt;
}

std::optional<std::string> Defaults::string(std::string_view key) {
    auto v = value(key);
    if (v && v->isString())
        return *v->stringValue();
    return std::nullopt;
}

void Defaults::set(std::string_view key, std::optional<JSONValue> value) {
    std::lock_guard lock(mutex_);
    loadLocked();
    JSONObject next = values_;
    if (value)
        next.set(std::string(key), std::move(*value));
    else
        next.erase(key);
    std::error_code ec;
    fs::create_directories(file_.parent_path(), ec);
    if (ec)
        throw DefaultsError(fmt::format("could not make the settings folder {}: {}",
                                        file_.parent_path().string(), ec.message()));
    try {
        writeFileAtomically(file_, JSONValue(next).write(JSONValue::WriteOptions{.escapeSlashes = false}));
    } catch (const std::exception& e) {
        throw DefaultsError(fmt::format("could not save the settings: {}", e.what()));
    }
    values_ = std::move(next);
}

} // namespace vesk
