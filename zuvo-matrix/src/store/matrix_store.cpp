/*
 * Keeps what signed-in Matrix accounts need between runs in one SQLite database: sync position,
 * rooms, members, account data, pickled keys and device ids. MatrixStore::open creates the tables,
 * checks the passphrase and moves old rows before it hands out a store. The instance methods then
 * lock mutex_ and go through Db::query, which lends a cached statement wrapped in a Query. Writes
 * that span several statements run inside a Transaction, so a failure part of the way undoes them
 * together. apply_sync is the main writer, and room_summaries rebuilds the room list from the rows
 * it leaves.
 */
#include "zuvo/matrix/store/matrix_store.hpp"

#include <sqlite3.h>

#include <limits>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "zuvo/core/bounded_json.hpp"
#include "zuvo/core/sqlite.hpp"
#include "zuvo/core/utf8.hpp"
#include "zuvo/matrix/api/room_name.hpp"
#include "zuvo/matrix/store/secrets.hpp"

namespace zuvo::matrix {

using nlohmann::json;

using core::SqlitePtr;
using core::StatementPtr;

namespace {

constexpr int kSchemaVersion = 1;

// Every `user_id` column holds the account key of one sign-in (account_key: homeserver, user,
// device), not the bare user id: a homeserver may claim any user id at login. Stores written
// before held the bare user id; open() moves such rows to their account once (see
// adopt_bare_user_rows).
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS store_meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS sync_position (user_id TEXT PRIMARY KEY, next_batch TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS rooms (
  user_id TEXT NOT NULL,
  room_id TEXT NOT NULL,
  name TEXT,
  canonical_alias TEXT,
  encrypted INTEGER NOT NULL DEFAULT 0,
  notification_count INTEGER NOT NULL DEFAULT 0,
  highlight_count INTEGER NOT NULL DEFAULT 0,
  heroes TEXT,
  joined_count INTEGER,
  invited_count INTEGER,
  PRIMARY KEY (user_id, room_id)
);
CREATE TABLE IF NOT EXISTS room_members (
  user_id TEXT NOT NULL,
  room_id TEXT NOT NULL,
  member_id TEXT NOT NULL,
  display_name TEXT,
  membership TEXT NOT NULL,
  PRIMARY KEY (user_id, room_id, member_id)
);
CREATE TABLE IF NOT EXISTS account_data (
  user_id TEXT NOT NULL,
  type TEXT NOT NULL,
  content TEXT NOT NULL,
  PRIMARY KEY (user_id, type)
);
-- Olm accounts, sessions and megolm sessions, pickled with the store passphrase.
CREATE TABLE IF NOT EXISTS crypto_pickles (
  user_id TEXT NOT NULL,
  kind TEXT NOT NULL,
  id TEXT NOT NULL,
  pickle BLOB NOT NULL,
  PRIMARY KEY (user_id, kind, id)
);
-- The device each sign-in used, so the next one keeps it (and its keys) instead of making another.
CREATE TABLE IF NOT EXISTS own_devices (
  homeserver TEXT NOT NULL,
  login_name TEXT NOT NULL,
  user_id TEXT NOT NULL,
  device_id TEXT NOT NULL,
  PRIMARY KEY (homeserver, login_name)
);
)sql";

// Names as the store keeps them and the page shows them; the rest of a longer name is cut.
constexpr std::size_t kMaxStoredNameChars = 255;

// Makes "hs//" and "hs" the same homeserver, so one sign-in does not end up with two account keys.
// A text made of slashes alone becomes empty.
std::string without_trailing_slashes(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

// Event content comes from other people, so a non-object, a missing key and a value of another
// type all give nullopt instead of a json exception.
std::optional<std::string> string_at(const json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

// A prepared statement bound and stepped in one place; reset on destruction so the cached
// statement can be reused.
class Query {
 public:
  // Borrows both pointers; Db owns them. Two live Query objects for the same SQL text would share
  // one statement, and the end of the first would reset the second, so keep their scopes apart.
  Query(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  Query(const Query&) = delete;
  Query& operator=(const Query&) = delete;
  // The reset ends a read that was not stepped to its last row, which would otherwise stay open on
  // the connection. Clearing the bindings turns the parameters back to NULL, so a value from this
  // use cannot slip into the next.
  ~Query() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }

  Query& bind(int index, const std::string& text) {
    // SQLITE_TRANSIENT makes SQLite copy the text during the call, so a temporary such as prefix +
    // "\xff" may be bound and then go away before the step.
    sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Query& bind(int index, const std::optional<std::string>& text) {
    if (text) return bind(index, *text);
    sqlite3_bind_null(stmt_, index);
    return *this;
  }
  Query& bind(int index, std::int64_t value) {
    sqlite3_bind_int64(stmt_, index, value);
    return *this;
  }
  // SQLite integers are signed, so a value above the signed 64-bit maximum is stored as a negative
  // number and u64() casts it back to the same value. An empty optional binds NULL, which the
  // coalesce() updates in apply_sync read as "keep the old value".
  Query& bind(int index, const std::optional<std::uint64_t>& value) {
    if (value) return bind(index, static_cast<std::int64_t>(*value));
    sqlite3_bind_null(stmt_, index);
    return *this;
  }

  // True while a row is available.
  std::expected<bool, std::string> step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return std::unexpected(std::string(sqlite3_errmsg(db_)));
  }
  // For statements whose rows do not matter: it steps once and treats a returned row as success
  // too. One step carries a plain INSERT, UPDATE or DELETE through to its end.
  std::expected<void, std::string> run() {
    auto stepped = step();
    if (!stepped) return std::unexpected(stepped.error());
    return {};
  }

  std::optional<std::string> text(int column) const {
    if (sqlite3_column_type(stmt_, column) == SQLITE_NULL) return std::nullopt;
    // The text is fetched before its length because sqlite3_column_text may convert the value, and
    // sqlite3_column_bytes then reports the converted size. Copying by length keeps zero bytes
    // inside the value.
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    return std::string(data, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
  }
  std::optional<std::uint64_t> u64(int column) const {
    if (sqlite3_column_type(stmt_, column) == SQLITE_NULL) return std::nullopt;
    return static_cast<std::uint64_t>(sqlite3_column_int64(stmt_, column));
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_;
};

// Members are destroyed in reverse order, so the cached statements go before the connection they
// were prepared on. Swapping the two fields would break that.
struct MatrixStore::Db {
  SqlitePtr db;
  std::unordered_map<std::string, StatementPtr> statements;

  std::expected<void, std::string> exec(const char* sql) { return core::exec_sql(db.get(), sql); }

  // Statements are prepared once and kept; the SQL texts are constants of this file.
  Query query(const std::string& sql) {
    // The SQL text itself is the cache key. When preparing fails the slot stays empty, so the next
    // call with the same text tries again. The failure is thrown, not returned; the methods that
    // write catch it and turn it into their error text.
    auto& slot = statements[sql];
    if (!slot) {
      auto prepared = core::prepare_sql(db.get(), sql.c_str());
      if (!prepared) throw std::runtime_error("cannot prepare statement: " + prepared.error());
      slot = std::move(*prepared);
    }
    return Query(db.get(), slot.get());
  }
};

namespace {

// Rolls back unless committed.
class Transaction {
 public:
  // BEGIN IMMEDIATE takes the write lock at once, so another writer on the database shows up here,
  // through began(), and not halfway through the changes. Callers must check began() before they
  // write.
  explicit Transaction(MatrixStore::Db* db) : db_(db) { ok_ = db_->exec("BEGIN IMMEDIATE").has_value(); }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  // Covers early returns and exceptions alike. A COMMIT that fails leaves committed_ false, so
  // those changes are rolled back here as well.
  ~Transaction() {
    if (ok_ && !committed_) (void)db_->exec("ROLLBACK");
  }
  bool began() const { return ok_; }
  std::expected<void, std::string> commit() {
    auto done = db_->exec("COMMIT");
    committed_ = done.has_value();
    return done;
  }

 private:
  MatrixStore::Db* db_;
  bool ok_ = false;
  bool committed_ = false;
};

}  // namespace

// For "hs/", "u" and "D" the key is ["hs","u","D"]. Its leading bracket is also how
// adopt_bare_user_rows tells a row already keyed by account from an old one. Changing this format
// would cut existing rows off from their account.
std::string account_key(const std::string& homeserver, const std::string& user_id, const std::string& device_id) {
  // A JSON array: no choice of the three texts makes two accounts' keys equal.
  return json::array({without_trailing_slashes(homeserver), user_id, device_id}).dump();
}

namespace {

// Tables whose user_id column holds an account key. own_devices is left out because its user_id
// stays the bare id, which the owner lookup below matches on. The names are pasted into SQL text,
// so they must stay constants.
constexpr const char* kKeyedTables[] = {"sync_position", "rooms", "room_members", "account_data", "crypto_pickles"};

// Rows written under a bare user id (stores from before rows were keyed by account) move to
// the account of the one homeserver and device this installation signed in with as that user.
// When several claimed the same user id nobody can tell whose rows they are: they stay under
// the bare id, where no sign-in reads them. Done once per store.
std::expected<void, std::string> adopt_bare_user_rows(MatrixStore::Db& db) {
  {
    // The marker ends this function early on later opens, so rows that found no single owner the
    // first time are not looked at again.
    auto q = db.query("SELECT 1 FROM store_meta WHERE key = 'rows_by_account'");
    if (q.step().value_or(false)) return {};
  }
  Transaction tx(&db);
  if (!tx.began()) return std::unexpected(std::string(sqlite3_errmsg(db.db.get())));
  std::set<std::string> bare;
  for (const char* table : kKeyedTables) {
    // In SQLite's LIKE the bracket is an ordinary character, so this picks the ids that do not
    // start with one. An account key starts with a bracket and a Matrix user id with an @ sign.
    auto q = db.query(std::string("SELECT DISTINCT user_id FROM ") + table + " WHERE user_id NOT LIKE '[%'");
    while (q.step().value_or(false)) bare.insert(q.text(0).value_or(""));
  }
  for (const auto& user_id : bare) {
    // A set of homeserver and device pairs: two login names that led to the same device count as
    // one owner, while two devices of one user count as two and leave the rows where they are.
    std::set<std::pair<std::string, std::string>> owners;
    auto q = db.query("SELECT homeserver, device_id FROM own_devices WHERE user_id = ?1");
    q.bind(1, user_id);
    while (q.step().value_or(false))
      owners.emplace(without_trailing_slashes(q.text(0).value_or("")), q.text(1).value_or(""));
    // Also skips a user id for which no device was recorded.
    if (owners.size() != 1) continue;
    const std::string key = account_key(owners.begin()->first, user_id, owners.begin()->second);
    for (const char* table : kKeyedTables) {
      // OR IGNORE leaves a row under the bare id when the account already has one with the same
      // key, so the newer row wins and the move does not fail on the conflict.
      auto r = db.query(std::string("UPDATE OR IGNORE ") + table + " SET user_id = ?2 WHERE user_id = ?1")
                   .bind(1, user_id).bind(2, key).run();
      if (!r) return r;
    }
  }
  // Written in the same transaction as the moves, so after a crash either both are there or
  // neither is, and the next open starts over.
  if (auto r = db.exec("INSERT OR REPLACE INTO store_meta (key, value) VALUES ('rows_by_account', '1')"); !r) return r;
  return tx.commit();
}

}  // namespace

MatrixStore::MatrixStore(std::unique_ptr<Db> db) : db_(std::move(db)) {}
MatrixStore::~MatrixStore() = default;

std::expected<std::shared_ptr<MatrixStore>, std::string> MatrixStore::open(const std::filesystem::path& dir,
                                                                           const std::string& passphrase) {
  // Refused before the database is touched, so no store gets created with a check value for an
  // empty passphrase.
  if (passphrase.empty()) return std::unexpected("the store passphrase is empty");
  auto db = std::make_unique<Db>();
  auto opened = core::open_sqlite((dir / kStoreFileName).string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  if (!opened) return std::unexpected("cannot open the store: " + opened.error());
  db->db = std::move(*opened);
  if (auto r = core::use_write_ahead_log(db->db.get()); !r) return std::unexpected("cannot open the store: " + r.error());
  // Runs on each open. IF NOT EXISTS leaves present tables as they are, so a column added to
  // kSchema reaches new stores but not existing ones; those need a step of their own.
  if (auto r = db->exec(kSchema); !r) return std::unexpected("cannot open the store: " + r.error());

  // Db::query throws when a statement cannot be prepared; the catch below turns that into the same
  // kind of error as the returns above.
  try {
    std::optional<std::string> salt;
    std::optional<std::string> check;
    {
      auto q = db->query("SELECT key, value FROM store_meta WHERE key IN ('passphrase_salt', 'passphrase_check')");
      while (q.step().value_or(false)) {
        if (q.text(0) == "passphrase_salt") salt = q.text(1);
        if (q.text(0) == "passphrase_check") check = q.text(1);
      }
    }
    // Both values present means the store has been set up before. The salted hash is compared, so
    // a wrong passphrase is reported here and not later as pickles that cannot be read.
    if (salt && check) {
      if (sha256_base64(*salt + ":" + passphrase) != *check)
        return std::unexpected("the store passphrase does not match this store");
    } else {
      // Reached for a new store, and also when a setup stopped after writing one of the two
      // values: salt and check are then made afresh as a pair, and OR REPLACE overwrites the
      // leftover.
      const std::string new_salt = random_hex(16);
      for (auto [key, value] : {std::pair<std::string, std::string>{"passphrase_salt", new_salt},
                                {"passphrase_check", sha256_base64(new_salt + ":" + passphrase)},
                                {"schema_version", std::to_string(kSchemaVersion)}}) {
        auto r = db->query("INSERT OR REPLACE INTO store_meta (key, value) VALUES (?1, ?2)").bind(1, key).bind(2, value).run();
        if (!r) return std::unexpected("cannot open the store: " + r.error());
      }
    }
    // Comes after the passphrase check, so an open with the wrong passphrase does not move any
    // rows.
    if (auto adopted = adopt_bare_user_rows(*db); !adopted) return std::unexpected("cannot open the store: " + adopted.error());
  } catch (const std::exception& e) {
    return std::unexpected(std::string("cannot open the store: ") + e.what());
  }
  return std::shared_ptr<MatrixStore>(new MatrixStore(std::move(db)));
}

// Returns the token that the last committed apply_sync stored for this account. nullopt means
// there is none, or that the read failed.
std::optional<std::string> MatrixStore::sync_position(const std::string& account) {
  std::scoped_lock lock(mutex_);
  auto q = db_->query("SELECT next_batch FROM sync_position WHERE user_id = ?1");
    q.bind(1, account);
  if (!q.step().value_or(false)) return std::nullopt;
  return q.text(0);
}

namespace {

// Members of one room as one sync response adds them.
struct MemberTally {
  // Starts at the number of rows the table already holds for the room, whatever their membership,
  // so people who left count towards the limit too.
  std::uint64_t stored = 0;
  // Counts refused events, not people: a newcomer who appears twice in one response while the room
  // is full adds two.
  std::uint64_t refused = 0;
};

// Writes one state event into the room's row or its member rows; types not handled here are
// ignored and count as success. The rooms row must exist already, since name, alias and encryption
// are plain UPDATEs. Type and state key are read without a check, so the caller filters with
// is_state_event first.
std::expected<void, std::string> apply_state_event(MatrixStore::Db& db, const std::string& account,
                                                   const std::string& room_id, const json& event,
                                                   MemberTally& members) {
  const std::string type = event["type"];
  const std::string state_key = event["state_key"];
  const json empty = json::object();
  // Missing or malformed content is read as an empty object. The named empty object gives the
  // reference something that lives until the function ends.
  const json& content = event.contains("content") && event["content"].is_object() ? event["content"] : empty;
  if (type == "m.room.name" && state_key.empty()) {
    // Without a string under "name" the optional stays empty and NULL is written, so such an event
    // removes the stored name. The alias below works the same way.
    auto name = string_at(content, "name");
    if (name) name = core::clean_outside_text(*name, kMaxStoredNameChars);
    return db.query("UPDATE rooms SET name = ?3 WHERE user_id = ?1 AND room_id = ?2")
        .bind(1, account).bind(2, room_id).bind(3, name).run();
  }
  if (type == "m.room.canonical_alias" && state_key.empty()) {
    auto alias = string_at(content, "alias");
    if (alias) alias = core::clean_outside_text(*alias, kMaxStoredNameChars);
    return db.query("UPDATE rooms SET canonical_alias = ?3 WHERE user_id = ?1 AND room_id = ?2")
        .bind(1, account).bind(2, room_id).bind(3, alias).run();
  }
  if (type == "m.room.encryption" && state_key.empty()) {
    // Once encrypted, a room stays encrypted: a later state event cannot turn it off.
    if (!string_at(content, "algorithm")) return {};
    // Sets the flag for whatever algorithm is named; its value is not stored.
    return db.query("UPDATE rooms SET encrypted = 1 WHERE user_id = ?1 AND room_id = ?2")
        .bind(1, account).bind(2, room_id).run();
  }
  if (type == "m.room.member") {
    auto membership = string_at(content, "membership");
    if (!membership) return {};
    auto display_name = string_at(content, "displayname");
    if (display_name) display_name = core::clean_outside_text(*display_name, kMaxStoredNameChars);
    // The update comes before the insert so that a known member can still change name or
    // membership in a full room. The limit below then concerns newcomers alone.
    auto updated = db.query("UPDATE room_members SET display_name = ?4, membership = ?5 "
                            "WHERE user_id = ?1 AND room_id = ?2 AND member_id = ?3")
                       .bind(1, account).bind(2, room_id).bind(3, state_key).bind(4, display_name)
                       .bind(5, *membership).run();
    // sqlite3_changes reports on the latest write of this connection, so no other write may come
    // between the update and this line. SQLite counts matched rows even when the values stay the
    // same, so a repeated event is not taken for a newcomer.
    if (!updated || sqlite3_changes(db.db.get()) > 0) return updated;
    // A room keeps at most kMaxMembersPerRoom members; later newcomers are counted, not kept.
    if (members.stored >= kMaxMembersPerRoom) {
      ++members.refused;
      return {};
    }
    ++members.stored;
    return db.query("INSERT INTO room_members (user_id, room_id, member_id, display_name, membership) "
                    "VALUES (?1, ?2, ?3, ?4, ?5)")
        .bind(1, account).bind(2, room_id).bind(3, state_key).bind(4, display_name).bind(5, *membership).run();
  }
  return {};
}

// The schema declares no foreign keys, so the member rows have to be deleted here by hand. It
// opens no transaction of its own: apply_sync calls it inside one, which keeps the two deletes
// together.
std::expected<void, std::string> forget_room(MatrixStore::Db& db, const std::string& account,
                                             const std::string& room_id) {
  if (auto r = db.query("DELETE FROM room_members WHERE user_id = ?1 AND room_id = ?2").bind(1, account).bind(2, room_id).run(); !r)
    return r;
  return db.query("DELETE FROM rooms WHERE user_id = ?1 AND room_id = ?2").bind(1, account).bind(2, room_id).run();
}

}  // namespace

// Applies one sync response in a single transaction that includes the new position. If any part
// fails, the old position stays in force and the same changes can be asked for again. Rooms and
// members over the limits are not errors; they are skipped and counted in the result.
std::expected<SyncApplied, std::string> MatrixStore::apply_sync(const std::string& account,
                                                                 const std::string& own_user_id,
                                                                 const SyncResponse& response) {
  std::scoped_lock lock(mutex_);
  try {
    SyncApplied applied;
    Transaction tx(db_.get());
    if (!tx.began()) return std::unexpected(std::string("cannot write the store: ") + sqlite3_errmsg(db_->db.get()));
    // Counted once and then raised by hand for each room inserted. Rooms forgotten during this
    // response are not subtracted, so their places come free with the next one.
    std::uint64_t rooms_held = 0;
    {
      auto q = db_->query("SELECT count(*) FROM rooms WHERE user_id = ?1");
      q.bind(1, account);
      if (q.step().value_or(false)) rooms_held = q.u64(0).value_or(0);
    }
    for (const auto& room : response.joined) {
      {
        auto known = db_->query("SELECT 1 FROM rooms WHERE user_id = ?1 AND room_id = ?2");
        known.bind(1, account).bind(2, room.room_id);
        // The limit concerns new rooms alone. With kMaxRooms rows held, a known room is still
        // updated, while an unknown one is skipped whole, including its members and counts.
        if (!known.step().value_or(false)) {
          if (rooms_held >= kMaxRooms) {
            ++applied.rooms_refused;
            continue;
          }
          ++rooms_held;
          // The bare row goes in first because the state events and counts below are UPDATEs that
          // need it.
          auto r = db_->query("INSERT INTO rooms (user_id, room_id) VALUES (?1, ?2)").bind(1, account).bind(2, room.room_id).run();
          if (!r) return std::unexpected(r.error());
        }
      }
      MemberTally members;
      {
        auto q = db_->query("SELECT count(*) FROM room_members WHERE user_id = ?1 AND room_id = ?2");
        q.bind(1, account).bind(2, room.room_id);
        if (q.step().value_or(false)) members.stored = q.u64(0).value_or(0);
      }
      // State describes the room before the timeline starts, so it is applied first and a newer
      // timeline event overwrites it. In the other order an old name or membership would win.
      for (const auto* events : {&room.state, &room.timeline}) {
        for (const auto& event : *events) {
          if (!is_state_event(event)) continue;
          if (auto r = apply_state_event(*db_, account, room.room_id, event, members); !r)
            return std::unexpected(r.error());
        }
      }
      applied.members_refused += members.refused;
      std::expected<void, std::string> r;
      if (room.notification_count || room.highlight_count) {
        // A count missing from the response binds NULL and coalesce keeps the stored one: with
        // notifications 3 and no highlight count, the first becomes 3 and the second stays.
        r = db_->query("UPDATE rooms SET notification_count = coalesce(?3, notification_count), "
                       "highlight_count = coalesce(?4, highlight_count) WHERE user_id = ?1 AND room_id = ?2")
                .bind(1, account).bind(2, room.room_id).bind(3, room.notification_count)
                .bind(4, room.highlight_count).run();
        if (!r) return std::unexpected(r.error());
      }
      std::optional<std::string> heroes;
      // Kept as the text of a JSON array, which room_summaries parses again. A response without
      // heroes leaves the stored list alone.
      if (room.heroes) heroes = json(*room.heroes).dump();
      r = db_->query("UPDATE rooms SET heroes = coalesce(?3, heroes), joined_count = coalesce(?4, joined_count), "
                     "invited_count = coalesce(?5, invited_count) WHERE user_id = ?1 AND room_id = ?2")
              .bind(1, account).bind(2, room.room_id).bind(3, heroes).bind(4, room.joined_count)
              .bind(5, room.invited_count).run();
      if (!r) return std::unexpected(r.error());
      // The timeline may end with the user's own leave.
      auto q = db_->query("SELECT membership FROM room_members WHERE user_id = ?1 AND room_id = ?2 AND member_id = ?3");
      q.bind(1, account).bind(2, room.room_id).bind(3, own_user_id);
      // Read after the events above, so it sees what they just wrote. If no row exists for the
      // user, nothing is concluded and the room stays.
      auto own = q.step().value_or(false) ? q.text(0) : std::nullopt;
      if (own && (*own == "leave" || *own == "ban")) {
        if (auto forgotten = forget_room(*db_, account, room.room_id); !forgotten) return std::unexpected(forgotten.error());
      }
    }
    // Runs after the joined rooms, so a room that appears in both lists ends up forgotten.
    // Forgetting a room that is not stored deletes nothing and succeeds.
    for (const auto& room_id : response.left)
      if (auto r = forget_room(*db_, account, room_id); !r) return std::unexpected(r.error());
    for (const auto& event : response.account_data) {
      if (!event.contains("content")) continue;
      // Each type holds one row, and new content replaces the old as a whole without merging. A
      // type that is not a string throws, which rolls back the entire response.
      auto r = db_->query("INSERT OR REPLACE INTO account_data (user_id, type, content) VALUES (?1, ?2, ?3)")
                   .bind(1, account).bind(2, event["type"].get<std::string>()).bind(3, event["content"].dump()).run();
      if (!r) return std::unexpected(r.error());
    }
    auto r = db_->query("INSERT OR REPLACE INTO sync_position (user_id, next_batch) VALUES (?1, ?2)")
                 .bind(1, account).bind(2, response.next_batch).run();
    if (!r) return std::unexpected(r.error());
    if (auto done = tx.commit(); !done) return std::unexpected(done.error());
    return applied;
  } catch (const std::exception& e) {
    return std::unexpected(std::string("cannot write the store: ") + e.what());
  }
}

// Builds the room list from stored rows alone. Direct rooms are gathered first, into a set, so
// that each room below needs just one lookup.
std::vector<RoomSummary> MatrixStore::room_summaries(const std::string& account, const std::string& own_user_id) {
  std::scoped_lock lock(mutex_);
  std::unordered_set<std::string> direct_rooms;
  {
    auto q = db_->query("SELECT content FROM account_data WHERE user_id = ?1 AND type = 'm.direct'");
    q.bind(1, account);
    if (q.step().value_or(false)) {
      // m.direct maps a user id to a list of room ids: {"@b:hs": ["!r1", "!r2"]} marks both rooms
      // as direct. Entries of any other shape are passed over.
      json content = core::parse_json_bounded(q.text(0).value_or("{}")).value;
      if (content.is_object())
        for (const auto& [peer, rooms] : content.items())
          if (rooms.is_array())
            for (const auto& id : rooms)
              if (id.is_string()) direct_rooms.insert(id.get<std::string>());
    }
  }
  std::vector<RoomSummary> out;
  // The rowid follows the order in which rooms were first stored, and updates do not change it, so
  // the list does not jump around between syncs.
  auto q = db_->query("SELECT room_id, name, canonical_alias, notification_count, heroes, joined_count, invited_count "
                      "FROM rooms WHERE user_id = ?1 ORDER BY rowid");
    q.bind(1, account);
  while (q.step().value_or(false)) {
    RoomSummary summary;
    summary.room_id = *q.text(0);
    RoomNameInput input;
    input.own_user_id = own_user_id;
    input.name = q.text(1);
    input.canonical_alias = q.text(2);
    if (auto heroes = q.text(4)) {
      json parsed = core::parse_json_bounded(*heroes).value;
      if (parsed.is_array()) {
        std::vector<std::string> ids;
        // Entries that are not strings are dropped without using up a place; after kMaxHeroes ids
        // the rest are ignored.
        for (const auto& h : parsed)
          if (h.is_string() && ids.size() < kMaxHeroes) ids.push_back(h.get<std::string>());
        input.heroes = std::move(ids);
      }
    }
    input.joined_count = q.u64(5);
    input.invited_count = q.u64(6);
    // Only a room without a name of its own is named after its members: the member rows of
    // every other room are never read here, however many they are.
    const auto given = [](const std::optional<std::string>& text) { return text && !text->empty(); };
    if (!given(input.name) && !given(input.canonical_alias)) {
      // This statement is cached and used again for the next unnamed room. m ends with the block,
      // which resets it in time, while q keeps its place in the outer loop.
      auto m = db_->query("SELECT member_id, display_name, membership FROM room_members WHERE user_id = ?1 AND room_id = ?2");
      m.bind(1, account).bind(2, summary.room_id);
      while (m.step().value_or(false)) input.members.push_back(RoomMember{*m.text(0), m.text(1), *m.text(2)});
    }
    summary.name = core::clean_outside_text(compute_room_name(input), kMaxStoredNameChars);
    summary.is_direct = direct_rooms.contains(summary.room_id);
    const std::uint64_t unread = q.u64(3).value_or(0);
    // A count that does not fit 32 bits is shown as 0 and not cut down to its low bits. 4294967295
    // is kept, 4294967296 gives 0, and so does a stored -1, which u64() returns as a huge number.
    summary.unread_count = unread > std::numeric_limits<std::uint32_t>::max() ? 0 : static_cast<std::uint32_t>(unread);
    out.push_back(std::move(summary));
  }
  return out;
}

// A row stands for membership, because apply_sync deletes it when the user leaves or is banned.
// nullopt therefore covers rooms left, rooms refused for the limit and rooms not yet stored.
std::optional<JoinedRoom> MatrixStore::joined_room(const std::string& account, const std::string& room_id) {
  std::scoped_lock lock(mutex_);
  auto q = db_->query("SELECT encrypted FROM rooms WHERE user_id = ?1 AND room_id = ?2");
    q.bind(1, account).bind(2, room_id);
  if (!q.step().value_or(false)) return std::nullopt;
  return JoinedRoom{room_id, q.u64(0).value_or(0) != 0};
}

// Records a room the user has just created, so that it can be found before a sync brings it. The
// inserts give way to existing rows, so the call is harmless when the sync came first.
std::expected<void, std::string> MatrixStore::add_created_room(const std::string& account,
                                                               const std::string& own_user_id,
                                                               const std::string& room_id,
                                                               const std::vector<std::string>& invited) {
  std::scoped_lock lock(mutex_);
  try {
    Transaction tx(db_.get());
    if (!tx.began()) return std::unexpected(std::string("cannot write the store: ") + sqlite3_errmsg(db_->db.get()));
    auto r = db_->query("INSERT INTO rooms (user_id, room_id) VALUES (?1, ?2) ON CONFLICT DO NOTHING")
                 .bind(1, account).bind(2, room_id).run();
    if (!r) return r;
    // OR IGNORE keeps a row the sync has already written, with its display name and membership.
    // The user's own row goes in first, so their id turning up among the invited does not change
    // "join" to "invite". Names stay NULL until a member event brings one.
    auto member = [&](const std::string& id, const char* membership) {
      return db_->query("INSERT OR IGNORE INTO room_members (user_id, room_id, member_id, display_name, membership) "
                        "VALUES (?1, ?2, ?3, NULL, ?4)")
          .bind(1, account).bind(2, room_id).bind(3, id).bind(4, std::string(membership)).run();
    };
    if (r = member(own_user_id, "join"); !r) return r;
    for (const auto& id : invited)
      if (r = member(id, "invite"); !r) return r;
    return tx.commit();
  } catch (const std::exception& e) {
    return std::unexpected(std::string("cannot write the store: ") + e.what());
  }
}

// Gives nullopt both when nothing is stored and when the stored text does not parse, so a caller
// cannot tell the two apart.
std::optional<json> MatrixStore::account_data(const std::string& account, const std::string& type) {
  std::scoped_lock lock(mutex_);
  auto q = db_->query("SELECT content FROM account_data WHERE user_id = ?1 AND type = ?2");
    q.bind(1, account).bind(2, type);
  if (!q.step().value_or(false)) return std::nullopt;
  auto parsed = core::parse_json_bounded(q.text(0).value_or(""));
  if (!parsed) return std::nullopt;
  return std::move(parsed.value);
}

// Replaces the stored content of this type as a whole, so a caller who changes one entry must pass
// the others along. A later sync that carries the same type overwrites it again.
std::expected<void, std::string> MatrixStore::set_account_data(const std::string& account, const std::string& type,
                                                               const json& content) {
  std::scoped_lock lock(mutex_);
  try {
    return db_->query("INSERT OR REPLACE INTO account_data (user_id, type, content) VALUES (?1, ?2, ?3)")
        .bind(1, account).bind(2, type).bind(3, content.dump()).run();
  } catch (const std::exception& e) {
    return std::unexpected(std::string("cannot write the store: ") + e.what());
  }
}

// Stores the pickle exactly as given and replaces an earlier one with the same kind and id. A
// single statement commits by itself, so no Transaction is needed.
std::expected<void, std::string> MatrixStore::put_pickle(const std::string& account, const std::string& kind,
                                                         const std::string& id, const std::string& pickle) {
  std::scoped_lock lock(mutex_);
  try {
    return db_->query("INSERT OR REPLACE INTO crypto_pickles (user_id, kind, id, pickle) VALUES (?1, ?2, ?3, ?4)")
        .bind(1, account).bind(2, kind).bind(3, id).bind(4, pickle).run();
  } catch (const std::exception& e) {
    return std::unexpected(std::string("cannot write the store: ") + e.what());
  }
}

// nullopt means there is no such row or the read failed.
std::optional<std::string> MatrixStore::get_pickle(const std::string& account, const std::string& kind,
                                                   const std::string& id) {
  std::scoped_lock lock(mutex_);
  auto q = db_->query("SELECT pickle FROM crypto_pickles WHERE user_id = ?1 AND kind = ?2 AND id = ?3");
    q.bind(1, account).bind(2, kind).bind(3, id);
  if (!q.step().value_or(false)) return std::nullopt;
  return q.text(0);
}

// Stores a group of pickles of one kind, all or none: a failed row rolls back those before it.
// When an id occurs twice in rows, the later pickle stays.
std::expected<void, std::string> MatrixStore::put_pickles(const std::string& account, const std::string& kind,
                                                          const std::vector<std::pair<std::string, std::string>>& rows) {
  std::scoped_lock lock(mutex_);
  try {
    Transaction tx(db_.get());
    if (!tx.began()) return std::unexpected(std::string("cannot write the store: ") + sqlite3_errmsg(db_->db.get()));
    for (const auto& [id, pickle] : rows) {
      auto r = db_->query("INSERT OR REPLACE INTO crypto_pickles (user_id, kind, id, pickle) VALUES (?1, ?2, ?3, ?4)")
                   .bind(1, account).bind(2, kind).bind(3, id).bind(4, pickle).run();
      if (!r) return r;
    }
    return tx.commit();
  } catch (const std::exception& e) {
    return std::unexpected(std::string("cannot write the store: ") + e.what());
  }
}

// Ordered by id, so the result does not depend on when the pickles were written. A read that fails
// partway returns the rows gathered up to then.
std::vector<std::pair<std::string, std::string>> MatrixStore::list_pickles(const std::string& account,
                                                                        const std::string& kind) {
  std::scoped_lock lock(mutex_);
  std::vector<std::pair<std::string, std::string>> out;
  auto q = db_->query("SELECT id, pickle FROM crypto_pickles WHERE user_id = ?1 AND kind = ?2 ORDER BY id");
  q.bind(1, account).bind(2, kind);
  while (q.step().value_or(false)) out.emplace_back(q.text(0).value_or(""), q.text(1).value_or(""));
  return out;
}

// A range on id can use the primary key (user_id, kind, id). It also treats % and _ in the prefix
// as ordinary characters, which LIKE would read as wildcards.
std::vector<std::pair<std::string, std::string>> MatrixStore::list_pickles_with_prefix(const std::string& account,
                                                                                    const std::string& kind,
                                                                                    const std::string& prefix) {
  std::scoped_lock lock(mutex_);
  std::vector<std::pair<std::string, std::string>> out;
  // Every id that begins with the prefix sorts between it and the prefix followed by the
  // highest byte; ids are text, so nothing else does.
  auto q = db_->query("SELECT id, pickle FROM crypto_pickles WHERE user_id = ?1 AND kind = ?2 AND id >= ?3 AND id < ?4 "
                      "ORDER BY id");
  // For the prefix "ab" the bounds are "ab" and "ab\xff": "ab" itself and "abc" fall inside, while
  // "ac" sorts after the upper bound. The byte 0xff does not occur in UTF-8 text.
  q.bind(1, account).bind(2, kind).bind(3, prefix).bind(4, prefix + "\xff");
  while (q.step().value_or(false)) {
    auto id = q.text(0).value_or("");
    if (id.starts_with(prefix)) out.emplace_back(std::move(id), q.text(1).value_or(""));
  }
  return out;
}

// Uses the same bounds as list_pickles_with_prefix, so the two must change together. The counting
// happens in SQLite and no pickle is loaded. A failed read gives 0, the same as no match.
std::uint64_t MatrixStore::count_pickles_with_prefix(const std::string& account, const std::string& kind,
                                                     const std::string& prefix) {
  std::scoped_lock lock(mutex_);
  auto q = db_->query("SELECT count(*) FROM crypto_pickles WHERE user_id = ?1 AND kind = ?2 AND id >= ?3 AND id < ?4");
  q.bind(1, account).bind(2, kind).bind(3, prefix).bind(4, prefix + "\xff");
  if (!q.step().value_or(false)) return 0;
  return q.u64(0).value_or(0);
}

// Deleting a pickle that is not there succeeds, so callers need not look first.
std::expected<void, std::string> MatrixStore::delete_pickle(const std::string& account, const std::string& kind,
                                                            const std::string& id) {
  std::scoped_lock lock(mutex_);
  try {
    return db_->query("DELETE FROM crypto_pickles WHERE user_id = ?1 AND kind = ?2 AND id = ?3")
        .bind(1, account).bind(2, kind).bind(3, id).run();
  } catch (const std::exception& e) {
    return std::unexpected(std::string("cannot write the store: ") + e.what());
  }
}

// Offers the remembered device for a login only while its keys are still here. The homeserver must
// be spelled as it was for set_own_device, since own_devices is matched on the exact text;
// trailing slashes are dropped only inside the account key.
std::optional<MatrixStore::OwnDevice> MatrixStore::own_device(const std::string& homeserver,
                                                              const std::string& login_name) {
  std::scoped_lock lock(mutex_);
  try {
    OwnDevice device;
    {
      auto q = db_->query("SELECT user_id, device_id FROM own_devices WHERE homeserver = ?1 AND login_name = ?2");
      q.bind(1, homeserver).bind(2, login_name);
      if (!q.step().value_or(false)) return std::nullopt;
      device = OwnDevice{q.text(0).value_or(""), q.text(1).value_or("")};
    }
    // The device's own pickle is looked up as kind 'account' with the device id as its id, so code
    // that stores it has to use those same two values. Without that row the device id is withheld,
    // as it would be a device whose keys are gone.
    auto q = db_->query("SELECT 1 FROM crypto_pickles WHERE user_id = ?1 AND kind = 'account' AND id = ?2");
    q.bind(1, account_key(homeserver, device.user_id, device.device_id)).bind(2, device.device_id);
    if (!q.step().value_or(false)) return std::nullopt;
    return device;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// One row per homeserver and login name, so a later sign-in replaces the device remembered before.
// user_id is the bare id here, and adopt_bare_user_rows relies on that to find the owner of old
// rows.
std::expected<void, std::string> MatrixStore::set_own_device(const std::string& homeserver,
                                                             const std::string& login_name, const OwnDevice& device) {
  std::scoped_lock lock(mutex_);
  try {
    return db_->query("INSERT OR REPLACE INTO own_devices (homeserver, login_name, user_id, device_id) "
                      "VALUES (?1, ?2, ?3, ?4)")
        .bind(1, homeserver).bind(2, login_name).bind(3, device.user_id).bind(4, device.device_id).run();
  } catch (const std::exception& e) {
    return std::unexpected(std::string("cannot write the store: ") + e.what());
  }
}

// Invited, departed and banned people are left out, and so are members whom apply_sync refused for
// the limit, since they have no row. Sorting by id gives the same order on each call.
std::vector<std::string> MatrixStore::joined_members(const std::string& account, const std::string& room_id) {
  std::scoped_lock lock(mutex_);
  std::vector<std::string> out;
  auto q = db_->query("SELECT member_id FROM room_members WHERE user_id = ?1 AND room_id = ?2 AND membership = 'join' "
                      "ORDER BY member_id");
  q.bind(1, account).bind(2, room_id);
  while (q.step().value_or(false)) out.push_back(q.text(0).value_or(""));
  return out;
}

}  // namespace zuvo::matrix
