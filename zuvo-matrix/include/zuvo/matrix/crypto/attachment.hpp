#pragma once
// Matrix encrypted attachments: a file for an encrypted room is encrypted with AES-256-CTR under
// a fresh random key and IV before it is uploaded, and the event carries (itself encrypted) the
// `file` object with the key, the IV and the SHA-256 of the ciphertext. A received file is
// checked against that hash before it is decrypted, so a changed upload never yields a silently
// corrupted file.

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zuvo::matrix::crypto {

struct EncryptedAttachment {
  std::string ciphertext;
  nlohmann::json file;  // "v", "key", "iv", "hashes"; the sender adds "url" after the upload
};

EncryptedAttachment encrypt_attachment(std::string_view plaintext);

struct AttachmentError {
  bool hash_mismatch = false;  // the bytes are not those that were sent
  std::string message;         // what is wrong with the `file` object or the bytes
};

// The plaintext, or what is wrong.
std::expected<std::string, AttachmentError> decrypt_attachment(std::string_view ciphertext, const nlohmann::json& file);

// The 32-byte SHA-256 digest.
std::string sha256(std::string_view bytes);

// Unpadded base64 in the standard or the URL alphabet, as the `file` object uses them.
std::string base64_encode(std::string_view bytes, bool url_alphabet = false);
// Either alphabet, padding optional.
std::expected<std::string, std::string> base64_decode(std::string_view text);

}  // namespace zuvo::matrix::crypto
