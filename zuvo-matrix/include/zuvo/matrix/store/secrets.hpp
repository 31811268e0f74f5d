#pragma once
// Random secrets from the kernel's CSPRNG, and the keychain item that holds the store passphrase.

#include <cstddef>
#include <expected>
#include <string>

namespace zuvo::matrix {

// The keychain account text (service "com.zuvo.softphone") of the store passphrase.
inline constexpr const char* kStorePassphraseAccount = "matrix-store-passphrase";

// `bytes` random bytes as lowercase hex.
std::string random_hex(std::size_t bytes);

// Reads the store passphrase from the keychain, creating and saving a new random one on first
// use. A keychain failure is an error: the store is never opened without the passphrase.
std::expected<std::string, std::string> load_or_create_store_passphrase();

// Base64 SHA-256 of the text (libolm's utility, which the encryption layer uses anyway).
std::string sha256_base64(const std::string& text);

}  // namespace zuvo::matrix
