// The page's media requests: only a well-formed request reaches the chat client, whatever the
// page puts in the path.

#include <gtest/gtest.h>

#include "../../zuvo-core/tests/temp_dir.hpp"
#include "bridge/media_route.hpp"
#include "zuvo/matrix/client.hpp"

namespace zuvo::app {
namespace {

// Refused rows stop after false: the defaults fill in what and uri, and the loop leaves a refused
// row before it would compare them.
TEST(MediaRoute, ReadsOnlyWellFormedRequests) {
  struct Case {
    const char* path;
    bool accepted;
    MediaWhat what = MediaWhat::Download;
    const char* uri = "";
  };
  // Escapes are accepted in the server part, so %5B%3A%3A1%5D%3A8448 must come out as [::1]:8448.
  // The refused rows show the rules applied to the decoded text as well: %2E%2E is turned away
  // like a plain .., and a%2Fb may not bring in a slash that the split into parts did not see.
  const Case cases[] = {
      {"/media/download/example.org/AbC_12-x", true, MediaWhat::Download, "mxc://example.org/AbC_12-x"},
      {"/media/thumbnail/example.org:8448/abc", true, MediaWhat::Thumbnail, "mxc://example.org:8448/abc"},
      {"/media/info/%5B%3A%3A1%5D%3A8448/abc", true, MediaWhat::Info, "mxc://[::1]:8448/abc"},
      {"/media/download/127.0.0.1/abc", true, MediaWhat::Download, "mxc://127.0.0.1/abc"},
      // what the page could put there to reach a file, another request or another folder
      {"/media/download/example.org/../../etc/passwd", false},
      {"/media/download/example.org/..", false},
      {"/media/download/../config", false},
      {"/media/download/%2E%2E/config", false},
      {"/media/download/a..b/x", false},
      {"/media/thumbnail/./x", false},
      {"/media/download/example.org/a%2Fb", false},
      {"/media/download/example.org%2Fabc/def", false},
      {"/media/download/example.org/abc/extra", false},
      {"/media/download/example.org/abc?x=1", false},
      {"/media/download/exa mple.org/abc", false},
      {"/media/download/example.org/", false},
      {"/media/download//abc", false},
      {"/media/download/example.org/%", false},
      {"/media/download/example.org/%zz", false},
      {"/media/download/example.org/abc%00", false},
      {"/media/file/example.org/abc", false},
      {"/media/download", false},
      {"/assets/index.js", false},
  };
  for (const auto& c : cases) {
    auto route = parse_media_path(c.path);
    // A wrong verdict ends the whole test here, so past this line route holds a value exactly when
    // the row is marked accepted.
    ASSERT_EQ(route.has_value(), c.accepted) << c.path;
    if (!route) continue;
    EXPECT_EQ(route->what, c.what) << c.path;
    EXPECT_EQ(route->uri.text(), c.uri) << c.path;
  }
}

TEST(MediaRoute, SignedOutShowsNothingAndKnowsNoSize) {
  zuvo::testing::TempDir dir;
  matrix::MatrixClient client(dir.path());
  EXPECT_EQ(serve_media(client, "/media/download/example.org/abc").status, 404);
  // A malformed path gets the same 404 as a well-formed one that has nothing to show.
  EXPECT_EQ(serve_media(client, "/media/download/example.org/../x").status, 404);
  // An info request still succeeds when signed out: an unknown size is null, not 0 or an error.
  // The body is compared as text, so key order and spacing count too.
  auto info = serve_media(client, "/media/info/example.org/abc");
  EXPECT_EQ(info.status, 200);
  EXPECT_EQ(info.content_type, "application/json");
  EXPECT_EQ(info.body, R"({"size":null,"inline":true})");
}

}  // namespace
}  // namespace zuvo::app
