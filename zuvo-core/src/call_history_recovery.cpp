#include <sqlite3.h>

#include <filesystem>
#include <string>

#include "call_history_rows.hpp"
#include "zuvo/core/call_history.hpp"
#include "zuvo/core/log.hpp"

namespace zuvo::core {

namespace fs = std::filesystem;

namespace {

constexpr const char* kJournalSuffixes[] = {"-wal", "-shm", "-journal"};

// A connection, or none when the file cannot be opened.
SqlitePtr open_raw(const std::string& name, int flags) {
  auto db = open_sqlite(name, flags);
  return db ? std::move(*db) : SqlitePtr();
}

// "file:" URI of a path: the characters a URI gives meaning to are escaped.
std::string file_uri(const fs::path& path) {
  std::string uri = "file:";
  for (const char c : path.string()) {
    if (c == '%' || c == '?' || c == '#') {
      constexpr char kHex[] = "0123456789ABCDEF";
      uri += '%';
      uri += kHex[static_cast<unsigned char>(c) >> 4];
      uri += kHex[static_cast<unsigned char>(c) & 0xF];
    } else {
      uri += c;
    }
  }
  return uri;
}

// Failures that say nothing about the file itself: moving it aside would not help.
bool is_passing_condition(int rc) {
  switch (rc & 0xff) {
    case SQLITE_FULL:
    case SQLITE_IOERR:
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_NOMEM:
      return true;
    default:
      return false;
  }
}

// A trial row, rolled back: a file whose header declares it read-only (a newer format, or a
// damaged byte) would otherwise keep no call from now on.
bool takes_new_calls(sqlite3* db) {
  int rc = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK) {
    rc = sqlite3_exec(db,
                      "INSERT INTO call_history (direction, remote_uri, remote_name, start_time, duration_secs, answered) "
                      "VALUES ('outbound', 'sip:check', '', '1970-01-01T00:00:00+00:00', 0, 0)",
                      nullptr, nullptr, nullptr);
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  return rc == SQLITE_OK || is_passing_condition(rc);
}

// The whole file reads back, its table has the columns the store needs, and it takes new rows.
bool is_sound(const fs::path& path) {
  auto db = open_raw(path.string(), SQLITE_OPEN_READWRITE);
  if (!db) return false;
  auto check = prepare_sql(db.get(), "PRAGMA quick_check(1)");
  if (!check || sqlite3_step(check->get()) != SQLITE_ROW) return false;
  const auto* verdict = reinterpret_cast<const char*>(sqlite3_column_text(check->get(), 0));
  if (verdict == nullptr || std::string(verdict) != "ok") return false;
  // An empty file is a database without tables: the store creates them.
  auto probe = prepare_sql(
      db.get(), "SELECT id, direction, remote_uri, remote_name, start_time, duration_secs, answered FROM call_history LIMIT 0");
  if (!probe) return probe.error().starts_with("no such table");
  probe->reset();
  return takes_new_calls(db.get());
}

fs::path aside_name(const fs::path& path) {
  fs::path candidate = path;
  candidate += ".bad";
  for (int n = 1; fs::exists(candidate); ++n) {
    candidate = path;
    candidate += ".bad." + std::to_string(n);
  }
  return candidate;
}

std::expected<void, std::string> move_aside(const fs::path& path, const fs::path& aside) {
  std::error_code error;
  fs::rename(path, aside, error);
  if (error) return std::unexpected(error.message());
  for (const char* suffix : kJournalSuffixes) {
    fs::path journal = path, moved = aside;
    journal += suffix;
    moved += suffix;
    if (fs::exists(journal, error)) fs::rename(journal, moved, error);
  }
  return {};
}

// Copies every row that still reads from the damaged file into a new store file at `path`,
// keeping the ids the page may hold. Stops at the first page that cannot be read.
std::size_t salvage(const fs::path& damaged, const fs::path& path) {
  // Without its write-ahead log the file is read as it stands, creating nothing beside it.
  fs::path wal = damaged;
  wal += "-wal";
  std::error_code error;
  auto from = fs::exists(wal, error) ? open_raw(damaged.string(), SQLITE_OPEN_READONLY)
                                     : open_raw(file_uri(damaged) + "?immutable=1", SQLITE_OPEN_READONLY | SQLITE_OPEN_URI);
  auto to = open_raw(path.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  if (!from || !to) return 0;
  if (!exec_sql(to.get(), kCallHistorySchema)) return 0;
  auto reader = prepare_sql(from.get(),
                            "SELECT id, direction, remote_uri, remote_name, start_time, duration_secs, answered FROM call_history");
  auto writer = prepare_sql(to.get(),
                            "INSERT OR IGNORE INTO call_history (id, direction, remote_uri, remote_name, start_time, "
                            "duration_secs, answered) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
  if (!reader || !writer) return 0;
  StatementPtr read = std::move(*reader), write = std::move(*writer);

  std::size_t copied = 0;
  sqlite3_exec(to.get(), "BEGIN", nullptr, nullptr, nullptr);
  while (sqlite3_step(read.get()) == SQLITE_ROW) {
    auto row = read_row(read.get());
    if (!row) continue;
    sqlite3_stmt* w = write.get();
    sqlite3_bind_int64(w, 1, row->id);
    sqlite3_bind_text(w, 2, row->direction.data(), static_cast<int>(row->direction.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(w, 3, row->remote_uri.data(), static_cast<int>(row->remote_uri.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(w, 4, row->remote_name.data(), static_cast<int>(row->remote_name.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(w, 5, row->start_time.data(), static_cast<int>(row->start_time.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(w, 6, row->duration_secs);
    sqlite3_bind_int(w, 7, row->answered ? 1 : 0);
    if (sqlite3_step(w) == SQLITE_DONE && sqlite3_changes(to.get()) == 1) ++copied;
    sqlite3_reset(w);
  }
  sqlite3_exec(to.get(), "COMMIT", nullptr, nullptr, nullptr);
  return copied;
}

}  // namespace

std::expected<CallHistoryDb, ZuvoError> open_call_history(const fs::path& path) {
  std::error_code error;
  if (!fs::exists(path, error)) return CallHistoryDb::open(path.string());
  if (is_sound(path)) {
    if (auto db = CallHistoryDb::open(path.string())) return db;
  }
  // Either unsound, or sound-looking yet refusing to open as the store: keep it, start anew.
  const fs::path aside = aside_name(path);
  if (auto moved = move_aside(path, aside); !moved)
    return std::unexpected(error::InvalidConfig{"Failed to move the damaged call history aside: " + moved.error()});
  const std::size_t salvaged = salvage(aside, path);
  log::get("zuvo_core::history")
      ->warn("Call history {} could not be read; it is kept as {} and {} records were carried over", path.string(),
             aside.string(), salvaged);
  return CallHistoryDb::open(path.string());
}

}  // namespace zuvo::core
