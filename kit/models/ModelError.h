#pragma once

#include <exception>
#include <string>

namespace vesk {

// The error of the model back ends: one text, shown to the learner as it is.
class ModelError : public std::exception {
public:
    explicit ModelError(std::string message) : message(std::move(message)) {}

    const char* what() const noexcept override { return message.c_str(); }

    const std::string message;
};

} // namespace vesk
