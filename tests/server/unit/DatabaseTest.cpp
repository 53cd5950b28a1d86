#include "store/Database.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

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
