#pragma once
// The one way this program holds SQLite: owned connections and statements, opened and prepared
// with the error text of the database itself. The call history and the chat store both use it.

#include <expected>
#include <memory>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

namespace zuvo::core {

struct SqliteCloser {
  void operator()(sqlite3* db) const;
};
using SqlitePtr = std::unique_ptr<sqlite3, SqliteCloser>;
struct StatementCloser {
  void operator()(sqlite3_stmt* statement) const;
};
using StatementPtr = std::unique_ptr<sqlite3_stmt, StatementCloser>;

// A connection used by one thread at a time (its owner serialises use): `flags` plus
// SQLITE_OPEN_NOMUTEX, waiting up to 5 s for a lock another connection holds. The error is the
// database's own text.
std::expected<SqlitePtr, std::string> open_sqlite(const std::string& name, int flags);

// Runs one or more statements; the database's text when one fails.
std::expected<void, std::string> exec_sql(sqlite3* db, const char* sql);

// `persistent`: the statement is kept for the connection's life rather than run once.
std::expected<StatementPtr, std::string> prepare_sql(sqlite3* db, const char* sql, bool persistent = false);

// Write-ahead logging with normal syncs: a write costs one append instead of a journal round trip
// with two flushes, and the file stays consistent after a crash.
std::expected<void, std::string> use_write_ahead_log(sqlite3* db);

}  // namespace zuvo::core
