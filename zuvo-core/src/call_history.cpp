/*
 * Keeps call records in one SQLite table and converts them to and from JSON. Opening prepares the
 * connection and creates the table; insert, list and remove then each bind values to a statement
 * that is prepared on first use and kept for later ones. A guard resets that statement on every
 * way out of those methods. SQLite failures are returned as InvalidConfig with a short context and
 * the database's own text.
 */
#include "zuvo/core/call_history.hpp"

#include <sqlite3.h>

#include "call_history_rows.hpp"
#include "zuvo/core/json_decode.hpp"

namespace zuvo::core {

// Runs at every open, so both statements must do nothing when their object exists. AUTOINCREMENT
// keeps the id of a deleted row from being given out again.
const char* const kCallHistorySchema =
    "CREATE TABLE IF NOT EXISTS call_history (\n"
    "                id          INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "                direction   TEXT NOT NULL,\n"
    "                remote_uri  TEXT NOT NULL,\n"
    "                remote_name TEXT NOT NULL DEFAULT '',\n"
    "                start_time  TEXT NOT NULL,\n"
    "                duration_secs INTEGER NOT NULL DEFAULT 0,\n"
    "                answered    INTEGER NOT NULL DEFAULT 0\n"
    "            );\n"
    "            CREATE INDEX IF NOT EXISTS idx_start_time ON call_history(start_time DESC);";

namespace {

constexpr const char* kInsert =
    "INSERT INTO call_history (direction, remote_uri, remote_name, start_time, duration_secs, answered)\n"
    "                 VALUES (?1, ?2, ?3, ?4, ?5, ?6)";

// start_time is compared as text, so newest comes first only while its format sorts in time order.
constexpr const char* kListRecent =
    "SELECT id, direction, remote_uri, remote_name, start_time, duration_secs, answered\n"
    "                 FROM call_history ORDER BY start_time DESC LIMIT ?1";

// sqlite3_errmsg describes the connection's latest call, so this must run before anything else
// uses db.
ZuvoError store_error(std::string_view context, sqlite3* db) {
  return error::InvalidConfig{std::string(context) + ": " + sqlite3_errmsg(db)};
}

// Leaves a cached statement ready for its next use, whatever path leaves the scope.
class StatementUse {
 public:
  explicit StatementUse(sqlite3_stmt* s) : s_(s) {}
  StatementUse(const StatementUse&) = delete;
  StatementUse& operator=(const StatementUse&) = delete;
  ~StatementUse() {
    // Runs after a return value has been built, so an error text is read before the reset. The
    // reset also ends the read a select holds open, and a statement must be reset before it can be
    // bound again.
    sqlite3_reset(s_);
    sqlite3_clear_bindings(s_);
  }
  sqlite3_stmt* get() const { return s_; }

 private:
  sqlite3_stmt* s_;
};

std::expected<void, ZuvoError> execute(sqlite3* db, const char* sql, std::string_view context) {
  if (!exec_sql(db, sql)) return std::unexpected(store_error(context, db));
  return {};
}

}  // namespace

// The slot owns the statement and the caller only borrows it. A failed prepare leaves the slot
// empty, so the next call tries again.
std::expected<sqlite3_stmt*, ZuvoError> CallHistoryDb::cached(StatementPtr& slot, const char* sql,
                                                               std::string_view context) {
  if (!slot) {
    auto prepared = prepare_sql(db_.get(), sql, true);
    if (!prepared) return std::unexpected(store_error(context, db_.get()));
    slot = std::move(*prepared);
  }
  return slot.get();
}

nlohmann::ordered_json to_json(const CallRecord& r) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["id"] = r.id;
  out["direction"] = r.direction;
  out["remote_uri"] = r.remote_uri;
  out["remote_name"] = r.remote_name;
  out["start_time"] = r.start_time;
  out["duration_secs"] = r.duration_secs;
  out["answered"] = r.answered;
  return out;
}

// Every field is required, and fields are read in the order written, so the first bad one decides
// the error. Throws JsonDecodeError, unlike the database methods, which return theirs.
CallRecord call_record_from_json(const nlohmann::json& value) {
  JsonObjectReader r(value, "CallRecord");
  return {.id = r.required<std::int64_t>("id"),
          .direction = r.required<std::string>("direction"),
          .remote_uri = r.required<std::string>("remote_uri"),
          .remote_name = r.required<std::string>("remote_name"),
          .start_time = r.required<std::string>("start_time"),
          .duration_secs = r.required<std::int64_t>("duration_secs"),
          .answered = r.required<bool>("answered")};
}

