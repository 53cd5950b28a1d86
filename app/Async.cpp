#include "Async.h"

#include <utility>

namespace vesk::async {

namespace {

// By the time the application object goes, every receiver has gone and asked its request to stop, so the
// calls still running are only finishing their I/O; one blocked past this is left to the process's end.
constexpr int joinBound = 3000; // milliseconds

QThreadPool* shared = nullptr; // GUI thread only

void join() {
    shared->clear();
    if (!shared->waitForDone(joinBound)) {
        qWarning("vesk: kit calls were still running at exit");
        return; // left to run, and still reachable
    }
    delete std::exchange(shared, nullptr);
}

} // namespace

QThreadPool& pool() {
    if (!shared) {
        shared = new QThreadPool();
        shared->setMaxThreadCount(8);
        shared->setExpiryTimeout(30000);
        // Runs as the application object is destroyed, while deliveries may still be posted to it.
        qAddPostRoutine(join);
    }
    return *shared;
}

} // namespace vesk::async
