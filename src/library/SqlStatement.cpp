/*
 * Wraps SQLite statements, connections and transactions so that their cleanup follows C++ scope. A
 * SqlStatement is bound, stepped and read column by column, then reset before it is run again.
 * SqlStatementCache lends such statements out through leases that hand the slot back on
 * destruction. SqlTransaction issues its control statements through ExecSql and rolls back unless
 * Commit succeeded.
 */
#include "library/SqlStatement.h"

#include <sqlite3.h>

#include <limits>
#include <mutex>
#include <utility>

namespace qrtn {

SqlStatement::SqlStatement(sqlite3* db, std::string_view sql) {
    // SQLite takes the length as an int, so a longer text is refused before the cast below could
    // turn it negative or cut it short.
    if (db == nullptr || sql.size() > static_cast<size_t>(std::numeric_limits<int>::max())) {
        prepareRc_ = SQLITE_MISUSE;
        return;
    }
    // The explicit length means sql needs no terminating zero. With no tail pointer asked for,
    // anything after the first statement in the text is ignored.
    prepareRc_ = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr);
    if (prepareRc_ != SQLITE_OK) {
        sqlite3_finalize(stmt_);
        stmt_ = nullptr;
    } else if (stmt_ == nullptr) {
        prepareRc_ = SQLITE_MISUSE;  // only white space or comments
    }
}

// Finalizing null does nothing, so a failed prepare needs no check here.
SqlStatement::~SqlStatement() { sqlite3_finalize(stmt_); }

