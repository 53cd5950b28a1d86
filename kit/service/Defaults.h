#pragma once

#include "service/JSONValue.h"

#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vesk {

// A settings file could not be written.
class DefaultsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The user-defaults store: one JSON object in a file, each key one setting. Reads come from memory after
// the first load; every change rewrites the whole file atomically. Safe to use from any thread.
class Defaults {
public:
    explicit Defaults(std::filesystem::path file);

    // $XDG_CONFIG_HOME/vesk/defaults.json (or ~/.config/vesk/defaults.json).
    static std::filesystem::path standardFile();

    std::optional<JSONValue> value(std::string_view key);
    // The value when it is a string.
    std::optional<std::string> string(std::string_view key);

    // Stores or, with an absent value, removes a setting. Throws DefaultsError when the file cannot be
    // written; memory then keeps the old value.
    void set(std::string_view key, std::optional<JSONValue> value);

    const std::filesystem::path& file() const { return file_; }
    // Where an unreadable file was moved when it was loaded: given once, for the learner to be told.
    std::optional<std::filesystem::path> takeSetAside();

private:
    void loadLocked();

    const std::filesystem::path file_;
    std::mutex mutex_;
    bool loaded_ = false;
    JSONObject values_;
    std::optional<std::filesystem::path> setAside_;
};

} // namespace vesk
