#include <gtest/gtest.h>
#include <sqlite3.h>

#include "temp_dir.hpp"
#include "zuvo/core/call_history.hpp"
#include "zuvo/core/json_decode.hpp"

using namespace zuvo::core;
using zuvo::testing::TempDir;

namespace {

CallRecord record(std::string start_time, std::string uri = "sip:bob@example.com") {
  return {0, "outbound", std::move(uri), "Bob", std::move(start_time), 12, true};
}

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
  EXPECT_TRUE(db.list_recent(0)->empty());
}

TEST(CallHistory, IdsComeFromTheDatabaseAndAreNeverReused) {
  TempDir dir;
  auto db = open_db(dir);
  auto r = record("2026-01-01T00:00:00+00:00");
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
  EXPECT_EQ(*db.insert(r), 3);
}

TEST(CallHistory, DeleteRemovesOneRowAndIgnoresUnknownIds) {
  TempDir dir;
  auto db = open_db(dir);
  auto first = *db.insert(record("2026-01-01T00:00:00+00:00", "sip:a@x"));
  ASSERT_TRUE(db.insert(record("2026-01-02T00:00:00+00:00", "sip:b@x")));
  ASSERT_TRUE(db.remove(first));
  ASSERT_TRUE(db.remove(999));
  auto left = *db.list_recent(10);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].remote_uri, "sip:b@x");
}

TEST(CallHistory, ReopeningKeepsRowsAndUnreadableRowsAreSkipped) {
  TempDir dir;
  { ASSERT_TRUE(open_db(dir).insert(record("2026-01-01T00:00:00+00:00"))); }
  raw_exec(dir,
           "INSERT INTO call_history (direction, remote_uri, start_time, answered) VALUES "
           "(X'00', 'sip:blob@x', '2026-02-01', 1),"
           "('inbound', 'sip:big@x', '2026-02-02', 4294967296),"
           "('inbound', 'sip:five@x', '2026-02-03', 5),"
           "('inbound', CAST(X'FF' AS TEXT), '2026-02-04', 1);");
  auto db = open_db(dir);
  auto rows = *db.list_recent(10);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].remote_uri, "sip:five@x");
  EXPECT_TRUE(rows[0].answered);
  EXPECT_EQ(rows[1].start_time, "2026-01-01T00:00:00+00:00");
}

TEST(CallHistory, FailuresCarryTheirTexts) {
  TempDir dir;
  auto missing = CallHistoryDb::open((dir / "no" / "such" / "call_history.db").string());
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().to_string().find("Failed to open call history DB: "), std::string::npos);

  { open_db(dir); }
  auto read_only = CallHistoryDb::open("file:" + (dir / "call_history.db").string() + "?mode=ro");
  ASSERT_TRUE(read_only);
  auto inserted = read_only->insert(record("2026-01-01T00:00:00+00:00"));
  ASSERT_FALSE(inserted);
  EXPECT_NE(inserted.error().to_string().find("Failed to insert call record: attempt to write a readonly database"),
            std::string::npos);
  EXPECT_NE(read_only->clear_all().error().to_string().find("Clear failed: "), std::string::npos);
  EXPECT_NE(read_only->remove(1).error().to_string().find("Delete failed: "), std::string::npos);

  raw_exec(dir, "DROP TABLE call_history; CREATE TABLE call_history (start_time TEXT);");
  auto wrong_layout = open_db(dir);
  EXPECT_NE(wrong_layout.list_recent(1).error().to_string().find("Query failed: "), std::string::npos);
}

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
