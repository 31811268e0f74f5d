#pragma once
// The call-history store: one SQLite connection to "call_history.db". Not thread-safe by itself;
// its owner serialises use (the shell's HistoryState lock).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "zuvo/core/error.hpp"
#include "zuvo/core/sqlite.hpp"

namespace zuvo::core {

struct CallRecord {
  std::int64_t id = 0;
  std::string direction;
  std::string remote_uri;
  std::string remote_name;
  std::string start_time;
  std::int64_t duration_secs = 0;
  bool answered = false;
  bool operator==(const CallRecord&) const = default;
};

nlohmann::ordered_json to_json(const CallRecord& record);
// All seven keys are required. Throws JsonDecodeError.
CallRecord call_record_from_json(const nlohmann::json& value);

class CallHistoryDb {
 public:
  // Opens or creates the file (its directory must exist) and creates the table and index.
  static std::expected<CallHistoryDb, ZuvoError> open(const std::string& path);

  // Returns the new row id; the record's own id is ignored.
  std::expected<std::int64_t, ZuvoError> insert(const CallRecord& record);
  // Newest first by start_time; rows that cannot be read are left out.
  std::expected<std::vector<CallRecord>, ZuvoError> list_recent(std::uint32_t limit);
  std::expected<void, ZuvoError> remove(std::int64_t id);
  std::expected<void, ZuvoError> clear_all();

 private:
  explicit CallHistoryDb(SqlitePtr db) : db_(std::move(db)) {}
  // Prepared once, on first use, and kept for the connection's life.
  std::expected<sqlite3_stmt*, ZuvoError> cached(StatementPtr& slot, const char* sql, std::string_view context);

  // Statements are finalised before the connection closes (members go in reverse order).
  SqlitePtr db_;
  StatementPtr insert_;
  StatementPtr list_recent_;
  StatementPtr delete_;
};

// Opens the store the way start-up does: a file that is not a sound call-history database is
// moved aside to "<name>.bad" (with its journal files) and a new store takes its place, holding
// every record that could still be read from the old one. Fails only when no store can be made.
std::expected<CallHistoryDb, ZuvoError> open_call_history(const std::filesystem::path& path);

}  // namespace zuvo::core
