#pragma once

// An HTTP server on 127.0.0.1 (a free port) that answers each request with the head of an event stream
// and one event, then stays silent, and notes when each connection ends: how soon a client that stops
// reading lets go of it. One connection at a time.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vesk::test {

class SilentUpstream {
public:
    using Clock = std::chrono::steady_clock;

    SilentUpstream(); // listening once constructed
    ~SilentUpstream();
    SilentUpstream(const SilentUpstream&) = delete;
    SilentUpstream& operator=(const SilentUpstream&) = delete;

    std::string url(std::string_view path) const;

    // The number of connections that got their event.
    std::size_t answered() const;
    // When the `count`th connection ended, once it did within `timeout`.
    std::optional<Clock::time_point>
    waitForEnd(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

private:
    void serve();
    bool serveOne(int fd); // false when stopping

    int listener_ = -1;
    int stopPipe_[2] = {-1, -1};
    int port_ = 0;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::size_t answered_ = 0;
    std::vector<Clock::time_point> ends_;
    std::thread thread_;
};

} // namespace vesk::test
