#pragma once
// The only place that talks to SQLite's statement interface: one statement, prepared on
// construction and finalized on destruction, with positional binding and column reads.
// Every value is bound, never spliced into the SQL text.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace qrtn {

class SqlStatement {
public:
    SqlStatement(sqlite3* db, std::string_view sql);
    ~SqlStatement();
    SqlStatement(const SqlStatement&) = delete;
    SqlStatement& operator=(const SqlStatement&) = delete;

    // Whether the statement was prepared; every other call does nothing without it.
    bool Ok() const { return stmt_ != nullptr; }
    explicit operator bool() const { return Ok(); }
    // The prepare's result code (SQLITE_OK when prepared).
    int PrepareResult() const { return prepareRc_; }

    // Positions count from 1. Texts are copied by SQLite.
    void BindText(int position, std::string_view text);
    void BindInt(int position, int32_t value);
    void BindInt64(int position, int64_t value);
    void BindDouble(int position, double value);
    void BindBool(int position, bool value) { BindInt(position, value ? 1 : 0); }
    void BindNull(int position);

    // SQLITE_ROW, SQLITE_DONE or the error code; also kept as LastStep().
    int Step();
    bool StepRow();   // a row is ready
    bool StepDone();  // ran to completion without a row
    int LastStep() const { return lastStep_; }
    // Ready to run again with new bindings (old ones stay until rebound).
    void Reset();
    // Every parameter back to NULL, letting go of the bound texts.
    void ClearBindings();

    int ColumnCount() const;
    // Null when there is no such column or name.
    const char* ColumnName(int column) const;
    bool ColumnIsNull(int column) const;
    // SQLITE_INTEGER, SQLITE_FLOAT, SQLITE_TEXT, SQLITE_BLOB or SQLITE_NULL.
    int ColumnType(int column) const;
    int32_t ColumnInt(int column) const;
    int64_t ColumnInt64(int column) const;
    double ColumnDouble(int column) const;
    // A NULL value reads as empty text. Bytes as stored, zero bytes included.
    std::string ColumnText(int column) const;
    // The same into a string the caller keeps, so that a loop over many rows reuses its buffer.
    void ColumnTextInto(int column, std::string& out) const;
    // The stored text's length in bytes without copying it.
    int ColumnBytes(int column) const;

private:
    sqlite3_stmt* stmt_ = nullptr;
    int prepareRc_ = 0;
    int lastStep_ = 0;
};

// Statements a connection keeps prepared between calls, one per slot. A statement in use
// is reset and unbound when its lease ends, so that it holds no read snapshot and no bound
// text while idle. A slot asked for while its statement is leased gets a statement of its own
// for that lease. The owner clears the cache before it closes the connection.
class SqlStatementCache {
public:
    class Lease {
    public:
        Lease(Lease&& other) noexcept;
        Lease& operator=(Lease&&) = delete;
        ~Lease();
        SqlStatement& operator*() const { return *statement_; }
        SqlStatement* operator->() const { return statement_; }
        // Whether the statement was prepared.
        explicit operator bool() const { return statement_->Ok(); }

    private:
        friend class SqlStatementCache;
        Lease(SqlStatement* statement, bool* inUse, std::unique_ptr<SqlStatement> own);
        SqlStatement* statement_;
        bool* inUse_;  // null for a statement of the lease's own
        std::unique_ptr<SqlStatement> own_;
    };

    explicit SqlStatementCache(std::size_t slots);
    // The slot's statement, prepared from sql on db at its first use (a failed prepare is
    // tried again at the next use). A slot always stands for the same text.
    Lease Use(std::size_t slot, sqlite3* db, std::string_view sql);
    // Finalizes every statement; none may be leased.
    void Clear();

private:
    struct Slot {
        std::unique_ptr<SqlStatement> statement;
        bool inUse = false;
    };
    std::vector<Slot> slots_;
};

// sqlite3_open_v2 for every connection of the program. The first call also turns off SQLite's
// memory statistics, which nothing reads and which take a process-wide lock on every one of
// its allocations.
int OpenSqlite(const std::string& path, int flags, sqlite3** db);

// Runs statements without parameters and rows (pragmas, scripts, transaction control) on a
// connection; false with SQLite's message in error when one fails.
bool ExecSql(sqlite3* db, const std::string& sql, std::string* error = nullptr);

// The connection's last error message ("unknown error" without one).
std::string SqlErrorMessage(sqlite3* db);

// One write transaction, taken at once (BEGIN IMMEDIATE) so that it never fails half way
// for want of the write lock; rolled back unless committed.
class SqlTransaction {
public:
    explicit SqlTransaction(sqlite3* db);
    ~SqlTransaction();
    SqlTransaction(const SqlTransaction&) = delete;
    SqlTransaction& operator=(const SqlTransaction&) = delete;

    // Whether BEGIN IMMEDIATE succeeded (it waits up to the connection's busy wait).
    bool Active() const { return active_; }
    bool Commit();
    void Rollback();

private:
    sqlite3* db_;
    bool active_ = false;
};

}  // namespace qrtn
