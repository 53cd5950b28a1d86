#pragma once

// A thin layer over one SQLite connection: prepared statements (cached, with bound parameters only), and
// transactions that roll back unless committed. A Database is used by one thread at a time; requests lend
// one from a DatabasePool.

#include <sqlite3.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vesk::server {

// A fault of the database itself (not a busy lock): a 500 for a request, exit 2 at start-up.
class DatabaseError : public std::runtime_error {
public:
    DatabaseError(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
    int code() const { return code_; }

private:
    int code_;
};

class Database;

class Statement {
public:
    Statement(Database& db, sqlite3_stmt* stmt, bool cached);
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&&) = delete;
    ~Statement();

    // Parameters are numbered from 1 in the order of the `?` signs.
    Statement& bind(int index, std::string_view text);
    Statement& bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
    Statement& bind(int index, const char* text) { return bind(index, std::string_view(text)); }
    Statement& bind(int index, std::int64_t value);
    Statement& bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
    Statement& bind(int index, bool value) { return bind(index, static_cast<std::int64_t>(value ? 1 : 0)); }
    Statement& bind(int index, double value);
    Statement& bind(int index, std::nullptr_t);
    template <class T> Statement& bind(int index, const std::optional<T>& value) {
        return value ? bind(index, *value) : bind(index, nullptr);
    }
    template <class... Args> Statement& bindAll(const Args&... args) {
        int index = 1;
        (bind(index++, args), ...);
        return *this;
    }

    // Advances to the next row; false when there is none.
    bool step();
    // Runs a statement that returns no rows.
    void run();

    bool isNull(int column) const;
    std::int64_t integer(int column) const;
    double real(int column) const;
    std::string text(int column) const;
    // Valid until the next step() or reset.
    std::string_view textView(int column) const;
    std::optional<std::string> optionalText(int column) const;
    std::optional<std::int64_t> optionalInteger(int column) const;
    std::optional<double> optionalReal(int column) const;

private:
    Database* db_;
    sqlite3_stmt* stmt_;
    bool cached_;
};

class Database {
public:
    // Opens (and creates) the database file with WAL, foreign keys, a 5 s busy timeout and a page cache
    // of 512 KiB.
    explicit Database(const std::filesystem::path& path);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // A statement for this SQL text with the arguments bound; ready to step().
    template <class... Args> Statement query(std::string_view sql, const Args&... args) {
        Statement statement = prepare(sql);
        statement.bindAll(args...);
        return statement;
    }
    Statement prepare(std::string_view sql);
    // Runs SQL text of the program's own (never built from values), several statements allowed.
    void exec(const char* sql);

    std::int64_t changes() const;
    sqlite3* handle() { return db_; }

    // PRAGMA data_version: it changes once another connection (of this process or another) has
    // committed a change. Inside a transaction it begins the read.
    std::int64_t dataVersion();

    // Runs `action` once the open transaction commits (a write's before the next writer may begin);
    // dropped when it rolls back.
    void onCommit(std::function<void()> action) { onCommit_.push_back(std::move(action)); }

    // Throws ApiError busy for a lock that outlasted the timeout, DatabaseError otherwise.
    [[noreturn]] void fail(int code);

private:
    friend class Statement;
    friend class Transaction;
    void release(sqlite3_stmt* stmt);

    sqlite3* db_ = nullptr;
    struct Cached {
        sqlite3_stmt* stmt;
        bool inUse;
    };
    std::unordered_map<std::string, Cached> cache_;
    std::unordered_map<sqlite3_stmt*, Cached*> byStatement_;
    std::vector<std::function<void()>> onCommit_;
};

// Connections opened up front (so that no request pays for opening one) and lent out one at a time.
// The most recently returned one goes out first, so a light load keeps few page caches warm.
class DatabasePool {
public:
    DatabasePool(const std::filesystem::path& path, std::size_t size);
    DatabasePool(const DatabasePool&) = delete;
    DatabasePool& operator=(const DatabasePool&) = delete;

    // Returns its connection to the pool when it goes away.
    class Lease {
    public:
        Lease(Lease&& other) noexcept : pool_(other.pool_), db_(std::move(other.db_)) {}
        Lease& operator=(Lease&&) = delete;
        ~Lease();
        Database& operator*() const { return *db_; }
        Database* operator->() const { return db_.get(); }

    private:
        friend class DatabasePool;
        Lease(DatabasePool& pool, std::unique_ptr<Database> db) : pool_(&pool), db_(std::move(db)) {}
        DatabasePool* pool_;
        std::unique_ptr<Database> db_;
    };

    // Waits for a free connection; ApiError busy after 5 s.
    Lease lease();

private:
    void giveBack(std::unique_ptr<Database> db);

    std::mutex mutex_;
    std::condition_variable returned_;
    std::vector<std::unique_ptr<Database>> free_;
};

// BEGIN IMMEDIATE for requests that write, BEGIN (deferred) for reads; rolled back unless committed.
// Writers of this process queue on one mutex first, so they wait their turn instead of polling in
// SQLite's busy handler (whose sleeps would make the slowest requests far slower); after 5 s: busy.
class Transaction {
public:
    enum class Kind { read, write };
    Transaction(Database& db, Kind kind);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void commit();

private:
    Database& db_;
    std::unique_lock<std::timed_mutex> writer_;
    bool open_ = true;
};

} // namespace vesk::server
