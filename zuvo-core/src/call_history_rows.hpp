#pragma once
// Reading call-history rows as the store lists them, shared with the recovery of a damaged file:
// a row whose columns do not have the expected kinds, or whose texts are not UTF-8, is unreadable.

#include <sqlite3.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "zuvo/core/call_history.hpp"
#include "zuvo/core/utf8.hpp"

namespace zuvo::core {

// The table and index, created when missing.
extern const char* const kCallHistorySchema;

inline std::optional<std::string> text_column(sqlite3_stmt* s, int column) {
  if (sqlite3_column_type(s, column) != SQLITE_TEXT) return std::nullopt;
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(s, column));
  std::string text(bytes, static_cast<std::size_t>(sqlite3_column_bytes(s, column)));
  if (!is_valid_utf8(text)) return std::nullopt;
  return text;
}

inline std::optional<std::int64_t> integer_column(sqlite3_stmt* s, int column) {
  if (sqlite3_column_type(s, column) != SQLITE_INTEGER) return std::nullopt;
  return sqlite3_column_int64(s, column);
}

// A row that does not read cleanly is skipped rather than failing the whole list.
inline std::optional<CallRecord> read_row(sqlite3_stmt* s) {
  auto id = integer_column(s, 0);
  auto direction = text_column(s, 1);
  auto remote_uri = text_column(s, 2);
  auto remote_name = text_column(s, 3);
  auto start_time = text_column(s, 4);
  auto duration = integer_column(s, 5);
  auto answered = integer_column(s, 6);
  if (!id || !direction || !remote_uri || !remote_name || !start_time || !duration || !answered) return std::nullopt;
  if (*answered < std::numeric_limits<std::int32_t>::min() || *answered > std::numeric_limits<std::int32_t>::max())
    return std::nullopt;
  return CallRecord{*id, std::move(*direction), std::move(*remote_uri), std::move(*remote_name),
                    std::move(*start_time), *duration, *answered != 0};
}

}  // namespace zuvo::core
