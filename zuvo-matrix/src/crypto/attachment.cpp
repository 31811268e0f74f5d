/*
 * Encrypts and decrypts file attachments with AES-256-CTR and holds the SHA-256 and base64 helpers
 * for that. Encrypting makes a fresh key and IV, hashes the ciphertext and returns key, IV and
 * hash as a JSON object beside the bytes. Decrypting checks the shape of that object, decodes the
 * three values, compares the hash and only then runs the cipher. CTR mode does not notice altered
 * data by itself, so the hash comparison is what catches a damaged file. OpenSSL failures are
 * thrown, while bad input comes back as an AttachmentError.
 */
#include "zuvo/matrix/crypto/attachment.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <memory>
#include <stdexcept>

namespace zuvo::matrix::crypto {

using nlohmann::json;

// Returns the 32 raw digest bytes, not hex, so the result can be compared directly with a decoded
// hash.
std::string sha256(std::string_view bytes) {
  std::string out(32, '\0');
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), reinterpret_cast<unsigned char*>(out.data()), &length, EVP_sha256(),
                 nullptr) != 1 ||
      length != out.size())
    throw std::runtime_error("SHA-256 failed");
  return out;
}

namespace {

constexpr std::size_t kKeyBytes = 32;
constexpr std::size_t kIvBytes = 16;
constexpr std::size_t kHashBytes = 32;

struct CipherCtxDeleter {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter>;

// Key material that is wiped when it goes.
template <std::size_t N>
struct Secret {
  std::array<unsigned char, N> bytes{};
  Secret() = default;
  // A copy would be one more place in memory that holds the key.
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  // A plain memset on memory that is about to die may be optimised away; OPENSSL_cleanse is not.
  ~Secret() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

// Throws on failure, so the caller never goes on with the zeros its buffer started with.
void random_fill(unsigned char* out, std::size_t n) {
  if (RAND_bytes(out, static_cast<int>(n)) != 1) throw std::runtime_error("no random bytes for the file key");
}

// CTR mode is its own inverse: the same call encrypts and decrypts.
std::string aes_256_ctr(std::string_view input, const unsigned char* key, const unsigned char* iv) {
  // Key and IV come as bare pointers: the caller must guarantee 32 and 16 bytes behind them.
  CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_aes_256_ctr(), nullptr, key, iv, 1) != 1)
    throw std::runtime_error("cannot set up AES-256-CTR");
  std::string out(input.size(), '\0');
  int written = 0;
  std::size_t done = 0;
  // EVP takes int lengths: large files go through in slices.
  constexpr std::size_t kSlice = 1 << 30;
  // The context carries the counter from slice to slice, so the result equals a single pass: 2.5
  // GiB goes through as 1, 1 and 0.5 GiB. Empty input skips the loop.
  while (done < input.size()) {
    const std::size_t n = std::min(kSlice, input.size() - done);
    if (EVP_CipherUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data() + done), &written,
                         reinterpret_cast<const unsigned char*>(input.data() + done), static_cast<int>(n)) != 1)
      throw std::runtime_error("AES-256-CTR failed");
    done += static_cast<std::size_t>(written);
  }
  return out;
}

std::string_view as_text(const unsigned char* bytes, std::size_t n) {
  return {reinterpret_cast<const char*>(bytes), n};
}

// Null covers a missing key, a value of another type and a container that is not an object. The
// pointer leads into the JSON and is valid only while that stays unchanged.
const std::string* string_at(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

}  // namespace

// Writes no '=' padding in either alphabet: 32 bytes become 43 characters, not 44.
std::string base64_encode(std::string_view bytes, bool url_alphabet) {
  static constexpr char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  static constexpr char kUrl[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  const char* alphabet = url_alphabet ? kUrl : kStandard;
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    // Without the casts through unsigned char, a byte from 0x80 up would sign-extend where char is
    // signed and spoil its neighbours' bits.
    const auto v = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16 |
                   static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8 |
                   static_cast<unsigned char>(bytes[i + 2]);
    // "Man" is 0x4d616e, which splits into 19, 22, 5 and 46 and gives "TWFu".
    for (int shift : {18, 12, 6, 0}) out.push_back(alphabet[(v >> shift) & 0x3f]);
  }
  // One leftover byte gives two characters and two give three; the missing bits count as zero.
  if (i < bytes.size()) {
    std::uint32_t v = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    out.push_back(alphabet[(v >> 18) & 0x3f]);
    out.push_back(alphabet[(v >> 12) & 0x3f]);
    if (i + 1 < bytes.size()) out.push_back(alphabet[(v >> 6) & 0x3f]);
  }
  return out;
}

