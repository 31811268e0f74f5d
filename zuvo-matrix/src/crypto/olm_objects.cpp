/*
 * Small helpers for key handling with libolm: clearing and allocating memory, drawing random bytes
 * and checking an Ed25519 signature. They fail differently: a failed allocation throws, missing
 * entropy ends the process, and a signature that does not verify is just false.
 */
#include "zuvo/matrix/crypto/olm_objects.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

namespace zuvo::matrix::crypto {

void wipe(void* data, std::size_t size) {
  // A plain memset before memory is freed may be optimized away; explicit_bzero is not.
  if (data != nullptr && size > 0) ::explicit_bzero(data, size);
}

void* olm_allocate(std::size_t size) {
  void* memory = std::malloc(size);
  if (memory == nullptr) throw std::bad_alloc();
  return memory;
}

SecretString random_bytes(std::size_t size) {
  SecretString out(size);
  std::size_t filled = 0;
  // getrandom may hand back fewer bytes than asked, so each pass continues at the first unfilled
  // byte.
  while (filled < size) {
    const ssize_t got = ::getrandom(out.data() + filled, size - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      std::abort();  // without entropy no key can be made safely
    }
    filled += static_cast<std::size_t>(got);
  }
  return out;
}

bool ed25519_verify(const std::string& key, const std::string& message, const std::string& signature) {
  auto utility = make_olm<OlmUtility>();
  std::string signature_copy = signature;  // overwritten by libolm
  const std::size_t rc = olm_ed25519_verify(utility.get(), key.data(), key.size(), message.data(), message.size(),
                                            signature_copy.data(), signature_copy.size());
  return rc != olm_error();
}

}  // namespace zuvo::matrix::crypto
