#pragma once

// A material as it is given to be stored: by a request, a capture or a starter text.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vesk::server {

struct NewQuestion {
    std::string ask;
    std::vector<std::string> options;
    std::optional<std::int64_t> right; // the answer key; never leaves the service
};

struct NewMaterial {
    std::string title;
    std::string kind; // text, web, chat, file
    std::optional<std::string> source;
    std::optional<std::string> app;
    std::optional<std::string> via;
    std::optional<std::string> level;
    std::vector<std::string> path;
    std::vector<std::string> languages;
    bool starter = false;
    std::vector<std::pair<std::string, std::optional<std::string>>> passages; // text, ref
    std::vector<NewQuestion> questions;
};

} // namespace vesk::server
