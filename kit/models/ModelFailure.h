#pragma once

#include <exception>
#include <optional>
#include <string>

namespace vesk {

// The tutor engine's error with a text of its own; the tool loop and the command-line provider throw it too.
class ModelFailure : public std::exception {
public:
    explicit ModelFailure(std::string text) : errorDescription(std::move(text)) {}

    const char* what() const noexcept override { return errorDescription ? errorDescription->c_str() : ""; }

    const std::optional<std::string> errorDescription;
};

} // namespace vesk
