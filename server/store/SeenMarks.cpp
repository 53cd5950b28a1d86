#include "store/SeenMarks.h"

#include "base/ApiError.h"
#include "base/Log.h"

#include <fmt/format.h>

#include <chrono>

namespace vesk::server {

namespace {
constexpr std::chrono::seconds retryAfter{1};
constexpr std::chrono::seconds settleLimit{5};
} // namespace

SeenMarks::SeenMarks(std::shared_ptr<DatabasePool> databases) : databases_(std::move(databases)) {}

SeenMarks::~SeenMarks() {
    stop();
}

void SeenMarks::start() {
    thread_ = std::thread([this] { run(); });
}

void SeenMarks::note(const std::string& materialId, Millis at) {
    std::lock_guard lock(mutex_);
    pending_[materialId] = Mark{at, ++noted_};
    changed_.notify_one();
}

void SeenMarks::supersede(Database& db, const std::string& materialId) {
    std::uint64_t serial;
    {
        std::lock_guard lock(mutex_);
        auto found = pending_.find(materialId);
        if (found == pending_.end())
            return;
        serial = found->second.serial;
    }
    // The writer takes its marks only in the writer's turn, which this transaction holds until the
    // action has run: the note is either written before this transaction or dropped after it.
    db.onCommit([this, materialId, serial] {
        std::lock_guard lock(mutex_);
        auto found = pending_.find(materialId);
        if (found != pending_.end() && found->second.serial == serial)
            pending_.erase(found);
    });
}

void SeenMarks::settle() {
    std::unique_lock lock(mutex_);
    std::uint64_t target = noted_;
    if (!written_.wait_for(lock, settleLimit, [&] { return settled_ >= target; }))
        throw ApiError::busy();
}

void SeenMarks::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        changed_.notify_all();
    }
    if (thread_.joinable())
        thread_.join();
}

void SeenMarks::run() {
    std::unique_lock lock(mutex_);
    while (true) {
        changed_.wait(lock, [&] { return stopping_ || settled_ < noted_; });
        if (settled_ == noted_)
            return; // stopping, with nothing left
        try {
            write(lock);
        } catch (const std::exception& error) {
            if (!lock.owns_lock())
                lock.lock();
            if (stopping_) {
                logLine(fmt::format("{} seen marks were not written: {}", pending_.size(), error.what()));
                return;
            }
            logLine(fmt::format("seen marks not written yet: {}", error.what()));
            changed_.wait_for(lock, retryAfter, [&] { return stopping_; });
        }
    }
}

// Called and left with the lock held.
void SeenMarks::write(std::unique_lock<std::mutex>& lock) {
    std::unordered_map<std::string, Mark> batch;
    std::uint64_t upTo = 0;
    lock.unlock();
    try {
        auto lease = databases_->lease();
        Database& db = *lease;
        Transaction transaction(db, Transaction::Kind::write);
        lock.lock();
        batch.swap(pending_);
        upTo = noted_;
        lock.unlock();
        for (const auto& [id, mark] : batch)
            db.query("UPDATE materials SET seen_at = ? WHERE id = ?", mark.at, id).run();
        transaction.commit();
    } catch (...) {
        lock.lock();
        for (auto& [id, mark] : batch) // back unless a newer note came meanwhile
            pending_.try_emplace(id, mark);
        throw;
    }
    lock.lock();
    settled_ = upTo;
    written_.notify_all();
}

} // namespace vesk::server
