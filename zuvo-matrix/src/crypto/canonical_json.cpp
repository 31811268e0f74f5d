/*
 * Turns JSON objects into the exact bytes that get signed, signs them with an Olm account and
 * checks Ed25519 signatures on them. Signing and verifying share canonical_json, so key order and
 * spacing on arrival make no difference.
 */
#include "zuvo/matrix/crypto/canonical_json.hpp"

#include "zuvo/matrix/crypto/olm_objects.hpp"

namespace zuvo::matrix::crypto {

using nlohmann::json;

// The keys come out sorted because nlohmann's default object type is an ordered map. Only
// top-level "signatures" and "unsigned" are removed, and from a copy.
std::string canonical_json(const json& object) {
  json copy = object;
  if (copy.is_object()) {
    copy.erase("signatures");
    copy.erase("unsigned");
  }
  // Invalid UTF-8 cannot be canonical; replacing it makes any signature over it fail to verify.
  return copy.dump(-1, ' ', false, json::error_handler_t::replace);
}

void sign_json(OlmAccount* account, const std::string& user_id, const std::string& device_id, json& object) {
  const std::string message = canonical_json(object);
  std::string signature(olm_account_signature_length(account), '\0');
  const std::size_t written =
      olm_account_sign(account, message.data(), message.size(), signature.data(), signature.size());
  if (written == olm_error()) throw std::runtime_error("cannot sign: " + last_error(account));
  signature.resize(written);
  // Adds to signatures already present; they stay valid because the signed text leaves this field
  // out.
  object["signatures"][user_id]["ed25519:" + device_id] = signature;
}

bool verify_json_signature(const json& object, const std::string& user_id, const std::string& device_id,
                           const std::string& ed25519_key) {
  if (!object.is_object()) return false;
  const json* signature = nullptr;
  if (auto sigs = object.find("signatures"); sigs != object.end() && sigs->is_object()) {
    if (auto mine = sigs->find(user_id); mine != sigs->end() && mine->is_object()) {
      if (auto one = mine->find("ed25519:" + device_id); one != mine->end() && one->is_string()) signature = &*one;
    }
  }
  if (signature == nullptr) return false;
  return ed25519_verify(ed25519_key, canonical_json(object), signature->get<std::string>());
}

}  // namespace zuvo::matrix::crypto
