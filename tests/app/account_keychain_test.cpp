// register_account against a real keychain: an empty password field keeps the stored password,
// which never has to travel through the page.

#include <gtest/gtest.h>

#include <optional>

#include "command_harness.hpp"
#include "zuvo/core/credential_store.hpp"

namespace zuvo::app {
namespace {

namespace er = core::command;
using Harness = testing::CommandHarness;

nlohmann::json form_with(const std::string& sip_uri, const std::string& password) {
  return {{"config",
           {{"display_name", "Alice"},
            {"sip_uri", sip_uri},
            {"registrar_uri", "sip:example.com"},
            {"auth_username", "alice"},
            {"auth_password", password},
            {"transport", "udp"}}}};
}

TEST(RegisterAccountKeychain, EmptyPasswordTakesTheStoredOneAndATypedOneWins) {
  ASSERT_TRUE(core::store_password("sip:stored@example.com", "kept-pw"));
  ASSERT_TRUE(core::delete_password("sip:nothing@example.com"));
  struct Case {
    const char* uri;
    const char* typed;
    const char* registered;
  };
  for (const Case& c : {Case{"sip:stored@example.com", "", "kept-pw"}, Case{"sip:stored@example.com", "typed-pw", "typed-pw"},
                        Case{"sip:nothing@example.com", "", ""}}) {
    Harness h;
    auto out = h.call("register_account", form_with(c.uri, c.typed));
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(std::get<er::AddAccount>(h.engine->requests().at(0)).config.auth_password, c.registered) << c.uri << c.typed;
  }
  // Registering never writes the keychain: the page stores a typed password itself.
  EXPECT_EQ(*core::get_password("sip:stored@example.com"), std::optional<std::string>("kept-pw"));
}

}  // namespace
}  // namespace zuvo::app
