#include <gtest/gtest.h>

#include "zuvo/matrix/api/identifiers.hpp"

using namespace zuvo::matrix;

TEST(Identifiers, RoomIds) {
  struct Case {
    std::string text;
    const char* error;  // nullptr: accepted
  };
  const Case cases[] = {
      {"!abc:example.org", nullptr},
      {"!abc:example.org:8448", nullptr},
      {"!abc:[::1]:8448", nullptr},
      {"!abc:127.0.0.1", nullptr},
      {"!NoServerPart31chars", nullptr},  // newer room versions carry no server part
      {"abc:example.org", "leading sigil is incorrect or missing"},
      {"#alias:example.org", "leading sigil is incorrect or missing"},
      {"", "leading sigil is incorrect or missing"},
      {"!", "identifier or one of its parts is empty"},
      {"!:example.org", "identifier or one of its parts is empty"},
      {"!a b:example.org", "identifier contains invalid characters"},
      {"!abc:exa mple.org", "server name is not a valid IP address or domain name"},
      {"!abc:", "server name is not a valid IP address or domain name"},
      {"!abc:host:99999999", "server name is not a valid IP address or domain name"},
      {"!" + std::string(255, 'a'), "identifier exceeds the maximum length of 255 bytes"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_room_id(c.text);
    if (c.error == nullptr) {
      EXPECT_EQ(parsed.value_or("<error>"), c.text);
    } else {
      ASSERT_FALSE(parsed) << c.text;
      EXPECT_EQ(parsed.error(), c.error) << c.text;
    }
  }
}

TEST(Identifiers, UserIds) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"@ann:example.org", nullptr},
      {"@Old=Style_user:localhost:8008", nullptr},
      {"ann:example.org", "leading sigil is incorrect or missing"},
      {"@ann", "required colon is missing"},
      {"@:example.org", "identifier or one of its parts is empty"},
      {"@a n:example.org", "localpart contains invalid characters"},
      {"@ann:", "server name is not a valid IP address or domain name"},
      {"@ann:bad/host", "server name is not a valid IP address or domain name"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_user_id(c.text);
    if (c.error == nullptr) {
      EXPECT_TRUE(parsed) << c.text;
    } else {
      ASSERT_FALSE(parsed) << c.text;
      EXPECT_EQ(parsed.error(), c.error) << c.text;
    }
  }
}

TEST(Identifiers, PathSegmentsCannotEscapeTheirSegment) {
  EXPECT_EQ(encode_path_segment("!abc:example.org"), "%21abc%3Aexample.org");
  EXPECT_EQ(encode_path_segment("@a/../b?x=1#f"), "%40a%2F..%2Fb%3Fx%3D1%23f");
  EXPECT_EQ(encode_path_segment("m1.2-x_~"), "m1.2-x_~");
  EXPECT_EQ(encode_path_segment("é %"), "%C3%A9%20%25");
}
