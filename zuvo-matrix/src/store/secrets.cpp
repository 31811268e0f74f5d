/*
 * Supplies the store's passphrase, reading it from the credential store or making and saving a
 * random one on first use, and hashes text with libolm. A new passphrase is returned only after it
 * was saved, so a failed save gives an error instead.
 */
#include "zuvo/matrix/store/secrets.hpp"

#include <olm/olm.h>
#include <sys/random.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "zuvo/core/credential_store.hpp"

namespace zuvo::matrix {

namespace {
constexpr std::size_t kPassphraseBytes = 32;
}

std::string random_hex(std::size_t bytes) {
  std::vector<unsigned char> buffer(bytes);
  std::size_t filled = 0;
  while (filled < bytes) {
    // getrandom can return fewer bytes than asked, so each pass continues from what is already
    // filled.
    ssize_t got = ::getrandom(buffer.data() + filled, bytes - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      std::abort();  // no entropy source: nothing secret can be made safely
    }
    filled += static_cast<std::size_t>(got);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes * 2);
  for (unsigned char b : buffer) {
    // High half first: 0xa7 becomes "a7", so 32 bytes give 64 characters.
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0x0f]);
  }
  std::memset(buffer.data(), 0, buffer.size());
  return out;
}

std::expected<std::string, std::string> load_or_create_store_passphrase() {
  auto existing = core::get_password(kStorePassphraseAccount);
  if (!existing) return std::unexpected("cannot read the store passphrase: " + existing.error());
  // An empty saved value counts as none and is replaced. A read error has already returned,
  // because creating a passphrase then could overwrite one in use.
  if (*existing && !(*existing)->empty()) return **existing;
  std::string created = random_hex(kPassphraseBytes);
  if (auto stored = core::store_password(kStorePassphraseAccount, created); !stored)
    return std::unexpected("cannot save the store passphrase: " + stored.error());
  return created;
}

std::string sha256_base64(const std::string& text) {
  std::vector<unsigned char> memory(olm_utility_size());
  OlmUtility* utility = olm_utility(memory.data());
  std::string out(olm_sha256_length(utility), '\0');
  std::size_t written = olm_sha256(utility, text.data(), text.size(), out.data(), out.size());
  // olm_error() is the largest size_t, so it must not reach resize; a failed hash gives an empty
  // string.
  out.resize(written == olm_error() ? 0 : written);
  olm_clear_utility(utility);
  return out;
}

}  // namespace zuvo::matrix
