#include "store/Database.h"

#include "base/ApiError.h"

#include <fmt/format.h>

#include <chrono>

namespace vesk::server {

Statement::Statement(Database& db, sqlite3_stmt* stmt, bool cached)
    : db_(&db), stmt_(stmt), cached_(cached) {}

Statement::Statement(Statement&& other) noexcept
    : db_(other.db_), stmt_(other.stmt_), cached_(other.cached_) {
    other.stmt_ = nullptr;
}

Statement::~Statement() {
    if (!stmt_)
        return;
    if (cached_) {
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
        db_->release(stmt_);
    } else {
        sqlite3_finalize(stmt_);
    }
}

Statement& Statement::bind(int index, std::string_view text) {
    int rc = sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    if (rc != SQLITE_OK)
        db_->fail(rc);
    return *this;
}

Statement& Statement::bind(int index, std::int64_t value) {
    int rc = sqlite3_bind_int64(stmt_, index, value);
    if (rc != SQLITE_OK)
        db_->fail(rc);
    return *this;
}

Statement& Statement::bind(int index, double value) {
    int rc = sqlite3_bind_double(stmt_, index, value);
    if (rc != SQLITE_OK)
        db_->fail(rc);
    return *this;
}

Statement& Statement::bind(int index, std::nullptr_t) {
    int rc = sqlite3_bind_null(stmt_, index);
    if (rc != SQLITE_OK)
        db_->fail(rc);
    return *this;
}

bool Statement::step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    db_->fail(rc);
}

void Statement::run() {
    while (step()) {
    }
}

bool Statement::isNull(int column) const {
    return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

std::int64_t Statement::integer(int column) const {
    return sqlite3_column_int64(stmt_, column);
}

double Statement::real(int column) const {
    return sqlite3_column_double(stmt_, column);
}

std::string Statement::text(int column) const {
    return std::string(textView(column));
}

std::string_view Statement::textView(int column) const {
    auto data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    if (!data)
        return {};
    return std::string_view(data, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
}

std::optional<std::string> Statement::optionalText(int column) const {
    if (isNull(column))
        return std::nullopt;
    return text(column);
}

std::optional<std::int64_t> Statement::optionalInteger(int column) const {
    if (isNull(column))
        return std::nullopt;
    return integer(column);
}

std::optional<double> Statement::optionalReal(int column) const {
    if (isNull(column))
        return std::nullopt;
    return real(column);
}

Database::Database(const std::filesystem::path& path) {
    int rc = sqlite3_open_v2(path.c_str(), &db_,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        std::string message = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
        sqlite3_close_v2(db_);
        db_ = nullptr;
        throw DatabaseError(rc, fmt::format("cannot open the database {}: {}", path.string(), message));
    }
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_timeout(db_, 5000);
    // A pool holds 34 connections: each one's page cache is kept small so that together they stay
    // within a few MB (a large read streams through it; the file's pages stay in the kernel's cache).
    exec("PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON; PRAGMA synchronous=FULL; PRAGMA cache_size=-512;");
}

Database::~Database() {
    for (auto& [sql, cached] : cache_)
        sqlite3_finalize(cached.stmt);
    sqlite3_close_v2(db_);
}

Statement Database::prepare(std::string_view sql) {
    auto found = cache_.find(std::string(sql));
    if (found != cache_.end() && !found->second.inUse) {
        found->second.inUse = true;
        return Statement(*this, found->second.stmt, true);
    }
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                                &stmt, nullptr);
    if (rc != SQLITE_OK)
        fail(rc);
    if (found != cache_.end()) // the cached one is busy in an outer loop: use a one-off statement
        return Statement(*this, stmt, false);
    auto [it, inserted] = cache_.emplace(std::string(sql), Cached{stmt, true});
    byStatement_[stmt] = &it->second;
    return Statement(*this, stmt, true);
}

void Database::release(sqlite3_stmt* stmt) {
    auto found = byStatement_.find(stmt);
    if (found != byStatement_.end())
        found->second->inUse = false;
}

void Database::exec(const char* sql) {
    char* error = nullptr;
    int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
        std::string message = error ? error : sqlite3_errstr(rc);
        sqlite3_free(error);
        if ((rc & 0xff) == SQLITE_BUSY || (rc & 0xff) == SQLITE_LOCKED)
            throw ApiError::busy();
        throw DatabaseError(rc, message);
    }
}

std::int64_t Database::changes() const {
    return sqlite3_changes64(db_);
}

std::int64_t Database::dataVersion() {
    auto row = query("PRAGMA data_version");
    if (!row.step())
        fail(SQLITE_ERROR);
    return row.integer(0);
}

void Database::fail(int code) {
    if ((code & 0xff) == SQLITE_BUSY || (code & 0xff) == SQLITE_LOCKED)
        throw ApiError::busy();
    throw DatabaseError(code, fmt::format("database: {}", sqlite3_errmsg(db_)));
}

DatabasePool::DatabasePool(const std::filesystem::path& path, std::size_t size) {
    free_.reserve(size);
    for (std::size_t i = 0; i < size; ++i)
        free_.push_back(std::make_unique<Database>(path));
}

DatabasePool::Lease DatabasePool::lease() {
    std::unique_lock lock(mutex_);
    if (!returned_.wait_for(lock, std::chrono::seconds(5), [this] { return !free_.empty(); }))
        throw ApiError::busy();
    auto db = std::move(free_.back());
    free_.pop_back();
    return Lease(*this, std::move(db));
}

void DatabasePool::giveBack(std::unique_ptr<Database> db) {
    {
        std::lock_guard lock(mutex_);
        free_.push_back(std::move(db));
    }
    returned_.notify_one();
}

DatabasePool::Lease::~Lease() {
    if (db_)
        pool_->giveBack(std::move(db_));
}

namespace {
std::timed_mutex writers;
}

Transaction::Transaction(Database& db, Kind kind) : db_(db) {
    if (kind == Kind::write) {
        writer_ = std::unique_lock<std::timed_mutex>(writers, std::defer_lock);
        if (!writer_.try_lock_for(std::chrono::seconds(5)))
            throw ApiError::busy();
    }
    db_.exec(kind == Kind::write ? "BEGIN IMMEDIATE" : "BEGIN");
}

Transaction::~Transaction() {
    if (open_) {
        sqlite3_exec(db_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
        db_.onCommit_.clear();
    }
}

void Transaction::commit() {
    db_.exec("COMMIT");
    open_ = false;
    auto actions = std::move(db_.onCommit_);
    db_.onCommit_.clear();
    for (auto& action : actions)
        action();
    if (writer_.owns_lock())
        writer_.unlock();
}

} // namespace vesk::server
