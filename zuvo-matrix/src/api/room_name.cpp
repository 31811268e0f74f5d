/*
 * Works out the name to show for a room. An explicit name wins, then the canonical alias, and
 * otherwise the name is built from the members: heroes are chosen, turned into display names and
 * joined, with a count of those not listed. The result depends on the input alone.
 */
#include "zuvo/matrix/api/room_name.hpp"

#include <algorithm>

namespace zuvo::matrix {

namespace {

constexpr std::size_t kMaxHeroes = 5;

bool present(const std::optional<std::string>& text) { return text && !text->empty(); }

bool is_current(const RoomMember& m) { return m.membership == "join" || m.membership == "invite"; }

// A member's name as others see it; a display name shared with another current member is
// followed by the user id so the two stay distinguishable.
std::string member_name(const RoomNameInput& input, const std::string& user_id) {
  auto it = std::find_if(input.members.begin(), input.members.end(),
                         [&](const RoomMember& m) { return m.user_id == user_id; });
  // Unknown members and those with an empty display name appear under their user id.
  if (it == input.members.end() || !present(it->display_name)) return user_id;
  const std::string& name = *it->display_name;
  bool shared = std::any_of(input.members.begin(), input.members.end(), [&](const RoomMember& m) {
    // Former members do not count here, so a name shared only with someone who left stays short.
    return m.user_id != user_id && is_current(m) && m.display_name == name;
  });
  return shared ? name + " (" + user_id + ")" : name;
}

// Picks current members, or former ones when `current` is false, leaving out the own user. Sorting
// before the cut makes the choice independent of the input order.
std::vector<std::string> fallback_heroes(const RoomNameInput& input, bool current) {
  std::vector<std::string> ids;
  for (const auto& m : input.members)
    if (m.user_id != input.own_user_id && is_current(m) == current) ids.push_back(m.user_id);
  std::sort(ids.begin(), ids.end());
  if (ids.size() > kMaxHeroes) ids.resize(kMaxHeroes);
  return ids;
}

std::string join_names(const std::vector<std::string>& names) {
  if (names.empty()) return {};
  if (names.size() == 1) return names.front();
  std::string out;
  for (std::size_t i = 0; i + 1 < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += names[i];
  }
  return out + " and " + names.back();
}

}  // namespace

std::string compute_room_name(const RoomNameInput& input) {
  if (present(input.name)) return *input.name;
  if (present(input.canonical_alias)) return *input.canonical_alias;

  std::uint64_t joined = 0;
  std::uint64_t invited = 0;
  for (const auto& m : input.members) {
    if (m.membership == "join") ++joined;
    if (m.membership == "invite") ++invited;
  }
  // Counts given in the input replace the tallies, since the member list may not match them.
  if (input.joined_count) joined = *input.joined_count;
  if (input.invited_count) invited = *input.invited_count;
  const std::uint64_t total = joined + invited;

  std::vector<std::string> hero_ids;
  // A given but empty hero list is respected; the fallback runs only when there is none.
  if (input.heroes) {
    for (const auto& id : *input.heroes)
      if (id != input.own_user_id) hero_ids.push_back(id);
  } else {
    hero_ids = fallback_heroes(input, total > 1);
  }
  std::vector<std::string> names;
  for (const auto& id : hero_ids) names.push_back(member_name(input, id));

  if (total > 1 && !names.empty()) {
    // The 1 is the own user, and the comparison keeps the unsigned subtraction from wrapping. With
    // a total of 8 and five names, 8 - 1 - 5 leaves "and 2 others".
    const std::uint64_t others = total - 1 > names.size() ? total - 1 - names.size() : 0;
    if (others == 0) return join_names(names);
    std::string listed;
    for (std::size_t i = 0; i < names.size(); ++i) listed += (i > 0 ? ", " : "") + names[i];
    return listed + " and " + std::to_string(others) + (others == 1 ? " other" : " others");
  }
  // Reached with at most one member left; the names then tell who used to be there.
  if (!names.empty()) return "Empty Room (was " + join_names(names) + ")";
  return "Empty Room";
}

}  // namespace zuvo::matrix
