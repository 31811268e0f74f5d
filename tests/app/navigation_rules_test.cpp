// Where the window may go: only the page's own documents; links the user follows go outside.

#include <gtest/gtest.h>

#include "platform/navigation_rules.hpp"

namespace zuvo::app {
namespace {

struct NavCase {
  const char* uri;
  bool new_window;
  bool user_followed;
  NavigationVerdict verdict;
};

TEST(NavigationRules, OnlyThePageStaysInTheWindow) {
  using enum NavigationVerdict;
  const NavCase cases[] = {
      {"zuvo://localhost/", false, false, Follow},
      {"zuvo://localhost", false, false, Follow},
      {"zuvo://localhost/assets/index.js", false, true, Follow},
      {"about:srcdoc", false, false, Follow},
      // chat media is shown inside the page, never as the window's document
      {"zuvo://localhost/media/download/localhost/abc", false, true, Refuse},
      // look-alikes of the page's origin
      {"zuvo://localhost.example.org/", false, false, Refuse},
      {"zuvo://localhost@example.org/", false, false, Refuse},
      {"zuvo://other/", false, true, Refuse},
      // a script, a frame or a dropped file, without the user following a link
      {"http://example.org/", false, false, Refuse},
      {"file:///home/user/report.pdf", false, false, Refuse},
      {"about:blank", false, false, Refuse},
      {"data:text/html,hi", false, true, Refuse},
      // links the user follows: to the desktop's handler when openable
      {"https://example.org/", false, true, OpenOutside},
      {"HTTP://example.org/", true, true, OpenOutside},
      {"mailto:a@example.org", true, true, OpenOutside},
      {"tel:+15550100", false, true, OpenOutside},
      {"file:///etc/passwd", true, true, Refuse},
      {"https://example.org/", true, false, Refuse},
      {"zuvo://localhost/", true, true, Refuse},  // a second window of the page is never opened
  };
  for (const auto& c : cases)
    EXPECT_EQ(judge_navigation(c.uri, c.new_window, c.user_followed), c.verdict)
        << c.uri << " new_window=" << c.new_window << " user=" << c.user_followed;
}

}  // namespace
}  // namespace zuvo::app
