#pragma once

#include "platform/Cancelled.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

namespace vesk {

// A closable, thread-safe queue between one producer and one consumer. The producer sends values and
// finishes or fails; the consumer receives them in order, waiting or not. When the consumer goes away
// (Receiver destroyed) the producer's stop token is requested.
template <class T> class Channel {
public:
    // False when the consumer is gone: nothing will read the value.
    bool send(T value) {
        Notify notify;
        {
            std::lock_guard lock(mutex_);
            if (ended_ || stop_.stop_requested())
                return false;
            queue_.push_back(std::move(value));
            notify = takeNotifyLocked();
        }
        ready_.notify_one();
        if (notify)
            (*notify)();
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
        if (!queue_.empty())
            return popLocked();
        if (!ended_)
            throw Cancelled();
        if (error_)
            std::rethrow_exception(error_);
        return std::nullopt;
    }

    // The next value without waiting. With the queue empty: throws the producer's failure when the stream
    // ended with one, else gives nothing (the stream may still run: see atEnd) and re-arms the notification.
    std::optional<T> tryReceive() {
        std::lock_guard lock(mutex_);
        if (!queue_.empty())
            return popLocked();
        armed_ = true;
        if (ended_ && error_)
            std::rethrow_exception(error_);
        return std::nullopt;
    }

    // The stream has ended and every value was taken. Finding the queue empty re-arms the notification.
    bool atEnd() const {
        std::lock_guard lock(mutex_);
        if (!queue_.empty())
            return false;
        armed_ = true;
        return ended_;
    }

    // `notify` runs on the producer's thread, outside the channel's lock, when a value is sent or the stream
    // ends; then not again until the consumer has found the queue empty (tryReceive or atEnd). When something
    // is pending already it runs at once, on this thread. It must never block and never call into the kit:
    // the producer may hold a lock of its own while it sends.
    void onReady(std::function<void()> notify) {
        Notify shared = notify ? std::make_shared<const std::function<void()>>(std::move(notify)) : nullptr;
        bool pending;
        {
            std::lock_guard lock(mutex_);
            notify_ = shared;
            pending = !queue_.empty() || ended_;
            armed_ = !pending;
        }
        if (shared && pending)
            (*shared)();
    }

    // Requested once the consumer has gone away; the producer stops its work on it.
    std::stop_token producerStop() const { return stop_.get_token(); }
    // Asks the producer to stop; the notification is not run again.
    void cancel() {
        {
            std::lock_guard lock(mutex_);
            notify_ = nullptr;
        }
        stop_.request_stop();
    }

private:
    using Notify = std::shared_ptr<const std::function<void()>>;

    T popLocked() {
        T value = std::move(queue_.front());
        queue_.pop_front();
        return value;
    }

    Notify takeNotifyLocked() {
        if (!armed_ || !notify_)
            return nullptr;
        armed_ = false;
        return notify_;
    }

    void end(std::exception_ptr error) {
        Notify notify;
        {
            std::lock_guard lock(mutex_);
            if (ended_)
                return;
            ended_ = true;
            error_ = std::move(error);
            notify = takeNotifyLocked();
        }
        ready_.notify_all();
        if (notify)
            (*notify)();
    }

    mutable std::mutex mutex_;
    std::condition_variable_any ready_;
    std::deque<T> queue_;
    bool ended_ = false;
    std::exception_ptr error_;
    std::stop_source stop_;
    Notify notify_;
    mutable bool armed_ = false;
};

// The consumer's end of a channel, and the owner of the thread that produces into it (if any): destroying
// it asks the producer to stop and joins that thread, so no producer outlives its stream.
template <class T> class Receiver {
public:
    Receiver() = default;
    explicit Receiver(std::shared_ptr<Channel<T>> channel, std::thread producer = {})
        : channel_(std::move(channel)), producer_(std::move(producer)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
        if (this != &other) {
            close();
            channel_ = std::move(other.channel_);
            producer_ = std::move(other.producer_);
        }
        return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { close(); }

    std::optional<T> receive(std::stop_token stop = {}) { return channel_->receive(stop); }
    std::optional<T> tryReceive() { return channel_->tryReceive(); }
    bool atEnd() const { return channel_->atEnd(); }
    void onReady(std::function<void()> notify) { channel_->onReady(std::move(notify)); }
    Channel<T>& channel() { return *channel_; }

private:
    void close() {
        if (channel_)
            channel_->cancel();
        if (producer_.joinable())
            producer_.join();
    }

    std::shared_ptr<Channel<T>> channel_;
    std::thread producer_;
};

} // namespace vesk
