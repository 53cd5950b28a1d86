#include "store/Database.h"
#include "store/GroupCommit.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

using namespace vesk::server;

namespace {

TEST(DatabasePool, LendsEachConnectionToOneHolderAtATime) {
    vesk::test::TempDir dir;
    auto file = dir.path() / "v.db";
    Database(file).exec("CREATE TABLE t (x INTEGER)");
    DatabasePool pool(file, 2);

    auto first = pool.lease();
    std::optional<DatabasePool::Lease> second(pool.lease());
    EXPECT_NE(&*first, &**second);
    first->exec("INSERT INTO t VALUES (1)");
    EXPECT_TRUE((*second)->query("SELECT x FROM t").step()) << "both open on the same file";

    // With every connection lent, a third holder waits for one to come back and gets that one.
    Database* returned = &**second;
    std::optional<DatabasePool::Lease> third;
    std::thread waiter([&] { third.emplace(pool.lease()); });
    second.reset();
    waiter.join();
    ASSERT_TRUE(third);
    EXPECT_EQ(&**third, returned);
}

} // namespace

namespace {

std::int64_t rowCount(Database& db, const char* sql) {
    auto row = db.query(sql);
    row.step();
    return row.integer(0);
}

// Callers on their own connections at once: every change is committed exactly once, and is visible to
// another connection as soon as its call returns.
TEST(GroupCommit, EveryChangeIsCommittedBeforeItsCallReturns) {
    vesk::test::TempDir dir;
    auto file = dir.path() / "v.db";
    Database(file).exec("CREATE TABLE t (caller INTEGER, n INTEGER, PRIMARY KEY (caller, n))");
    GroupCommit commits;
    constexpr int callers = 8, perCaller = 20;
    std::vector<std::thread> threads;
    std::atomic<int> unseen{0};
    for (int caller = 0; caller < callers; ++caller)
        threads.emplace_back([&, caller] {
            Database mine(file), reader(file);
            for (int n = 0; n < perCaller; ++n) {
                commits.write(mine, [&](Database& db) {
                    db.query("INSERT INTO t (caller, n) VALUES (?, ?)", caller, n).run();
                });
                if (!reader.query("SELECT 1 FROM t WHERE caller = ? AND n = ?", caller, n).step())
                    ++unseen;
            }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(unseen, 0);
    Database check(file);
    EXPECT_EQ(rowCount(check, "SELECT COUNT(*) FROM t"), callers * perCaller);
}

// A change that fails is undone alone and its caller gets the error; the next commit goes on.
TEST(GroupCommit, AFailingChangeIsUndoneAndReported) {
    vesk::test::TempDir dir;
    auto file = dir.path() / "v.db";
    Database db(file);
    db.exec("CREATE TABLE t (x INTEGER UNIQUE)");
    GroupCommit commits;
    commits.write(db, [](Database& d) { d.exec("INSERT INTO t VALUES (1)"); });
    EXPECT_THROW(commits.write(db,
                               [](Database& d) {
                                   d.exec("INSERT INTO t VALUES (2)");
                                   d.exec("INSERT INTO t VALUES (1)"); // breaks UNIQUE
                               }),
                 DatabaseError);
    commits.write(db, [](Database& d) { d.exec("INSERT INTO t VALUES (3)"); });
    auto rows = db.query("SELECT group_concat(x) FROM (SELECT x FROM t ORDER BY x)");
    ASSERT_TRUE(rows.step());
    EXPECT_EQ(rows.text(0), "1,3");
    EXPECT_EQ(sqlite3_get_autocommit(db.handle()), 1) << "no transaction left open";
}

} // namespace
