#pragma once
// The Matrix room display-name algorithm: name, else canonical alias, else a name built from the
// room's heroes, else "Empty Room".

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zuvo::matrix {

struct RoomMember {
  std::string user_id;
  std::optional<std::string> display_name;
  std::string membership;  // "join", "invite", "leave", "ban", "knock"
};

struct RoomNameInput {
  std::string own_user_id;
  std::optional<std::string> name;             // m.room.name
  std::optional<std::string> canonical_alias;  // m.room.canonical_alias
  // From the sync summary when the server sent one; otherwise computed from `members`.
  std::optional<std::vector<std::string>> heroes;
  std::optional<std::uint64_t> joined_count;
  std::optional<std::uint64_t> invited_count;
  std::vector<RoomMember> members;
};

std::string compute_room_name(const RoomNameInput& input);

}  // namespace zuvo::matrix
