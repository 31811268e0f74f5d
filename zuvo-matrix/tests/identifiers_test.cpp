/*
 * Pins down which Matrix identifiers the parsers accept and the exact error text for those they
 * refuse. Most tests are tables walked by one loop, where a null pointer in the expected column
 * flips the meaning of the row: no error for room and user ids, a refusal for content URIs. Path
 * encoding is checked next to them, since ids end up as segments of request URLs.
 */
#include <gtest/gtest.h>

#include "zuvo/matrix/api/identifiers.hpp"

using namespace zuvo::matrix;

TEST(Identifiers, RoomIds) {
  struct Case {
    // This is an owning string because one row is built at run time; a const char* into that
    // temporary would dangle by the time the loop reads it.
    std::string text;
    const char* error;  // nullptr: accepted
  };
  // The rows also fix the order of the checks. An empty string fails on the sigil, while "!"
  // passes that and fails as empty. The last row is 1 + 255 = 256 bytes, one over the limit.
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
      // If an id is wrongly refused, value_or turns it into a readable mismatch instead of reading
      // a value that is not there.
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
  // Unlike a room id, a user id needs its colon and server. Capitals and "=" in the localpart are
  // accepted, and a server name with an empty label, as in "a..b", is not.
  const Case cases[] = {
      {"@ann:example.org", nullptr},
      {"@Old=Style_user:localhost:8008", nullptr},
      {"ann:example.org", "leading sigil is incorrect or missing"},
      {"@ann", "required colon is missing"},
      {"@:example.org", "identifier or one of its parts is empty"},
      {"@a n:example.org", "localpart contains invalid characters"},
      {"@ann:", "server name is not a valid IP address or domain name"},
      {"@ann:bad/host", "server name is not a valid IP address or domain name"},
      {"@ann:a..b", "server name is not a valid IP address or domain name"},
      {"@ann:..", "server name is not a valid IP address or domain name"},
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
  // Dots stay as they are, but both slashes become %2F, so "/../" is no longer a step up the path.
  // "?" and "#" are encoded too, or they would start a query or a fragment.
  EXPECT_EQ(encode_path_segment("@a/../b?x=1#f"), "%40a%2F..%2Fb%3Fx%3D1%23f");
  EXPECT_EQ(encode_path_segment("m1.2-x_~"), "m1.2-x_~");
  // Encoding works on UTF-8 bytes: "é" is the two bytes C3 A9 and gives two escapes. A literal
  // percent sign becomes %25, so it cannot be taken for the start of an escape.
  EXPECT_EQ(encode_path_segment("é %"), "%C3%A9%20%25");
}

TEST(Identifiers, ContentUris) {
  struct Case {
    const char* text;
    const char* server;  // nullptr: refused
    const char* media_id;
  };
  // The media id is held to a narrow alphabet: dots, slashes and percent signs are refused
  // outright, not encoded.
  const Case cases[] = {
      {"mxc://example.org/AbC_12-x", "example.org", "AbC_12-x"},
      {"mxc://[::1]:8448/abc", "[::1]:8448", "abc"},
      {"mxc://example.org/../etc", nullptr, nullptr},
      {"mxc://example.org/a/b", nullptr, nullptr},
      {"mxc://example.org/a.b", nullptr, nullptr},
      {"mxc://example.org/a%2Fb", nullptr, nullptr},
      {"mxc://example.org/", nullptr, nullptr},
      {"mxc:///abc", nullptr, nullptr},
      {"mxc://exa mple.org/abc", nullptr, nullptr},
      {"mxc://example.org", nullptr, nullptr},
      // Dot segments and empty labels: curl or a proxy would fold "mxc://../config" into
      // another endpoint of the homeserver, token and all.
      {"mxc://../config", nullptr, nullptr},
      {"mxc://./config", nullptr, nullptr},
      {"mxc://a..b/x", nullptr, nullptr},
      {"mxc://.example.org/x", nullptr, nullptr},
      {"mxc://example.org./x", nullptr, nullptr},
      {"mxc://..:8448/x", nullptr, nullptr},
      {"mxc://a-1.b2.example/x", "a-1.b2.example", "x"},
      {"https://example.org/abc", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    auto uri = parse_mxc(c.text);
    ASSERT_EQ(uri.has_value(), c.server != nullptr) << c.text;
    // Refused rows stop here, as they have neither a parsed value nor an expected server to
    // compare.
    if (!uri) continue;
    EXPECT_EQ(uri->server, c.server);
    EXPECT_EQ(uri->media_id, c.media_id);
    // Writing the parsed parts out again must give the input back unchanged.
    EXPECT_EQ(uri->text(), c.text);
  }
  EXPECT_TRUE(parse_event_id("$abc:hs"));
  EXPECT_EQ(parse_event_id("$a b").error(), "identifier contains invalid characters");
}