void SqlStatement::BindText(int position, std::string_view text) {
    if (stmt_ == nullptr) return;
    // sqlite3_bind_text takes an int length; nothing the library stores comes near it.
    if (text.size() > static_cast<size_t>(std::numeric_limits<int>::max())) {
        // Binding NULL replaces the earlier value, which would otherwise be used again by the next
        // run.
        sqlite3_bind_null(stmt_, position);
        return;
    }
    // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the caller may pass a
    // temporary. A view whose data pointer is null binds NULL, not empty text.
    sqlite3_bind_text(stmt_, position, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

void SqlStatement::BindInt(int position, int32_t value) {
    if (stmt_ != nullptr) sqlite3_bind_int(stmt_, position, value);
}

void SqlStatement::BindInt64(int position, int64_t value) {
    if (stmt_ != nullptr) sqlite3_bind_int64(stmt_, position, value);
}

void SqlStatement::BindDouble(int position, double value) {
    if (stmt_ != nullptr) sqlite3_bind_double(stmt_, position, value);
}

void SqlStatement::BindNull(int position) {
    if (stmt_ != nullptr) sqlite3_bind_null(stmt_, position);
}

int SqlStatement::Step() {
    lastStep_ = stmt_ == nullptr ? SQLITE_MISUSE : sqlite3_step(stmt_);
    return lastStep_;
}

bool SqlStatement::StepRow() { return Step() == SQLITE_ROW; }

bool SqlStatement::StepDone() { return Step() == SQLITE_DONE; }

void SqlStatement::Reset() {
    // sqlite3_reset repeats the error of the last step; its result is dropped because LastStep
    // still holds that code.
    if (stmt_ != nullptr) sqlite3_reset(stmt_);
}

void SqlStatement::ClearBindings() {
    if (stmt_ != nullptr) sqlite3_clear_bindings(stmt_);
}

int SqlStatement::ColumnCount() const { return stmt_ == nullptr ? 0 : sqlite3_column_count(stmt_); }

const char* SqlStatement::ColumnName(int column) const {
    return stmt_ == nullptr ? nullptr : sqlite3_column_name(stmt_, column);
}

bool SqlStatement::ColumnIsNull(int column) const { return ColumnType(column) == SQLITE_NULL; }

int SqlStatement::ColumnType(int column) const {
    // Ask for the type before reading the value: a getter that converts the column leaves the type
    // undefined afterwards.
    return stmt_ == nullptr ? SQLITE_NULL : sqlite3_column_type(stmt_, column);
}

int32_t SqlStatement::ColumnInt(int column) const {
    return stmt_ == nullptr ? 0 : sqlite3_column_int(stmt_, column);
}

int64_t SqlStatement::ColumnInt64(int column) const {
    return stmt_ == nullptr ? 0 : sqlite3_column_int64(stmt_, column);
}

double SqlStatement::ColumnDouble(int column) const {
    return stmt_ == nullptr ? 0.0 : sqlite3_column_double(stmt_, column);
}

std::string SqlStatement::ColumnText(int column) const {
    if (stmt_ == nullptr) return {};
    const unsigned char* text = sqlite3_column_text(stmt_, column);
    if (text == nullptr) return {};
    // The byte count is taken after sqlite3_column_text, so it measures the text after any
    // conversion.
    return std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(sqlite3_column_bytes(stmt_, column)));
}

void SqlStatement::ColumnTextInto(int column, std::string& out) const {
    const unsigned char* text = stmt_ == nullptr ? nullptr : sqlite3_column_text(stmt_, column);
    if (text == nullptr) {
        // Without this the caller's buffer would still show the previous row's text for a NULL
        // column.
        out.clear();
        return;
    }
    out.assign(reinterpret_cast<const char*>(text), static_cast<size_t>(sqlite3_column_bytes(stmt_, column)));
}

int SqlStatement::ColumnBytes(int column) const {
    // A number is measured as its text form, so the integer 1234 gives 4.
    return stmt_ == nullptr ? 0 : sqlite3_column_bytes(stmt_, column);
}

SqlStatementCache::Lease::Lease(SqlStatement* statement, bool* inUse, std::unique_ptr<SqlStatement> own)
    : statement_(statement), inUse_(inUse), own_(std::move(own)) {}

SqlStatementCache::Lease::Lease(Lease&& other) noexcept
    : statement_(other.statement_), inUse_(other.inUse_), own_(std::move(other.own_)) {
    // Disarms the moved-from lease; otherwise its destructor would reset the statement and free
    // the slot while the new lease still uses them.
    other.inUse_ = nullptr;
}

SqlStatementCache::Lease::~Lease() {
    // A statement of the lease's own needs no reset, as own_ finalizes it right after this body.
    if (inUse_ == nullptr) return;
    statement_->Reset();
    statement_->ClearBindings();
    *inUse_ = false;
}

// The vector keeps this size for good, so the flag pointers held by leases stay valid.
SqlStatementCache::SqlStatementCache(std::size_t slots) : slots_(slots) {}

SqlStatementCache::Lease SqlStatementCache::Use(std::size_t slot, sqlite3* db, std::string_view sql) {
    Slot* s = slot < slots_.size() ? &slots_[slot] : nullptr;
    // A slot number past the end is served like a busy slot: the statement works but is prepared
    // anew at each use.
    if (s == nullptr || s->inUse) {
        auto own = std::make_unique<SqlStatement>(db, sql);
        SqlStatement* statement = own.get();
        return Lease(statement, nullptr, std::move(own));
    }
    // Once a slot holds a good statement, db and sql are ignored, so each slot must keep to one
    // connection and one text.
    if (!s->statement || !s->statement->Ok()) s->statement = std::make_unique<SqlStatement>(db, sql);
    s->inUse = true;
    return Lease(s->statement.get(), &s->inUse, nullptr);
}

void SqlStatementCache::Clear() {
    // The slots themselves stay, so a later Use prepares again. A lease still open would be left
    // pointing at a destroyed statement.
    for (Slot& s : slots_) s.statement.reset();
}

bool ExecSql(sqlite3* db, const std::string& sql, std::string* error) {
    char* message = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
    // SQLite may fail without a message, for example when memory runs out. On success error is
    // left untouched.
    if (rc != SQLITE_OK && error != nullptr) *error = message != nullptr ? message : "unknown error";
    sqlite3_free(message);
    return rc == SQLITE_OK;
}

int OpenSqlite(const std::string& path, int flags, sqlite3** db) {
    static std::once_flag configured;
    // Refused (and harmless) when SQLite was started before: the setting only saves time.
    std::call_once(configured, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
    // Opening initializes SQLite, after which the setting above would be refused, hence the order.
    // Even a failed open usually leaves a handle in db that must be closed.
    return sqlite3_open_v2(path.c_str(), db, flags, nullptr);
}

std::string SqlErrorMessage(sqlite3* db) {
    const char* message = db != nullptr ? sqlite3_errmsg(db) : nullptr;
    return message != nullptr ? message : "unknown error";
}

SqlTransaction::SqlTransaction(sqlite3* db) : db_(db) {
    active_ = db_ != nullptr && ExecSql(db_, "BEGIN IMMEDIATE;");
}

SqlTransaction::~SqlTransaction() { Rollback(); }

bool SqlTransaction::Commit() {
    if (!active_) return false;
    // A failed COMMIT, for instance on a busy database, can leave the transaction open, so it is
    // rolled back below to release the lock.
    if (ExecSql(db_, "COMMIT;")) {
        active_ = false;
        return true;
    }
    Rollback();
    return false;
}

void SqlTransaction::Rollback() {
    if (!active_) return;
    // Cleared first so that a second call, such as the destructor's after an explicit Rollback,
    // does nothing.
    active_ = false;
    // Without autocommit off, a failed statement already ended the transaction.
    if (sqlite3_get_autocommit(db_) == 0) ExecSql(db_, "ROLLBACK;");
}

}  // namespace qrtn
