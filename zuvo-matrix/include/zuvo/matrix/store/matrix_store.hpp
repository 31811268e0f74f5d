#pragma once
// The chat client's SQLite store in "matrix_store": joined rooms with the state the room list
// needs, account data, the sync position, and (for end-to-end encryption) pickled keys. Every row
// belongs to one account: the homeserver, the user id it gave at sign-in and the device
// (account_key). A homeserver can claim any user id, so the user id alone would let one server
// read and sync with another's rooms and keys. Each account's rows stay for its own next
// sign-in; no other account reads them.
//
// The store is opened with a passphrase: the first open records a salted check value, later
// opens with another passphrase fail. Encryption keys kept here are pickled with that passphrase.
//
// One connection shared by the sync thread and the operations; the store's own mutex is the only
// lock taken inside it, and no call holds it while doing network work.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "zuvo/matrix/api/sync_response.hpp"
#include "zuvo/matrix/api/types.hpp"

struct sqlite3;

namespace zuvo::matrix {

inline constexpr const char* kStoreFileName = "matrix.sqlite3";

// What one account may hold: more rooms or more members in one room are counted and left out,
// so a homeserver cannot grow the store (and every later room list) without end.
inline constexpr std::uint64_t kMaxRooms = 10000;
inline constexpr std::uint64_t kMaxMembersPerRoom = 50000;

// The key of every row of one sign-in.
std::string account_key(const std::string& homeserver, const std::string& user_id, const std::string& device_id);

// What one sync response could not add.
struct SyncApplied {
  std::uint64_t rooms_refused = 0;
  std::uint64_t members_refused = 0;
};

struct JoinedRoom {
  std::string room_id;
  bool encrypted = false;
};

class MatrixStore {
 public:
  static std::expected<std::shared_ptr<MatrixStore>, std::string> open(const std::filesystem::path& dir,
                                                                       const std::string& passphrase);
  ~MatrixStore();
  MatrixStore(const MatrixStore&) = delete;
  MatrixStore& operator=(const MatrixStore&) = delete;

  // `account` is an account_key everywhere below; `own_user_id` the user id of that account.
  std::optional<std::string> sync_position(const std::string& account);

  // One sync response in one transaction, the new sync position included: a crash never leaves
  // a position that points past state the store does not hold.
  std::expected<SyncApplied, std::string> apply_sync(const std::string& account, const std::string& own_user_id,
                                                     const SyncResponse& response);

  // Joined rooms in the order the store first saw them.
  std::vector<RoomSummary> room_summaries(const std::string& account, const std::string& own_user_id);
  std::optional<JoinedRoom> joined_room(const std::string& account, const std::string& room_id);

  // A room this user just created and joined, known before the sync loop reports it.
  std::expected<void, std::string> add_created_room(const std::string& account, const std::string& own_user_id,
                                                    const std::string& room_id,
                                                    const std::vector<std::string>& invited);

  std::optional<nlohmann::json> account_data(const std::string& account, const std::string& type);
  std::expected<void, std::string> set_account_data(const std::string& account, const std::string& type,
                                                    const nlohmann::json& content);

  // Opaque pickles of the encryption layer (already encrypted with the passphrase).
  std::expected<void, std::string> put_pickle(const std::string& account, const std::string& kind,
                                              const std::string& id, const std::string& pickle);
  std::optional<std::string> get_pickle(const std::string& account, const std::string& kind, const std::string& id);
  // Several rows of one kind in one transaction.
  std::expected<void, std::string> put_pickles(const std::string& account, const std::string& kind,
                                               const std::vector<std::pair<std::string, std::string>>& rows);
  // Every (id, pickle) of one kind, in id order.
  std::vector<std::pair<std::string, std::string>> list_pickles(const std::string& account, const std::string& kind);
  // Those whose id begins with `prefix` (read through the index: only those rows are touched).
  std::vector<std::pair<std::string, std::string>> list_pickles_with_prefix(const std::string& account,
                                                                            const std::string& kind,
                                                                            const std::string& prefix);
  std::uint64_t count_pickles_with_prefix(const std::string& account, const std::string& kind,
                                          const std::string& prefix);
  std::expected<void, std::string> delete_pickle(const std::string& account, const std::string& kind,
                                                 const std::string& id);

  // The device this installation last signed in as with this login name on this homeserver,
  // when its encryption keys (under that account) are still here: the next password login asks
  // for it again.
  struct OwnDevice {
    std::string user_id;
    std::string device_id;
  };
  std::optional<OwnDevice> own_device(const std::string& homeserver, const std::string& login_name);
  std::expected<void, std::string> set_own_device(const std::string& homeserver, const std::string& login_name,
                                                  const OwnDevice& device);

  // The members of a room whose membership is "join", the user included.
  std::vector<std::string> joined_members(const std::string& account, const std::string& room_id);

  struct Db;  // the connection and its prepared statements, private to the implementation

 private:
  explicit MatrixStore(std::unique_ptr<Db> db);
  std::unique_ptr<Db> db_;
  std::mutex mutex_;
};

}  // namespace zuvo::matrix
