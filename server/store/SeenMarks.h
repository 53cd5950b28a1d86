#pragma once

// When materials were last seen, recorded off the reply's path. A read notes the time in memory; one
// thread writes what gathered meanwhile, each material's latest note only, in one short transaction.
// Whatever orders by these times calls settle() first, so that it sees every note made before it.

#include "base/Clock.h"
#include "store/Database.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

namespace vesk::server {

class SeenMarks {
public:
    explicit SeenMarks(std::shared_ptr<DatabasePool> databases);
    ~SeenMarks();
    SeenMarks(const SeenMarks&) = delete;
    SeenMarks& operator=(const SeenMarks&) = delete;

    void start();
    // The material was seen at `at`; a later note of the same material replaces this one.
    void note(const std::string& materialId, Millis at);
    // For a write transaction on `db` that sets the material's seen time itself: a note made before this
    // call is dropped when that transaction commits, so that it cannot overwrite the newer time later.
    void supersede(Database& db, const std::string& materialId);
    // Returns once every note made before the call is written; ApiError busy when that takes over 5 s.
    void settle();
    // Writes what is noted and ends the thread.
    void stop();

private:
    struct Mark {
        Millis at;
        std::uint64_t serial;
    };
    void run();
    void write(std::unique_lock<std::mutex>& lock);

    std::shared_ptr<DatabasePool> databases_;
    std::mutex mutex_;
    std::condition_variable changed_, written_;
    std::unordered_map<std::string, Mark> pending_;
    std::uint64_t noted_ = 0;   // serial of the latest note
    std::uint64_t settled_ = 0; // every note up to this serial is written (or was superseded)
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace vesk::server
