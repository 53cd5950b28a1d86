#include "store/Database.h"
#include "store/SeenMarks.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <thread>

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

// A materials table with rows "a" and "b", and the seen marks' pool on it.
struct SeenTable {
    vesk::test::TempDir dir;
    std::filesystem::path file = dir.path() / "v.db";
    std::shared_ptr<DatabasePool> pool;

    SeenTable() {
        Database(file).exec("CREATE TABLE materials (id TEXT PRIMARY KEY, seen_at INTEGER);"
                            "INSERT INTO materials (id) VALUES ('a'), ('b')");
        pool = std::make_shared<DatabasePool>(file, 1);
    }
    std::optional<std::int64_t> seen(const char* id) const {
        Database db(file);
        auto row = db.query("SELECT seen_at FROM materials WHERE id = ?", id);
        row.step();
        return row.optionalInteger(0);
    }
};

TEST(SeenMarks, SettleAndStopWriteEachMaterialsLatestNote) {
    SeenTable table;
    SeenMarks marks(table.pool);
    marks.start();
    marks.note("a", 1);
    marks.note("a", 3);
    marks.settle();
    EXPECT_EQ(table.seen("a"), 3);
    EXPECT_EQ(table.seen("b"), std::nullopt);

    // Notes held back by another writer are still written when the marks stop.
    Database other(table.file);
    std::optional<Transaction> holding(std::in_place, other, Transaction::Kind::write);
    marks.note("a", 5);
    marks.note("b", 4);
    std::thread stopper([&] { marks.stop(); });
    holding.reset();
    stopper.join();
    EXPECT_EQ(table.seen("a"), 5);
    EXPECT_EQ(table.seen("b"), 4);
}

// A write transaction that sets the seen time itself (a turn) while a read's note waits: the note gives
// way when that transaction commits, and stays when it rolls back or when it came during the transaction.
TEST(SeenMarks, ANoteGivesWayToALaterWriteOfTheSameMaterial) {
    struct Case {
        const char* name;
        bool commit;
        bool noteDuring;
        std::optional<std::int64_t> expected;
    };
    const Case cases[] = {
        {"committed", true, false, 4},
        {"rolled back", false, false, 10},
        {"noted during it", true, true, 12},
    };
    for (const Case& c : cases) {
        SeenTable table;
        SeenMarks marks(table.pool);
        marks.start();
        Database writer(table.file);
        {
            Transaction transaction(writer, Transaction::Kind::write); // the note waits for it
            marks.note("a", 10);
            writer.exec("UPDATE materials SET seen_at = 4 WHERE id = 'a'");
            marks.supersede(writer, "a");
            if (c.noteDuring)
                marks.note("a", 12);
            if (c.commit)
                transaction.commit();
        }
        marks.settle();
        EXPECT_EQ(table.seen("a"), c.expected) << c.name;
    }
}

} // namespace
