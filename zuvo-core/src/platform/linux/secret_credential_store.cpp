// The keychain on the freedesktop Secret Service (gnome-keyring, KWallet) through libsecret.
// An item is a password with the attributes service and account, like a generic keychain item.

#include <libsecret/secret.h>

#include <memory>

#include "zuvo/core/credential_store.hpp"
#include "zuvo/core/utf8.hpp"

namespace zuvo::core {

namespace {

// The two attributes identify an item, and the null name ends the attribute list. The schema is
// static because callers receive a bare pointer to it. With SECRET_SCHEMA_NONE the schema name
// takes part in the match, so changing it would hide the passwords already stored.
const SecretSchema* password_schema() {
  static const SecretSchema schema = {
      "com.zuvo.softphone.Password",
      SECRET_SCHEMA_NONE,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct SecretValueUnref {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};
using SecretValuePtr = std::unique_ptr<SecretValue, SecretValueUnref>;

// The handle step: the key names the item; the keychain itself is not asked yet.
std::expected<void, std::string> check_entry(const std::string& key) {
  if (key.empty()) return std::unexpected(std::string("Keychain entry error: the user attribute cannot be empty"));
  // The key is handed on through c_str(), which ends at the first null byte: without this check
  // "ann\0x" would address the item of "ann".
  if (!is_valid_utf8(key) || key.find('\0') != std::string::npos)
    return std::unexpected(std::string("Keychain entry error: the user attribute is not valid text"));
  return {};
}

// Covers a call that reports failure without filling in an error, as store_password can pass on.
std::string error_text(const GErrorPtr& error) { return error ? error->message : "unknown keychain error"; }

}  // namespace

std::expected<std::optional<std::string>, std::string> get_password(const std::string& key) {
  if (auto entry = check_entry(key); !entry) return std::unexpected(entry.error());
  GError* raw_error = nullptr;
  // The attributes are variadic name and value pairs, so the closing nullptr is what ends the
  // list.
  SecretValuePtr value(secret_password_lookup_binary_sync(password_schema(), nullptr, &raw_error, "service",
                                                          kKeychainService, "account", key.c_str(), nullptr));
  // Ownership is taken only after the call, because the library writes the pointer through
  // raw_error.
  GErrorPtr error(raw_error);
  if (error) return std::unexpected("Failed to get password: " + error_text(error));
  // No value and no error means there is no such item, which is an empty optional and not a
  // failure. The error test has to come first, since a failed lookup returns no value either.
  if (!value) return std::optional<std::string>{};
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.get(), &length);
  // Built from pointer and length, so a null byte inside the password does not cut it short.
  std::string password(bytes, length);
  if (!is_valid_utf8(password)) return std::unexpected(std::string("Failed to get password: stored value is not UTF-8"));
  return std::optional<std::string>(std::move(password));
}

std::expected<void, std::string> store_password(const std::string& key, const std::string& password) {
  if (auto entry = check_entry(key); !entry) return entry;
  // The explicit length stores the password whole even if it contains null bytes; libsecret keeps
  // its own copy.
  SecretValuePtr value(secret_value_new(password.data(), static_cast<gssize>(password.size()), "text/plain"));
  const std::string label = std::string(kKeychainService) + " " + key;
  GError* raw_error = nullptr;
  // Storing under attributes that already exist in the collection updates that item, so a password
  // can be changed without deleting it first. The label is only what keyring programs display;
  // lookups go by the attributes.
  const gboolean stored =
      secret_password_store_binary_sync(password_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.get(),
                                        nullptr, &raw_error, "service", kKeychainService, "account", key.c_str(), nullptr);
  GErrorPtr error(raw_error);
  if (!stored || error) return std::unexpected("Failed to store password: " + error_text(error));
  return {};
}

// Success is decided by the error alone, so deleting the same key twice succeeds both times.
std::expected<void, std::string> delete_password(const std::string& key) {
  if (auto entry = check_entry(key); !entry) return entry;
  GError* raw_error = nullptr;
  // FALSE with no error means there was nothing to delete, which is success.
  secret_password_clear_sync(password_schema(), nullptr, &raw_error, "service", kKeychainService, "account",
                             key.c_str(), nullptr);
  GErrorPtr error(raw_error);
  if (error) return std::unexpected("Failed to delete password: " + error_text(error));
  return {};
}

}  // namespace zuvo::core
