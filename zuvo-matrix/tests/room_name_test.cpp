/*
 * Checks compute_room_name against a table of room states, each with the exact name expected. The
 * rows go from an explicit name, through the alias, to names built from other members, and end
 * with rooms where nobody else is left. Heroes come either from the input's own list or, when that
 * is nullopt, from the member list.
 */
#include <gtest/gtest.h>

#include "zuvo/matrix/api/room_name.hpp"

using namespace zuvo::matrix;

namespace {
// Membership defaults to "join", so only rows about invited or departed members spell it out.
RoomMember m(const char* id, std::optional<std::string> name, const char* membership = "join") {
  return {id, std::move(name), membership};
}
}  // namespace

TEST(RoomName, DisplayNameAlgorithm) {
  const std::string me = "@me:hs";
  using Heroes = std::optional<std::vector<std::string>>;
  struct Case {
    const char* what;
    RoomNameInput input;
    const char* expected;
  };
  // Where heroes and counts are given, the counts include the user: 5 and 1 make 6, less the user
  // leaves 5, less the two named heroes leaves "3 others". With 3 and 0 and one hero, 2 remain and
  // 1 is unnamed, hence the singular "1 other". In the last row seven members leave six besides
  // the user; five are named and one is counted.
  const Case cases[] = {
      {"explicit name wins", {me, "Team", "#team:hs", std::nullopt, {}, {}, {m("@me:hs", "Me"), m("@a:hs", "Ann")}},
       "Team"},
      {"empty name falls to alias", {me, "", "#team:hs", std::nullopt, {}, {}, {}}, "#team:hs"},
      {"one other member", {me, {}, {}, std::nullopt, {}, {}, {m("@me:hs", "Me"), m("@a:hs", "Ann")}}, "Ann"},
      {"member without display name shows its id", {me, {}, {}, std::nullopt, {}, {}, {m("@me:hs", {}), m("@a:hs", {})}},
       "@a:hs"},
      {"invited member counts", {me, {}, {}, std::nullopt, {}, {}, {m("@me:hs", {}), m("@b:hs", "Bob", "invite")}},
       "Bob"},
      {"two others",
       {me, {}, {}, std::nullopt, {}, {}, {m("@me:hs", {}), m("@a:hs", "Ann"), m("@b:hs", "Bob")}},
       "Ann and Bob"},
      {"three others",
       {me, {}, {}, std::nullopt, {}, {}, {m("@me:hs", {}), m("@a:hs", "Ann"), m("@b:hs", "Bob"), m("@c:hs", "Cy")}},
       "Ann, Bob and Cy"},
      {"summary heroes and counts beyond them",
       {me, {}, {}, Heroes{{"@a:hs", "@b:hs"}}, 5, 1, {m("@a:hs", "Ann"), m("@b:hs", "Bob")}},
       "Ann, Bob and 3 others"},
      {"one more than heroes", {me, {}, {}, Heroes{{"@a:hs"}}, 3, 0, {m("@a:hs", "Ann")}}, "Ann and 1 other"},
      {"duplicate display names are told apart",
       {me, {}, {}, std::nullopt, {}, {}, {m("@me:hs", {}), m("@a:hs", "Sam"), m("@b:hs", "Sam")}},
       "Sam (@a:hs) and Sam (@b:hs)"},
      {"alone after others left",
       {me, {}, {}, std::nullopt, {}, {}, {m("@me:hs", {}), m("@a:hs", "Ann", "leave"), m("@b:hs", "Bob", "leave")}},
       "Empty Room (was Ann and Bob)"},
      {"alone with summary heroes", {me, {}, {}, Heroes{{"@a:hs"}}, 1, 0, {m("@a:hs", "Ann", "leave")}},
       "Empty Room (was Ann)"},
      {"alone, nobody ever", {me, {}, {}, std::nullopt, {}, {}, {m("@me:hs", "Me")}}, "Empty Room"},
      {"nothing known", {me, {}, {}, std::nullopt, {}, {}, {}}, "Empty Room"},
      {"own id in summary heroes is ignored", {me, {}, {}, Heroes{{"@me:hs", "@a:hs"}}, 2, 0, {m("@a:hs", "Ann")}},
       "Ann"},
      {"at most five computed heroes",
       {me, {}, {}, std::nullopt, {}, {},
        {m("@me:hs", {}), m("@a:hs", {}), m("@b:hs", {}), m("@c:hs", {}), m("@d:hs", {}), m("@e:hs", {}),
         m("@f:hs", {})}},
       "@a:hs, @b:hs, @c:hs, @d:hs, @e:hs and 1 other"},
  };
  // Streams the row's label, since the names alone would not tell which case failed.
  for (const auto& c : cases) EXPECT_EQ(compute_room_name(c.input), c.expected) << c.what;
}
