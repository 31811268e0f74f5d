// Runs against a real gnome-keyring in a private D-Bus session (tests/support/with-keyring.sh).
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include "zuvo/core/credential_store.hpp"

using namespace zuvo::core;

TEST(CredentialStore, StoreReadOverwriteDelete) {
  const std::string key = "sip:ann@example.com";
  // A missing entry is a successful read without a value, distinct from an error, which would
  // leave value() nothing to return.
  EXPECT_EQ(get_password(key).value(), std::nullopt);

  ASSERT_TRUE(store_password(key, "first"));
  EXPECT_EQ(get_password(key).value(), "first");
  // Storing under an existing key replaces its password; the quotes and the non-ASCII letter must
  // come back unchanged.
  ASSERT_TRUE(store_password(key, "sëcond \"pw\""));
  EXPECT_EQ(get_password(key).value(), "sëcond \"pw\"");

  // A second key shows that the deletion below removes one entry and not everything the
  // application stored.
  ASSERT_TRUE(store_password("zuvo-server-login", "other"));
  ASSERT_TRUE(delete_password(key));
  EXPECT_EQ(get_password(key).value(), std::nullopt);
  EXPECT_EQ(get_password("zuvo-server-login").value(), "other");
  // Deleting a key that has no entry counts as success.
  EXPECT_TRUE(delete_password("never-stored"));
}

TEST(CredentialStore, KeysAreTakenByteForByte) {
  ASSERT_TRUE(store_password("matrix:Ann", "upper"));
  ASSERT_TRUE(store_password("matrix:ann ", "trailing"));
  // Differs from one stored key only in case and from the other only by the trailing space, so any
  // folding or trimming would find a password here.
  EXPECT_EQ(get_password("matrix:ann").value(), std::nullopt);
  EXPECT_EQ(get_password("matrix:Ann").value(), "upper");
  EXPECT_EQ(get_password("matrix:ann ").value(), "trailing");
}

TEST(CredentialStore, EmptyKeyFailsEveryOperation) {
  EXPECT_TRUE(get_password("").error().starts_with("Keychain entry error: "));
  EXPECT_TRUE(store_password("", "x").error().starts_with("Keychain entry error: "));
  EXPECT_TRUE(delete_password("").error().starts_with("Keychain entry error: "));
}

TEST(CredentialStore, ItemsOfOtherServicesAreNeverTouched) {
  static const SecretSchema schema = {"com.zuvo.softphone.Password",
                                      SECRET_SCHEMA_NONE,
                                      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  ASSERT_TRUE(secret_password_store_sync(&schema, SECRET_COLLECTION_DEFAULT, "foreign", "theirs", nullptr, nullptr,
                                         "service", "org.example.other", "account", "shared-key", nullptr));
  // The account matches but the service does not. A lookup by account alone would return "theirs",
  // and the deletion below would remove it.
  EXPECT_EQ(get_password("shared-key").value(), std::nullopt);
  ASSERT_TRUE(store_password("shared-key", "ours"));
  ASSERT_TRUE(delete_password("shared-key"));

  gchar* theirs = secret_password_lookup_sync(&schema, nullptr, nullptr, "service", "org.example.other", "account",
                                              "shared-key", nullptr);
  // Stops the test if the foreign item is gone, before the pointer is used as a string. The lookup
  // returns an allocated copy, which the caller releases with secret_password_free.
  ASSERT_NE(theirs, nullptr);
  EXPECT_STREQ(theirs, "theirs");
  secret_password_free(theirs);
}
