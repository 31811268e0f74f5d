#pragma once
// Passwords in the system keychain: one item per key under the service "com.zuvo.softphone".
// Failures are plain texts that the commands hand to the page unchanged.

#include <expected>
#include <optional>
#include <string>

namespace zuvo::core {

inline constexpr const char* kKeychainService = "com.zuvo.softphone";

// Nothing when no item exists for the key; a failed read is an error, never "nothing".
std::expected<std::optional<std::string>, std::string> get_password(const std::string& key);
// Creates the item or replaces its password.
std::expected<void, std::string> store_password(const std::string& key, const std::string& password);
// Deleting a key that has no item succeeds.
std::expected<void, std::string> delete_password(const std::string& key);

}  // namespace zuvo::core
