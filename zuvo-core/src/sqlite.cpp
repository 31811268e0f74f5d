#include "zuvo/core/sqlite.hpp"

#include <sqlite3.h>

#include "zuvo/core/private_files.hpp"

namespace zuvo::core {

namespace {
constexpr int kBusyTimeoutMs = 5000;
}

void SqliteCloser::operator()(sqlite3* db) const { sqlite3_close_v2(db); }
void StatementCloser::operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }

std::expected<SqlitePtr, std::string> open_sqlite(const std::string& name, int flags) {
  // Every database of the program lives in the user's data folder; SQLite gives its journals the
  // database file's mode, so a file created 0600 here keeps them private too.
  if ((flags & SQLITE_OPEN_CREATE) != 0 && !name.empty() && name != ":memory:" && !name.starts_with("file:"))
    create_private_file(name);
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(name.c_str(), &raw, flags | SQLITE_OPEN_NOMUTEX, nullptr);
  // SQLite hands back a connection even when opening fails; it carries the reason.
  SqlitePtr db(raw);
  if (rc != SQLITE_OK) return std::unexpected(std::string(db ? sqlite3_errmsg(db.get()) : sqlite3_errstr(rc)));
  sqlite3_busy_timeout(db.get(), kBusyTimeoutMs);
  return db;
}

std::expected<void, std::string> exec_sql(sqlite3* db, const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    std::string text = message != nullptr ? message : sqlite3_errmsg(db);
    sqlite3_free(message);
    return std::unexpected(text);
  }
  return {};
}

std::expected<StatementPtr, std::string> prepare_sql(sqlite3* db, const char* sql, bool persistent) {
  sqlite3_stmt* raw = nullptr;
  const int rc = sqlite3_prepare_v3(db, sql, -1, persistent ? SQLITE_PREPARE_PERSISTENT : 0, &raw, nullptr);
  StatementPtr statement(raw);
  if (rc != SQLITE_OK) return std::unexpected(std::string(sqlite3_errmsg(db)));
  return statement;
}

std::expected<void, std::string> use_write_ahead_log(sqlite3* db) {
  return exec_sql(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;");
}

}  // namespace zuvo::core