// Takes both alphabets, padded or not, because the key is written in the URL form and the IV and
// hash in the standard one.
std::expected<std::string, std::string> base64_decode(std::string_view text) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  // A single leftover character holds 6 bits, too few for a byte.
  if (text.size() % 4 == 1) return std::unexpected("invalid base64 length");
  std::string out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t buffer = 0;
  int bits = 0;
  for (char c : text) {
    int v = -1;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '+' || c == '-') v = 62;
    else if (c == '/' || c == '_') v = 63;
    if (v < 0) return std::unexpected("invalid base64 character");
    // Old bits are not cleared but shift out at the top, and the mask below picks the 8 wanted
    // ones. "TWE" brings 18 bits: two bytes, "Ma", go out and 2 bits are left over.
    buffer = (buffer << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xff));
    }
  }
  return out;
}

EncryptedAttachment encrypt_attachment(std::string_view plaintext) {
  Secret<kKeyBytes> key;
  random_fill(key.bytes.data(), key.bytes.size());
  // Random upper half, zero counter: the counter can never wrap into a reused block.
  std::array<unsigned char, kIvBytes> iv{};
  random_fill(iv.data(), kIvBytes / 2);

  EncryptedAttachment out;
  out.ciphertext = aes_256_ctr(plaintext, key.bytes.data(), iv.data());
  // Hashing the ciphertext lets the receiver check a download before decrypting it.
  const auto hash = sha256(out.ciphertext);
  std::string key_text = base64_encode(as_text(key.bytes.data(), key.bytes.size()), true);
  out.file = {{"v", "v2"},
              {"key",
               {{"kty", "oct"}, {"key_ops", {"encrypt", "decrypt"}}, {"alg", "A256CTR"}, {"k", key_text}, {"ext", true}}},
              {"iv", base64_encode(as_text(iv.data(), iv.size()))},
              {"hashes", {{"sha256", base64_encode(hash)}}}};
  // Wipes the local text only; out.file keeps its own copy, so the caller must treat that object
  // as secret.
  OPENSSL_cleanse(key_text.data(), key_text.size());
  return out;
}

// The flag in AttachmentError is true only for a hash mismatch, which tells a damaged download
// from unusable encryption details.
std::expected<std::string, AttachmentError> decrypt_attachment(std::string_view ciphertext, const json& file) {
  const json* key_object = file.is_object() && file.contains("key") ? &file["key"] : nullptr;
  const std::string* k = key_object ? string_at(*key_object, "k") : nullptr;
  const std::string* alg = key_object ? string_at(*key_object, "alg") : nullptr;
  const std::string* iv_text = string_at(file, "iv");
  const std::string* hash_text = file.is_object() && file.contains("hashes") ? string_at(file["hashes"], "sha256") : nullptr;
  if (k == nullptr || iv_text == nullptr || hash_text == nullptr)
    return std::unexpected(AttachmentError{false, "the file's encryption details are incomplete (key, iv or sha256 hash missing)"});
  // A missing alg or v is accepted, but another value is refused, because the steps below know one
  // scheme only.
  if (alg != nullptr && *alg != "A256CTR") return std::unexpected(AttachmentError{false, "the file is encrypted with an unknown algorithm: " + *alg});
  if (const std::string* version = string_at(file, "v"); version != nullptr && *version != "v2")
    return std::unexpected(AttachmentError{false, "the file uses an unknown encryption version: " + *version});

  auto key = base64_decode(*k);
  auto iv = base64_decode(*iv_text);
  auto expected_hash = base64_decode(*hash_text);
  // The cipher reads fixed lengths through raw pointers, so a short key or IV must be stopped
  // here.
  if (!key || key->size() != kKeyBytes || !iv || iv->size() != kIvBytes || !expected_hash ||
      expected_hash->size() != kHashBytes) {
    if (key) OPENSSL_cleanse(key->data(), key->size());
    return std::unexpected(AttachmentError{false, "the file's encryption details are malformed"});
  }
  if (sha256(ciphertext) != *expected_hash) {
    OPENSSL_cleanse(key->data(), key->size());
    return std::unexpected(AttachmentError{
        true,
        "the downloaded file does not match its SHA-256 hash: it was changed or damaged on the way, and was not "
        "decrypted"});
  }
  std::string plain = aes_256_ctr(ciphertext, reinterpret_cast<const unsigned char*>(key->data()),
                                  reinterpret_cast<const unsigned char*>(iv->data()));
  OPENSSL_cleanse(key->data(), key->size());
  return plain;
}

}  // namespace zuvo::matrix::crypto
