// Random bytes in place of "call_history.db" (mutations of a real store file): start-up still
// gets a working store, a file it could not use is kept aside byte for byte, and every record
// that could be read from it is carried over.
#include <sqlite3.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "zuvo/core/call_history.hpp"
#include "zuvo/core/log.hpp"
#include "zuvo/core/utf8.hpp"

namespace fs = std::filesystem;
namespace core = zuvo::core;

namespace {

const fs::path& dir() {
  static const fs::path d = [] {
    char pattern[] = "/tmp/zuvo-fuzz-history-XXXXXX";
    return fs::path(mkdtemp(pattern));
  }();
  return d;
}

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Ids of the rows that a plain read of the file yields with every column of the expected kind
// and valid UTF-8 texts: what the store itself would list.
std::set<std::int64_t> readable_ids(const fs::path& path) {
  std::set<std::int64_t> ids;
  sqlite3* db = nullptr;
  const std::string uri = "file:" + path.string() + "?immutable=1";
  if (sqlite3_open_v2(uri.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) == SQLITE_OK) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT id, direction, remote_uri, remote_name, start_time, duration_secs, answered "
                               "FROM call_history", -1, &s, nullptr) == SQLITE_OK) {
      while (sqlite3_step(s) == SQLITE_ROW) {
        bool ok = sqlite3_column_type(s, 0) == SQLITE_INTEGER && sqlite3_column_type(s, 5) == SQLITE_INTEGER &&
                  sqlite3_column_type(s, 6) == SQLITE_INTEGER;
        for (int c = 1; c <= 4 && ok; ++c) {
          ok = sqlite3_column_type(s, c) == SQLITE_TEXT;
          if (ok) {
            const std::string_view text(reinterpret_cast<const char*>(sqlite3_column_text(s, c)),
                                        static_cast<std::size_t>(sqlite3_column_bytes(s, c)));
            ok = core::is_valid_utf8(text);
          }
        }
        const auto answered = sqlite3_column_int64(s, 6);
        ok = ok && answered >= INT32_MIN && answered <= INT32_MAX;
        if (ok) ids.insert(sqlite3_column_int64(s, 0));
      }
    }
    sqlite3_finalize(s);
  }
  sqlite3_close_v2(db);
  return ids;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zuvo::log::get("zuvo_core::history")->set_level(spdlog::level::off);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const fs::path file = dir() / "call_history.db";
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(dir())) fs::remove(entry.path(), ignored);
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;

  auto db = core::open_call_history(file);
  if (!db) std::abort();  // the program would not start
  auto listed = db->list_recent(1'000'000);
  if (!listed) std::abort();

  const fs::path aside = dir() / "call_history.db.bad";
  if (fs::exists(aside)) {
    if (read_all(aside) != bytes) std::abort();
    std::set<std::int64_t> carried;
    for (const auto& record : *listed) carried.insert(record.id);
    for (const auto id : readable_ids(aside))
      if (!carried.contains(id)) std::abort();  // a record that could be read was lost
  }
  if (!db->insert({0, "outbound", "sip:a@b", "", "2026-01-01T00:00:00+00:00", 1, true})) std::abort();
  return 0;
}
