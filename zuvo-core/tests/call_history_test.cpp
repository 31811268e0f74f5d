/*
 * Checks the call history store, using real SQLite files in temporary folders. The first group
 * works on CallHistoryDb directly and covers order, ids, deletion, unreadable rows, error texts
 * and the JSON form. The recovery group goes through open_call_history: a damaged file must be set
 * aside under a .bad name with its readable records carried over, and a sound one left alone. The
 * inner blocks in these tests close a store before its file is touched from outside.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "temp_dir.hpp"
#include "zuvo/core/call_history.hpp"
#include "zuvo/core/json_decode.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>

using namespace zuvo::core;
using zuvo::testing::TempDir;

namespace {

// The id stays 0 because the database assigns the real one on insert.
CallRecord record(std::string start_time, std::string uri = "sip:bob@example.com") {
  return {0, "outbound", std::move(uri), "Bob", std::move(start_time), 12, true};
}

// Throws instead of using ASSERT, which works only in functions that return void; gtest reports
// the exception as a failure of the running test.
CallHistoryDb open_db(const TempDir& dir) {
  auto db = CallHistoryDb::open((dir / "call_history.db").string());
  if (!db) throw std::runtime_error(db.error().to_string());
  return std::move(*db);
}

// Writes rows the store itself would never write, through a second connection.
void raw_exec(const TempDir& dir, const char* sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((dir / "call_history.db").c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);
}

}  // namespace

// Rows go in out of order, so insertion order cannot pass for sorting. The two times within the
// same second differ only by the fraction, and the one with .5 has to come first.
TEST(CallHistory, ListsNewestFirstWithinTheLimit) {
  TempDir dir;
  auto db = open_db(dir);
  for (const char* t : {"2026-01-02T10:00:00+00:00", "2026-03-01T09:00:00.5+00:00", "2025-12-31T23:59:59+00:00",
                        "2026-03-01T09:00:00+00:00"})
    ASSERT_TRUE(db.insert(record(t)));

  auto all = db.list_recent(100);
  ASSERT_TRUE(all);
  std::vector<std::string> times;
  for (const auto& r : *all) times.push_back(r.start_time);
  EXPECT_EQ(times, (std::vector<std::string>{"2026-03-01T09:00:00.5+00:00", "2026-03-01T09:00:00+00:00",
                                             "2026-01-02T10:00:00+00:00", "2025-12-31T23:59:59+00:00"}));

  auto two = db.list_recent(2);
  ASSERT_TRUE(two);
  ASSERT_EQ(two->size(), 2u);
  EXPECT_EQ((*two)[0].start_time, times[0]);
  // A limit of 0 means no rows, not an unlimited list.
  EXPECT_TRUE(db.list_recent(0)->empty());
}

TEST(CallHistory, IdsComeFromTheDatabaseAndAreNeverReused) {
  TempDir dir;
  auto db = open_db(dir);
  auto r = record("2026-01-01T00:00:00+00:00");
  // The caller's id must be ignored: the insert below returns 1, not 42.
  r.id = 42;
  r.remote_name = "";
  EXPECT_EQ(*db.insert(r), 1);
  r.start_time = "2026-01-02T00:00:00+00:00";
  EXPECT_EQ(*db.insert(r), 2);
  auto listed = *db.list_recent(10);
  EXPECT_EQ(listed[0].remote_name, "");
  EXPECT_EQ(listed[1], (CallRecord{1, "outbound", "sip:bob@example.com", "", "2026-01-01T00:00:00+00:00", 12, true}));

  ASSERT_TRUE(db.clear_all());
  EXPECT_TRUE(db.list_recent(10)->empty());
  // Ids 1 and 2 were cleared, yet counting goes on at 3, so an old id can never point to a newer
  // call.
  EXPECT_EQ(*db.insert(r), 3);
}

TEST(CallHistory, DeleteRemovesOneRowAndIgnoresUnknownIds) {
  TempDir dir;
  auto db = open_db(dir);
  auto first = *db.insert(record("2026-01-01T00:00:00+00:00", "sip:a@x"));
  ASSERT_TRUE(db.insert(record("2026-01-02T00:00:00+00:00", "sip:b@x")));
  ASSERT_TRUE(db.remove(first));
  // Removing an id that does not exist counts as success.
  ASSERT_TRUE(db.remove(999));
  auto left = *db.list_recent(10);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].remote_uri, "sip:b@x");
}

TEST(CallHistory, ReopeningKeepsRowsAndUnreadableRowsAreSkipped) {
  TempDir dir;
  { ASSERT_TRUE(open_db(dir).insert(record("2026-01-01T00:00:00+00:00"))); }
  // Of these four rows only the third can be read: the first has a blob as direction, the second
  // an answered value of 2^32, and the fourth a URI that is not UTF-8. An answered value of 5 is
  // accepted and reads as true.
  raw_exec(dir,
           "INSERT INTO call_history (direction, remote_uri, start_time, answered) VALUES "
           "(X'00', 'sip:blob@x', '2026-02-01', 1),"
           "('inbound', 'sip:big@x', '2026-02-02', 4294967296),"
           "('inbound', 'sip:five@x', '2026-02-03', 5),"
           "('inbound', CAST(X'FF' AS TEXT), '2026-02-04', 1);");
  auto db = open_db(dir);
  auto rows = *db.list_recent(10);
  // The one good row from here plus the row stored before reopening; the bad rows neither show up
  // nor make the listing fail.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].remote_uri, "sip:five@x");
  EXPECT_TRUE(rows[0].answered);
  EXPECT_EQ(rows[1].start_time, "2026-01-01T00:00:00+00:00");
}

TEST(CallHistory, FailuresCarryTheirTexts) {
  TempDir dir;
  // SQLite creates a missing file but not missing folders, so this open has to fail.
  auto missing = CallHistoryDb::open((dir / "no" / "such" / "call_history.db").string());
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().to_string().find("Failed to open call history DB: "), std::string::npos);

  { open_db(dir); }
  // The block above has already created the file and its table, so a read-only open succeeds and
  // the failure appears only when something is written.
  auto read_only = CallHistoryDb::open("file:" + (dir / "call_history.db").string() + "?mode=ro");
  ASSERT_TRUE(read_only);
  auto inserted = read_only->insert(record("2026-01-01T00:00:00+00:00"));
  ASSERT_FALSE(inserted);
  EXPECT_NE(inserted.error().to_string().find("Failed to insert call record: attempt to write a readonly database"),
            std::string::npos);
  EXPECT_NE(read_only->clear_all().error().to_string().find("Clear failed: "), std::string::npos);
  EXPECT_NE(read_only->remove(1).error().to_string().find("Delete failed: "), std::string::npos);

  raw_exec(dir, "DROP TABLE call_history; CREATE TABLE call_history (start_time TEXT);");
  // open_db throws if opening fails, so this also shows that the wrong columns are noticed by the
  // query and not by the open.
  auto wrong_layout = open_db(dir);
  EXPECT_NE(wrong_layout.list_recent(1).error().to_string().find("Query failed: "), std::string::npos);
}

// Compares the dumped text itself, which fixes the key order and the compact form as well as the
// values.
TEST(CallHistory, RecordJsonForm) {
  CallRecord r{7, "inbound", "sip:a@b", "", "2026-01-01T00:00:00+00:00", 0, false};
  const char* json =
      R"({"id":7,"direction":"inbound","remote_uri":"sip:a@b","remote_name":"","start_time":"2026-01-01T00:00:00+00:00","duration_secs":0,"answered":false})";
  EXPECT_EQ(to_json(r).dump(), json);
  EXPECT_EQ(call_record_from_json(Json::parse(json)), r);

  Json missing = Json::parse(json);
  missing.erase("answered");
  try {
    call_record_from_json(missing);
    FAIL();
  } catch (const JsonDecodeError& e) {
    EXPECT_STREQ(e.what(), "missing field `answered`");
  }
}

namespace {

std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

// Start-up opens the store through open_call_history: a damaged file must never stop the program
// or disappear.
TEST(CallHistoryRecovery, AFileThatIsNoDatabaseIsKeptAsideAndANewStoreTakesItsPlace) {
  TempDir dir;
  const auto path = dir / "call_history.db";
  // The explicit length of 16 keeps the null byte that ends SQLite's header text. The file
  // therefore starts like a database, and only what follows gives it away.
  const std::string garbage = std::string("SQLite format 3\0", 16) + std::string(200, '\x7f');
  std::ofstream(path, std::ios::binary) << garbage;

  {
    auto db = open_call_history(path);
    ASSERT_TRUE(db.has_value()) << db.error().to_string();
    // The copy set aside must match byte for byte, so nothing in the damaged file is lost.
    EXPECT_EQ(file_bytes(dir / "call_history.db.bad"), garbage);
    ASSERT_TRUE(db->insert(record("2026-01-01T00:00:00+00:00")).has_value());
    EXPECT_EQ(db->list_recent(10)->size(), 1u);
  }

  // A second damaged file never overwrites the first one kept aside.
  std::ofstream(dir / "other.db", std::ios::binary) << "not sqlite at all";
  // The rename replaces the working store from the block above with a second damaged file.
  std::filesystem::rename(dir / "other.db", path);
  ASSERT_TRUE(open_call_history(path).has_value());
  EXPECT_EQ(file_bytes(dir / "call_history.db.bad"), garbage);
  // The name .bad is taken, so the second file gets the suffix .1.
  EXPECT_EQ(file_bytes(dir / "call_history.db.bad.1"), "not sqlite at all");
}

TEST(CallHistoryRecovery, RecordsThatStillReadAreCarriedOverWithTheirIds) {
  TempDir dir;
  const auto path = dir / "call_history.db";
  {
    auto db = open_db(dir);
    // Seconds repeat after 60 rows, so each start time occurs five times and the recovery has to
    // keep rows that differ only in their id.
    for (int i = 0; i < 300; ++i) ASSERT_TRUE(db.insert(record("2026-01-01T00:00:" + std::to_string(i % 60) + "+00:00")));
  }
  // Damage the index's pages only: the table still reads, the file fails its check.
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
  sqlite3_stmt* s = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(raw, "SELECT rootpage FROM sqlite_schema WHERE name = 'idx_start_time'", -1, &s, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
  // Read before the finalize, after which the statement's columns are gone.
  const auto index_root = sqlite3_column_int64(s, 0);
  sqlite3_finalize(s);
  // Moves everything from the write-ahead log into the main file, so the bytes damaged below are
  // the ones SQLite will read.
  sqlite3_exec(raw, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
  sqlite3_close(raw);
  {
    std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
    // Pages are numbered from 1 and taken to be 4096 bytes long: root page 3 would start at 2 *
    // 4096 = 8192, and the noise at 8200.
    f.seekp((index_root - 1) * 4096 + 8);
    const std::string noise(64, '\x5a');
    f.write(noise.data(), static_cast<std::streamsize>(noise.size()));
  }

  auto db = open_call_history(path);
  ASSERT_TRUE(db.has_value()) << db.error().to_string();
  EXPECT_TRUE(std::filesystem::exists(dir / "call_history.db.bad"));
  auto rows = db->list_recent(1000);
  ASSERT_TRUE(rows.has_value());
  EXPECT_EQ(rows->size(), 300u);
  // New rows continue after the carried-over ids.
  auto id = db->insert(record("2026-02-01T00:00:00+00:00"));
  ASSERT_TRUE(id.has_value());
  // The 300 carried-over rows kept ids 1 to 300, so the next one is 301.
  EXPECT_EQ(*id, 301);
}

// Found by fuzzing: a damaged header byte declared the file read-only; it opened and listed, but
// no finished call could be stored any more.
TEST(CallHistoryRecovery, AStoreThatRefusesNewRowsIsReplacedWithItsRecords) {
  TempDir dir;
  const auto path = dir / "call_history.db";
  {
    auto db = open_db(dir);
    ASSERT_TRUE(db.insert(record("2026-01-01T00:00:00+00:00")));
    ASSERT_TRUE(db.insert(record("2026-01-02T00:00:00+00:00")));
  }
  {
    // Opening for both reading and writing keeps the contents; writing alone would empty the file.
    std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(18);  // the file format's write version: above 2 means "read only"
    f.put('\x05');
  }
  auto db = open_call_history(path);
  ASSERT_TRUE(db.has_value()) << db.error().to_string();
  EXPECT_TRUE(std::filesystem::exists(dir / "call_history.db.bad"));
  EXPECT_EQ(db->list_recent(10)->size(), 2u);
  // This insert is the point of the test: listing alone would also have worked on the damaged
  // file.
  EXPECT_TRUE(db->insert(record("2026-01-03T00:00:00+00:00")).has_value());
}

TEST(CallHistoryRecovery, ASoundStoreIsOpenedAsItIs) {
  TempDir dir;
  { ASSERT_TRUE(open_db(dir).insert(record("2026-01-01T00:00:00+00:00"))); }
  auto db = open_call_history(dir / "call_history.db");
  ASSERT_TRUE(db.has_value());
  EXPECT_EQ(db->list_recent(10)->size(), 1u);
  // No .bad file may appear, or every start would move a good store aside.
  EXPECT_FALSE(std::filesystem::exists(dir / "call_history.db.bad"));
  // And a missing one is created, as before.
  TempDir empty;
  EXPECT_TRUE(open_call_history(empty / "call_history.db").has_value());
  // A missing folder is not created, so this still reports an error.
  EXPECT_FALSE(open_call_history(empty / "no" / "dir" / "call_history.db").has_value());
}
