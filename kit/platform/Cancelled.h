#pragma once

#include <exception>
#include <stop_token>

namespace vesk {

// Thrown by a blocking call whose stop token was requested: "cancelled", never "failed".
class Cancelled : public std::exception {
public:
    const char* what() const noexcept override { return "cancelled"; }
};

inline void throwIfCancelled(const std::stop_token& stop) {
    if (stop.stop_requested())
        throw Cancelled();
}

} // namespace vesk
