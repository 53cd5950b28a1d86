// kill -9 in the middle of a burst of reviews: every review the server acknowledged is stored, and the
// database is consistent afterwards.

#include "Scenario.h"

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace vesk::test {
namespace {

std::string scalar(sqlite3* db, const char* sql) {
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &statement, nullptr), SQLITE_OK) << sql;
    std::string value;
    if (sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_text(statement, 0))
        value = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    sqlite3_finalize(statement);
    return value;
}

TEST(Crash, KillDuringReviewsLosesNothingCommitted) {
    TempDir dir;
    auto minted = LocalService::run(serverProgram,
                                    {"--db", LocalService::database(dir).string(), "--mint-token", "Ada"});
    ASSERT_EQ(minted.exitCode, 0) << minted.err;
    std::string token = minted.out.substr(0, minted.out.find('\n'));

    LocalService server(serverProgram, dir);
    Api ada(server.port(), token);

    auto material =
        ada.post("materials", R"({"kind":"text","via":"paste","pages":["Een twee drie."]})").json();
    std::string chat = text(material, "chat");
    std::string tutor = text(ada.post("chats/" + chat + "/turns", "{}").json(), "tutor.id");
    std::string ops;
    for (int i = 0; i < 20; ++i)
        ops += std::string(i ? "," : "") + R"({"op":"add","lang":"nl","kind":"word","key":"w)" +
               std::to_string(i) + R"(","front":"f","back":"b","example":""})";
    auto added = ada.post("messages/" + tutor + "/cards", R"({"cards":[)" + ops + "]}");
    ASSERT_EQ(added.status, 200) << added.body;
    std::vector<std::string> cards;
    JSONValue applied = added.json();
    for (const auto& card : *at(applied, "added").arrayValue())
        cards.push_back(text(card, "id"));

    std::atomic<int> acknowledged{0};
    std::atomic<bool> stop{false};
    std::atomic<int> running{4};
    std::vector<std::thread> clients;
    for (int t = 0; t < 4; ++t)
        clients.emplace_back([&, t] {
            for (int i = 0; !stop; ++i) {
                try {
                    const std::string& card = cards[static_cast<std::size_t>(t * 5 + i % 5)];
                    auto reply = ada.post("cards/" + card + "/review",
                                          R"({"grade":)" + std::to_string(1 + i % 4) + "}");
                    if (reply.status == 200)
                        ++acknowledged;
                } catch (const std::exception&) {
                    break; // the server is gone
                }
            }
            --running;
        });
    auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (acknowledged < 150 && running > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    bool burst = acknowledged >= 150;
    server.kill();
    stop = true;
    for (auto& client : clients)
        client.join();
    ASSERT_TRUE(burst) << "the burst of reviews did not get going";

    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(LocalService::database(dir).c_str(), &db), SQLITE_OK);
    EXPECT_EQ(scalar(db, "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(scalar(db, "PRAGMA foreign_key_check"), "");
    int stored = std::stoi(scalar(db, "SELECT COUNT(*) FROM reviews"));
    EXPECT_GE(stored, acknowledged.load());
    EXPECT_LE(stored, acknowledged.load() + 4); // at most one in flight per client
    // Each review's card and account rows were written in its own transaction.
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM cards c WHERE c.seen <> (SELECT COUNT(*) FROM reviews r WHERE "
                         "r.card_id = c.id)"),
              "0");
    EXPECT_EQ(scalar(db, "SELECT reviews_total FROM accounts"), std::to_string(stored));
    sqlite3_close(db);

    // The server starts again on the same data.
    LocalService again(serverProgram, dir);
    EXPECT_EQ(integer(Api(again, token).get("account").json(), "reviews"), stored);
}

} // namespace
} // namespace vesk::test
