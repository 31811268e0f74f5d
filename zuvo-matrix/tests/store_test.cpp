// The store's rows belong to one account (homeserver, user id, device); stores written when rows
// were keyed by the user id alone are carried over once.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "temp_dir.hpp"
#include "zuvo/matrix/store/matrix_store.hpp"

namespace zuvo::matrix {
namespace {

void run_sql(const std::filesystem::path& dir, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((dir / kStoreFileName).c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
  sqlite3_free(error);
  sqlite3_close(db);
}

TEST(MatrixStoreAccounts, RowsOfAnOlderStoreGoToTheirOneAccountAndNoOther) {
  zuvo::testing::TempDir dir;
  { ASSERT_TRUE(MatrixStore::open(dir.path(), "pw")); }
  // As an older store left them: rows under bare user ids. @ann signed in on one server and
  // device; @bob's id was claimed by two servers, so nobody can tell whose rows those are.
  run_sql(dir.path(), R"sql(
    DELETE FROM store_meta WHERE key = 'rows_by_account';
    INSERT INTO own_devices VALUES ('https://a.example/', 'ann', '@ann:a', 'ANNDEV');
    INSERT INTO own_devices VALUES ('https://a.example', 'bob', '@bob:a', 'BOBDEV');
    INSERT INTO own_devices VALUES ('https://b.example', 'bob', '@bob:a', 'EVEDEV');
    INSERT INTO sync_position VALUES ('@ann:a', 'ann-token');
    INSERT INTO sync_position VALUES ('@bob:a', 'bob-token');
    INSERT INTO rooms (user_id, room_id, name) VALUES ('@ann:a', '!board:a', 'Board');
    INSERT INTO crypto_pickles VALUES ('@ann:a', 'account', 'ANNDEV', 'pickle');
  )sql");
  auto store = MatrixStore::open(dir.path(), "pw");
  ASSERT_TRUE(store) << store.error();
  const std::string ann = account_key("https://a.example", "@ann:a", "ANNDEV");
  EXPECT_EQ((*store)->sync_position(ann), "ann-token");
  ASSERT_EQ((*store)->room_summaries(ann, "@ann:a").size(), 1u);
  EXPECT_EQ((*store)->own_device("https://a.example/", "ann")->device_id, "ANNDEV");
  // The same user id on another server or device sees none of it.
  EXPECT_EQ((*store)->sync_position(account_key("https://b.example", "@ann:a", "ANNDEV")), std::nullopt);
  EXPECT_TRUE((*store)->room_summaries(account_key("https://a.example", "@ann:a", "OTHER"), "@ann:a").empty());
  EXPECT_EQ((*store)->sync_position(account_key("https://a.example", "@bob:a", "BOBDEV")), std::nullopt);
  EXPECT_EQ((*store)->sync_position(account_key("https://b.example", "@bob:a", "EVEDEV")), std::nullopt);
  // No choice of texts makes two accounts' keys equal.
  EXPECT_NE(account_key("https://a", "@x:a\",\"y", "z"), account_key("https://a", "@x:a", "y\",\"z"));
}

}  // namespace
}  // namespace zuvo::matrix
