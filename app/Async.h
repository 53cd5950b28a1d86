#pragma once

// The one way the application calls the kit: the work runs on a pool of our own (kit calls block on I/O),
// and its value or error comes back on the GUI thread only while the receiving object lives and the request
// is still current. `Cancelled` never reaches an error callback.
//
//   RequestSlot slot;   // one per view: asking again stops the previous request
//   slot.run(this, [api](std::stop_token stop) { return api->fetchProfile(stop); },
//            [this](Profile p) { ... }, [this](std::exception_ptr e) { ... });

#include "platform/Cancelled.h"
#include "platform/Channel.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QThreadPool>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <stop_token>
#include <type_traits>
#include <utility>

namespace vesk {

namespace async {

// The application's pool for blocking kit calls; never Qt's global pool. It is joined, within a bound, as the
// application object goes.
QThreadPool& pool();

using Failure = std::function<void(std::exception_ptr)>;

// The one way back to the GUI thread from any other: `call` runs there, on a later turn of the event loop,
// if `receiver` still lives then. The hand-off goes through the application object, which outlives every
// receiver, so nothing on the calling thread ever touches the receiver itself; `receiver` must have been
// made on the GUI thread.
template <class Object, class Call> void deliver(QPointer<Object> receiver, Call call) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [receiver = std::move(receiver), call = std::move(call)]() mutable {
            if (receiver)
                call();
        },
        Qt::QueuedConnection);
}

// Runs `work(stop)` on the pool and hands the outcome to `done` or `fail` on the GUI thread, unless
// `receiver` is gone or `current()` turned false by then.
template <class Work, class Done>
void start(QObject* receiver, std::stop_token stop, std::function<bool()> current, Work work, Done done,
           Failure fail) {
    using Value = std::invoke_result_t<Work, std::stop_token>;
    pool().start([target = QPointer<QObject>(receiver), stop, current = std::move(current),
                  work = std::move(work), done = std::move(done), fail = std::move(fail)]() mutable {
        auto hand = [&](auto call) {
            deliver(target, [current, call = std::move(call)]() mutable {
                if (!current || current())
                    call();
            });
        };
        try {
            if constexpr (std::is_void_v<Value>) {
                work(stop);
                throwIfCancelled(stop);
                hand([done = std::move(done)]() mutable { done(); });
            } else {
                auto value = work(stop);
                throwIfCancelled(stop);
                hand(
                    [done = std::move(done), value = std::move(value)]() mutable { done(std::move(value)); });
            }
        } catch (const Cancelled&) {
        } catch (...) {
            if (stop.stop_requested())
                return;
            hand([fail = std::move(fail), error = std::current_exception()]() mutable {
                if (fail)
                    fail(error);
            });
        }
    });
}

} // namespace async

// One request at a time: a new run() stops the one before it, and so does destroying the slot.
class RequestSlot {
public:
    RequestSlot() = default;
    RequestSlot(const RequestSlot&) = delete;
    RequestSlot& operator=(const RequestSlot&) = delete;
    ~RequestSlot() { cancel(); }

    template <class Work, class Done>
    void run(QObject* receiver, Work work, Done done, async::Failure fail = {}) {
        cancel();
        source_ = std::stop_source();
        const auto generation = ++*generation_;
        async::start(
            receiver, source_.get_token(),
            [counter = generation_, generation] { return *counter == generation; }, std::move(work),
            std::move(done), std::move(fail));
    }

    void cancel() {
        source_.request_stop();
        ++*generation_;
    }

private:
    std::stop_source source_;
    // Shared with the pending deliveries, which may outlive the slot.
    std::shared_ptr<std::atomic<unsigned>> generation_ = std::make_shared<std::atomic<unsigned>>(0);
};

// Delivers a stream's items on the GUI thread in order, woken by the channel's ready notification; no
// thread waits on the stream. Destroying the pump (with its parent) drops the receiver, which stops the
// producer. `end` gets nothing after a finished stream and the failure otherwise (never Cancelled).
template <class T> class StreamPump final : public QObject {
public:
    StreamPump(QObject* parent, Receiver<T> receiver, std::function<void(T)> item,
               std::function<void(std::exception_ptr)> end)
        : QObject(parent), receiver_(std::move(receiver)), item_(std::move(item)), end_(std::move(end)) {
        receiver_.onReady(
            [pump = QPointer<StreamPump>(this)] { async::deliver(pump, [pump] { pump->drain(); }); });
    }

private:
    void drain() {
        QPointer<QObject> alive(this);
        try {
            while (auto value = receiver_.tryReceive()) {
                item_(std::move(*value));
                if (!alive)
                    return;
            }
        } catch (const Cancelled&) {
            finish(nullptr);
            return;
        } catch (...) {
            finish(std::current_exception());
            return;
        }
        if (receiver_.atEnd())
            finish(nullptr);
    }

    void finish(std::exception_ptr error) {
        if (ended_)
            return;
        ended_ = true;
        if (end_)
            end_(std::move(error));
    }

    Receiver<T> receiver_;
    std::function<void(T)> item_;
    std::function<void(std::exception_ptr)> end_;
    bool ended_ = false;
};

namespace async {

// The stream form: `item` for each value in order, then `end` once.
template <class T>
StreamPump<T>* stream(QObject* receiver, Receiver<T> values, std::function<void(T)> item,
                      std::function<void(std::exception_ptr)> end) {
    return new StreamPump<T>(receiver, std::move(values), std::move(item), std::move(end));
}

} // namespace async

} // namespace vesk
