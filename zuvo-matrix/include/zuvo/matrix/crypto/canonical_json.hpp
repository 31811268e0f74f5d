#pragma once
// Signed JSON objects of the Matrix key APIs: the canonical form (sorted keys, no spaces, UTF-8,
// without "signatures" and "unsigned") and ed25519 signatures over it.

#include <olm/olm.h>

#include <string>

#include <nlohmann/json.hpp>

namespace zuvo::matrix::crypto {

// nlohmann's dump() sorts object keys and writes compact UTF-8, which is the canonical form as
// long as no floats appear (the key objects hold none).
std::string canonical_json(const nlohmann::json& object);

// Adds signatures.{user_id}."ed25519:{device_id}" made with the account's ed25519 key.
void sign_json(OlmAccount* account, const std::string& user_id, const std::string& device_id,
               nlohmann::json& object);

// True when the object carries a valid signature by `ed25519_key` under signatures.{user_id}."ed25519:{device_id}".
bool verify_json_signature(const nlohmann::json& object, const std::string& user_id, const std::string& device_id,
                           const std::string& ed25519_key);

}  // namespace zuvo::matrix::crypto
