#pragma once

#include "platform/Cancelled.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

namespace vesk {

// A closable, thread-safe queue between one producer and one consumer. The producer sends values and
// finishes or fails; the consumer receives them in order. When the consumer goes away (Receiver
// destroyed) the producer's stop token is requested.
template <class T> class Channel {
public:
    // False when the consumer is gone: nothing will read the value.
    bool send(T value) {
        {
            std::lock_guard lock(mutex_);
            if (ended_ || stop_.stop_requested())
                return false;
            queue_.push_back(std::move(value));
        }
        ready_.notify_one();
        return true;
    }

    void finish() { end(nullptr); }
    // Ends the stream with an error, rethrown to the consumer after the values already queued.
    void fail(std::exception_ptr error) { end(std::move(error)); }

    // The next value, or nothing at the end. Throws the producer's failure, or Cancelled when `stop` is
    // requested while waiting.
    std::optional<T> receive(std::stop_token stop = {}) {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, stop, [&] { return !queue_.empty() || ended_; });
        if (!queue_.empty()) {
            T value = std::move(queue_.front());
            queue_.pop_front();
            return value;
        }
        if (!ended_)
            throw Cancelled();
        if (error_)
            std::rethrow_exception(error_);
        return std::nullopt;
    }

    // Requested once the consumer has gone away; the producer stops its work on it.
    std::stop_token producerStop() const { return stop_.get_token(); }
    void cancel() { stop_.request_stop(); }

private:
    void end(std::exception_ptr error) {
        {
            std::lock_guard lock(mutex_);
            if (ended_)
                return;
            ended_ = true;
            error_ = std::move(error);
        }
        ready_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable_any ready_;
    std::deque<T> queue_;
    bool ended_ = false;
    std::exception_ptr error_;
    std::stop_source stop_;
};

// The consumer's end of a channel: destroying it asks the producer to stop.
template <class T> class Receiver {
public:
    Receiver() = default;
    explicit Receiver(std::shared_ptr<Channel<T>> channel) : channel_(std::move(channel)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
        if (this != &other) {
            if (channel_)
                channel_->cancel();
            channel_ = std::move(other.channel_);
        }
        return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() {
        if (channel_)
            channel_->cancel();
    }

    std::optional<T> receive(std::stop_token stop = {}) { return channel_->receive(stop); }
    Channel<T>& channel() { return *channel_; }

private:
    std::shared_ptr<Channel<T>> channel_;
};

} // namespace vesk
