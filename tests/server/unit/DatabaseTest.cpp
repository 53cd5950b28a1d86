#include "store/Database.h"
#include "store/ReplyCache.h"
#include "store/SeenMarks.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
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

namespace {

// A reader of the cache on its own connection: the text kept under "k", or "" when there is none; `write`
// stands for writing the text afresh and runs between the cache's look and its keeping.
struct CachedReader {
    ReplyCache& cache;
    Database db;
    CachedReader(ReplyCache& cache, const std::filesystem::path& file) : cache(cache), db(file) {}
    std::string read(const std::string& fresh, const std::function<void()>& write = {}) {
        std::uint64_t started = cache.start();
        Transaction transaction(db, Transaction::Kind::read);
        auto in = cache.within(db, started);
        if (auto text = cache.find("k", in))
            return *text;
        if (write)
            write();
        cache.keep("k", in, std::make_shared<const std::string>(fresh), {});
        return "";
    }
};

// A table, the cache, two readers of it and another connection.
class KeptTexts : public ::testing::Test {
protected:
    vesk::test::TempDir dir;
    std::filesystem::path file = dir.path() / "v.db";
    bool made = (Database(file).exec("CREATE TABLE t (x INTEGER)"), true);
    ReplyCache cache{file};
    CachedReader one{cache, file}, two{cache, file};
    Database other{file};
};

// A kept text lasts until anything commits: another connection (of this process or another), this
// connection in a transaction or on its own, whichever connection reads next.
TEST_F(KeptTexts, AKeptTextGoesAtEveryCommit) {
    struct Case {
        const char* change;
        std::function<void()> write;
    };
    const Case cases[] = {
        {"another connection", [&] { other.exec("INSERT INTO t VALUES (1)"); }},
        {"the reader's own connection, on its own", [&] { one.db.exec("INSERT INTO t VALUES (2)"); }},
        {"the reader's own connection, in a transaction",
         [&] {
             Transaction transaction(one.db, Transaction::Kind::write);
             one.db.exec("UPDATE t SET x = x + 1");
             transaction.commit();
         }},
        {"the other reader's connection", [&] { two.db.exec("DELETE FROM t"); }},
    };
    std::string kept = "first";
    one.read(kept);
    for (const Case& c : cases) {
        EXPECT_EQ(one.read("?"), kept) << c.change;
        EXPECT_EQ(two.read("?"), kept) << c.change;
        c.write();
        EXPECT_EQ(one.read(c.change), "") << c.change << ": kept after the commit";
        EXPECT_EQ(two.read(c.change), "") << c.change << ": kept after the commit";
        kept = c.change;
    }
    // Nothing that commits, or a write that changes nothing: the text stays.
    one.db.exec("SELECT * FROM t");
    other.exec("DELETE FROM t WHERE x < 0");
    EXPECT_EQ(two.read("?"), kept);
}

// A text written while another connection commits may lack that commit: it is never found after it.
TEST_F(KeptTexts, ATextWrittenAcrossACommitIsNotFoundAfterIt) {
    EXPECT_EQ(one.read("stale", [&] { other.exec("INSERT INTO t VALUES (1)"); }), "");
    EXPECT_EQ(two.read("fresh"), ""); // the first to see the commit: keeps nothing either
    EXPECT_EQ(one.read("fresh"), "");
    EXPECT_EQ(two.read("?"), "fresh");

    // A commit between the generation's reading and the transaction's first read.
    std::uint64_t started = cache.start();
    other.exec("INSERT INTO t VALUES (2)");
    Transaction transaction(one.db, Transaction::Kind::read);
    auto in = cache.within(one.db, started);
    EXPECT_EQ(cache.find("k", in), nullptr);
    cache.keep("k", in, std::make_shared<const std::string>("new"), {});
    EXPECT_EQ(cache.find("k", in), nullptr) << "kept although the generation moved on during the read";
}

// Readers of the same text at once: one writes it and the others take that text; when the writer
// fails, the next one writes.
TEST(ReplyCache, OneWriterForReadersAtOnce) {
    vesk::test::TempDir dir;
    auto file = dir.path() / "v.db";
    Database(file).exec("CREATE TABLE t (x INTEGER)");
    for (bool writerFails : {false, true}) {
        ReplyCache cache(file);
        Database first(file), second(file);
        int secondWrites = 0;
        std::string secondGot;
        std::thread secondReader;
        auto readSecond = [&] {
            secondReader = std::thread([&] {
                std::uint64_t started = cache.start();
                Transaction transaction(second, Transaction::Kind::read);
                secondGot =
                    *cache.findOrWrite("k", cache.within(second, started), 0, [&](ReplyCache::Window&) {
                        ++secondWrites;
                        return std::string("second's");
                    });
            });
        };
        std::uint64_t started = cache.start();
        Transaction transaction(first, Transaction::Kind::read);
        auto in = cache.within(first, started);
        try {
            // The second reader comes while the first writes: it waits, or finds the kept text.
            auto text = cache.findOrWrite("k", in, 0, [&](ReplyCache::Window&) -> std::string {
                readSecond();
                if (writerFails)
                    throw std::runtime_error("cut");
                return "first's";
            });
            EXPECT_EQ(*text, "first's");
        } catch (const std::runtime_error&) {
            EXPECT_TRUE(writerFails);
        }
        secondReader.join();
        EXPECT_EQ(secondWrites, writerFails ? 1 : 0);
        EXPECT_EQ(secondGot, writerFails ? "second's" : "first's");
    }
}

} // namespace
