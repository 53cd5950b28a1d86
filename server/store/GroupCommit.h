#pragma once

// Short writes of many requests committed together. A caller's change joins the next commit and the
// call returns once that commit is durable, so a later request sees it; while one commit runs, the
// changes that arrive wait for it and then go out in one transaction, with one sync for all of them.

#include "store/Database.h"

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <vector>

namespace vesk::server {

class GroupCommit {
public:
    // Runs `change` in a write transaction, on `db` or on the connection of another caller whose
    // commit carries it, and returns once that transaction is committed. Throws what the change threw
    // (the others in its transaction still commit), or what the commit threw. Never call it inside a
    // transaction: the commit it waits for may need the writer's turn that transaction holds.
    void write(Database& db, const std::function<void(Database&)>& change);

private:
    struct Change {
        const std::function<void(Database&)>* run;
        bool done = false;
        std::exception_ptr failure;
    };
    void commit(Database& db, const std::vector<Change*>& batch);

    std::mutex mutex_;
    std::condition_variable committed_;
    std::vector<Change*> waiting_;
    bool writing_ = false;
};

} // namespace vesk::server