std::expected<CallHistoryDb, ZuvoError> CallHistoryDb::open(const std::string& path) {
  // SQLITE_OPEN_URI lets a path that starts with "file:" be read as a URI with options; a missing
  // file is created.
  auto opened = open_sqlite(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI);
  if (!opened) return std::unexpected(error::InvalidConfig{"Failed to open call history DB: " + opened.error()});
  SqlitePtr db = std::move(*opened);
  sqlite3_extended_result_codes(db.get(), 1);
  // Best effort: a read-only file keeps its journal mode. Reads go through a memory map rather
  // than a read call per page.
  (void)use_write_ahead_log(db.get());
  (void)exec_sql(db.get(), "PRAGMA mmap_size=268435456;");
  if (auto created = execute(db.get(), kCallHistorySchema, "Failed to create tables"); !created)
    return std::unexpected(created.error());
  return CallHistoryDb(std::move(db));
}

// The record's own id is ignored: SQLite assigns one, and that is what is returned.
std::expected<std::int64_t, ZuvoError> CallHistoryDb::insert(const CallRecord& record) {
  constexpr std::string_view kContext = "Failed to insert call record";
  auto statement = cached(insert_, kInsert, kContext);
  if (!statement) return std::unexpected(statement.error());
  StatementUse use(*statement);
  sqlite3_stmt* s = use.get();
  auto bind_text = [s](int index, const std::string& text) {
    // SQLITE_TRANSIENT makes SQLite copy the text, so the statement never points into the caller's
    // record.
    return sqlite3_bind_text(s, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  };
  // The chain stops at the first failure, so the error text read below belongs to that call.
  if (bind_text(1, record.direction) != SQLITE_OK || bind_text(2, record.remote_uri) != SQLITE_OK ||
      bind_text(3, record.remote_name) != SQLITE_OK || bind_text(4, record.start_time) != SQLITE_OK ||
      sqlite3_bind_int64(s, 5, record.duration_secs) != SQLITE_OK ||
      sqlite3_bind_int(s, 6, record.answered ? 1 : 0) != SQLITE_OK || sqlite3_step(s) != SQLITE_DONE)
    return std::unexpected(store_error(kContext, db_.get()));
  // id is the table's rowid. The value is kept per connection, so it must be read before another
  // insert on this one.
  return sqlite3_last_insert_rowid(db_.get());
}

// A limit of 0 gives an empty list.
std::expected<std::vector<CallRecord>, ZuvoError> CallHistoryDb::list_recent(std::uint32_t limit) {
  constexpr std::string_view kContext = "Query failed";
  auto statement = cached(list_recent_, kListRecent, kContext);
  if (!statement) return std::unexpected(statement.error());
  StatementUse use(*statement);
  sqlite3_stmt* s = use.get();
  // Bound as 64 bits so that 4294967295 stays positive; SQLite takes a negative LIMIT as no limit.
  if (sqlite3_bind_int64(s, 1, limit) != SQLITE_OK) return std::unexpected(store_error(kContext, db_.get()));

  std::vector<CallRecord> records;
  // A stepping error ends the list with what was read so far.
  while (sqlite3_step(s) == SQLITE_ROW) {
    // A row that yields no record is skipped, so the list can be shorter than the limit even when
    // more rows exist.
    if (auto record = read_row(s)) records.push_back(std::move(*record));
  }
  return records;
}

// An id with no row still succeeds, since a delete that matches nothing also ends in SQLITE_DONE.
std::expected<void, ZuvoError> CallHistoryDb::remove(std::int64_t id) {
  constexpr std::string_view kContext = "Delete failed";
  auto statement = cached(delete_, "DELETE FROM call_history WHERE id = ?1", kContext);
  if (!statement) return std::unexpected(statement.error());
  StatementUse use(*statement);
  if (sqlite3_bind_int64(use.get(), 1, id) != SQLITE_OK || sqlite3_step(use.get()) != SQLITE_DONE)
    return std::unexpected(store_error(kContext, db_.get()));
  return {};
}

// Removes the rows but not SQLite's id counter, so later calls continue the numbering: after ids 1
// to 3 are cleared, the next is 4.
std::expected<void, ZuvoError> CallHistoryDb::clear_all() {
  return execute(db_.get(), "DELETE FROM call_history", "Clear failed");
}

}  // namespace zuvo::core
