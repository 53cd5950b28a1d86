#include "store/GroupCommit.h"

namespace vesk::server {

void GroupCommit::write(Database& db, const std::function<void(Database&)>& change) {
    Change mine{&change};
    std::unique_lock lock(mutex_);
    waiting_.push_back(&mine);
    while (!mine.done) {
        if (writing_) {
            committed_.wait(lock);
            continue;
        }
        // No commit runs: this caller commits every change that waits, its own among them.
        writing_ = true;
        std::vector<Change*> batch;
        batch.swap(waiting_);
        lock.unlock();
        std::exception_ptr failure;
        try {
            commit(db, batch);
        } catch (...) {
            failure = std::current_exception();
        }
        lock.lock();
        for (Change* each : batch) {
            if (failure)
                each->failure = failure;
            each->done = true;
        }
        writing_ = false;
        committed_.notify_all();
    }
    if (mine.failure)
        std::rethrow_exception(mine.failure);
}

// Each change in a savepoint of its own, so that one that fails leaves the others' rows alone.
void GroupCommit::commit(Database& db, const std::vector<Change*>& batch) {
    Transaction transaction(db, Transaction::Kind::write);
    for (Change* each : batch) {
        db.exec("SAVEPOINT change");
        try {
            (*each->run)(db);
            db.exec("RELEASE change");
        } catch (...) {
            each->failure = std::current_exception();
            db.exec("ROLLBACK TO change; RELEASE change");
        }
    }
    transaction.commit();
}

} // namespace vesk::server
