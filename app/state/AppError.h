#pragma once

#include <stdexcept>

namespace vesk {

// The application's own failure, with one text for the learner.
class AppError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace vesk
