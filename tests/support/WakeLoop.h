#pragma once

// A consumer's event loop in miniature for stream tests: a ready notification posts a wake-up from the
// producer's thread, the loop takes them one by one and drains the stream on each.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace vesk::test {

class WakeLoop {
public:
    void post() {
        {
            std::lock_guard lock(mutex_);
            ++posted_;
        }
        changed_.notify_all();
    }

    // Waits for a wake-up not yet taken; false when none came within a generous time (a lost wake-up).
    bool next() {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, std::chrono::seconds(30), [&] { return posted_ > taken_; }))
            return false;
        ++taken_;
        return true;
    }

    int posted() const {
        std::lock_guard lock(mutex_);
        return posted_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    int posted_ = 0;
    int taken_ = 0;
};

} // namespace vesk::test
