#pragma once
// The only place that talks to SQLite's statement interface: one statement, prepared on
// construction and finalized on destruction, with positional binding and column reads.
// Every value is bound, never spliced into the SQL text.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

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
    // Every parameter back to NULL, releasing bound texts.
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
    // The stored text's length in bytes without copying it.
    int ColumnBytes(int column) const;

private:
    sqlite3_stmt* stmt_ = nullptr;
    int prepareRc_ = 0;
    int lastStep_ = 0;
};

// Statements of one connection kept prepared by their SQL text, for the operations that run
// once per row: parsing and planning cost far more than the step. A statement is lent out for
// one call and given back reset and unbound, so between calls none holds a read snapshot, a
// lock or a bound text. Used by the connection's own thread only; Clear() (finalizing them
// all) must run before the connection closes.
class SqlStatementCache {
public:
    class Lease {
    public:
        Lease(Lease&& other) noexcept;
        Lease& operator=(Lease&&) = delete;
        ~Lease();
        SqlStatement& operator*() const { return *statement_; }
        SqlStatement* operator->() const { return statement_.get(); }
        explicit operator bool() const { return statement_->Ok(); }

    private:
        friend class SqlStatementCache;
        Lease(SqlStatementCache* cache, std::unique_ptr<SqlStatement>* slot, std::unique_ptr<SqlStatement> statement);
        SqlStatementCache* cache_;
        std::unique_ptr<SqlStatement>* slot_;  // null: not kept, finalized when the lease ends
        uint64_t generation_;
        std::unique_ptr<SqlStatement> statement_;
    };

    explicit SqlStatementCache(size_t capacity = 32) : capacity_(capacity) {}
    ~SqlStatementCache();
    SqlStatementCache(const SqlStatementCache&) = delete;
    SqlStatementCache& operator=(const SqlStatementCache&) = delete;

    // The kept statement for this text on db, else a newly prepared one (kept when it prepared
    // and there is room). A text whose statement is already lent out gets a statement of its
    // own. Asking with another connection than before finalizes what was kept for the old one.
    Lease Take(sqlite3* db, std::string_view sql);
    void Clear();
    size_t Size() const { return statements_.size(); }

private:
    struct TextHash {
        using is_transparent = void;
        size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };

    size_t capacity_;
    sqlite3* db_ = nullptr;
    uint64_t generation_ = 0;  // counts Clear(), so that a lease never returns into a cleared cache
    std::unordered_map<std::string, std::unique_ptr<SqlStatement>, TextHash, std::equal_to<>> statements_;
};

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
