/*
 * Gives the C-style objects of libolm one uniform C++ ownership and serialisation layer. OlmTraits
 * maps each object type to its libolm functions, and the templates below reach libolm only through
 * it. make_olm allocates and initialises an object whose OlmPtr later tears it down, while pickle
 * and unpickle turn an object into text and back under a key. Failures come back as the error
 * string libolm keeps inside the object, so it has to be read while the object still exists.
 */
#pragma once
// Owning handles for libolm objects. libolm objects live in caller-provided memory: the deleter
// clears the object, wipes the memory and only then frees it, so no key material outlives the
// handle. Pickles are encrypted with the key given (the store passphrase).
//
// libolm's decrypt, unpickle, verify and session-matching calls overwrite their input buffers;
// every helper here hands them a private copy.

#include <olm/inbound_group_session.h>
#include <olm/olm.h>
#include <olm/outbound_group_session.h>

#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace zuvo::matrix::crypto {

// Declared but not defined, so using the helpers with a type that has no specialisation fails at
// compile time.
template <class T>
struct OlmTraits;

template <>
struct OlmTraits<OlmAccount> {
  // The libolm types are opaque, so sizeof is not available and the size has to be asked for at
  // run time.
  static std::size_t size() { return olm_account_size(); }
  static OlmAccount* init(void* memory) { return olm_account(memory); }
  static void clear(OlmAccount* p) { olm_clear_account(p); }
  static const char* last_error(OlmAccount* p) { return olm_account_last_error(p); }
  static std::size_t pickle_length(OlmAccount* p) { return olm_pickle_account_length(p); }
  static std::size_t pickle(OlmAccount* p, const void* key, std::size_t key_len, void* out, std::size_t len) {
    return olm_pickle_account(p, key, key_len, out, len);
  }
  // `in` is not const because libolm decodes and decrypts the pickle in place; the caller's buffer
  // is ruined afterwards, also on failure.
  static std::size_t unpickle(OlmAccount* p, const void* key, std::size_t key_len, void* in, std::size_t len) {
    return olm_unpickle_account(p, key, key_len, in, len);
  }
};

template <>
struct OlmTraits<OlmSession> {
  static std::size_t size() { return olm_session_size(); }
  static OlmSession* init(void* memory) { return olm_session(memory); }
  static void clear(OlmSession* p) { olm_clear_session(p); }
  static const char* last_error(OlmSession* p) { return olm_session_last_error(p); }
  static std::size_t pickle_length(OlmSession* p) { return olm_pickle_session_length(p); }
  static std::size_t pickle(OlmSession* p, const void* key, std::size_t key_len, void* out, std::size_t len) {
    return olm_pickle_session(p, key, key_len, out, len);
  }
  static std::size_t unpickle(OlmSession* p, const void* key, std::size_t key_len, void* in, std::size_t len) {
    return olm_unpickle_session(p, key, key_len, in, len);
  }
};

template <>
struct OlmTraits<OlmOutboundGroupSession> {
  static std::size_t size() { return olm_outbound_group_session_size(); }
  static OlmOutboundGroupSession* init(void* memory) { return olm_outbound_group_session(memory); }
  static void clear(OlmOutboundGroupSession* p) { olm_clear_outbound_group_session(p); }
  static const char* last_error(OlmOutboundGroupSession* p) { return olm_outbound_group_session_last_error(p); }
  static std::size_t pickle_length(OlmOutboundGroupSession* p) { return olm_pickle_outbound_group_session_length(p); }
  static std::size_t pickle(OlmOutboundGroupSession* p, const void* key, std::size_t key_len, void* out,
                            std::size_t len) {
    return olm_pickle_outbound_group_session(p, key, key_len, out, len);
  }
  static std::size_t unpickle(OlmOutboundGroupSession* p, const void* key, std::size_t key_len, void* in,
                              std::size_t len) {
    return olm_unpickle_outbound_group_session(p, key, key_len, in, len);
  }
};

template <>
struct OlmTraits<OlmInboundGroupSession> {
  static std::size_t size() { return olm_inbound_group_session_size(); }
  static OlmInboundGroupSession* init(void* memory) { return olm_inbound_group_session(memory); }
  static void clear(OlmInboundGroupSession* p) { olm_clear_inbound_group_session(p); }
  static const char* last_error(OlmInboundGroupSession* p) { return olm_inbound_group_session_last_error(p); }
  static std::size_t pickle_length(OlmInboundGroupSession* p) { return olm_pickle_inbound_group_session_length(p); }
  static std::size_t pickle(OlmInboundGroupSession* p, const void* key, std::size_t key_len, void* out,
                            std::size_t len) {
    return olm_pickle_inbound_group_session(p, key, key_len, out, len);
  }
  static std::size_t unpickle(OlmInboundGroupSession* p, const void* key, std::size_t key_len, void* in,
                              std::size_t len) {
    return olm_unpickle_inbound_group_session(p, key, key_len, in, len);
  }
};

// Has no pickle functions, so pickle and unpickle do not compile for OlmUtility, while make_olm,
// OlmFree and last_error work as for the others.
template <>
struct OlmTraits<OlmUtility> {
  static std::size_t size() { return olm_utility_size(); }
  static OlmUtility* init(void* memory) { return olm_utility(memory); }
  static void clear(OlmUtility* p) { olm_clear_utility(p); }
  static const char* last_error(OlmUtility* p) { return olm_utility_last_error(p); }
};

// Overwrites memory in a way the compiler may not drop.
void wipe(void* data, std::size_t size);

// The order matters: clear needs an intact object, wipe needs memory that is still owned, and free
// comes last. unique_ptr does not call this for a null pointer, so no check is needed here.
template <class T>
struct OlmFree {
  void operator()(T* object) const {
    OlmTraits<T>::clear(object);
    wipe(object, OlmTraits<T>::size());
    std::free(object);
  }
};

template <class T>
using OlmPtr = std::unique_ptr<T, OlmFree<T>>;

// The block must come from the malloc family, because OlmFree releases it with std::free.
void* olm_allocate(std::size_t size);

// The result is initialised but holds no keys or session yet; a libolm create call or unpickle has
// to fill it. The handle frees the address that init returns, which therefore has to be the start
// of the allocated block.
template <class T>
OlmPtr<T> make_olm() {
  return OlmPtr<T>(OlmTraits<T>::init(olm_allocate(OlmTraits<T>::size())));
}

// A std::string that is wiped when it goes away: plaintexts, session keys, random bytes.
class SecretString {
 public:
  SecretString() = default;
  explicit SecretString(std::string value) : value_(std::move(value)) {}
  // Gives a buffer of that many zero characters for libolm to write into: with 32, size() is 32
  // and data() points at 32 writable bytes.
  explicit SecretString(std::size_t size) : value_(size, '\0') {}
  SecretString(const SecretString&) = delete;
  SecretString& operator=(const SecretString&) = delete;
  // A moved-from std::string has an unspecified value, so the source is cleared to make it
  // reliably empty.
  SecretString(SecretString&& other) noexcept : value_(std::move(other.value_)) { other.value_.clear(); }
  SecretString& operator=(SecretString&& other) noexcept {
    // Without this check, a self-move would wipe the very value it is meant to keep.
    if (this != &other) {
      // The old secret is wiped first, since the assignment below may release or replace its
      // buffer.
      wipe(value_.data(), value_.size());
      value_ = std::move(other.value_);
      other.value_.clear();
    }
    return *this;
  }
  ~SecretString() { wipe(value_.data(), value_.size()); }

  // Copying the string out through this reference makes an ordinary std::string, which is not
  // wiped.
  std::string& str() { return value_; }
  const std::string& str() const { return value_; }
  char* data() { return value_.data(); }
  std::size_t size() const { return value_.size(); }
  void resize(std::size_t size) { value_.resize(size); }

 private:
  std::string value_;
};

// `size` bytes from the kernel's CSPRNG, for libolm calls that ask for randomness.
SecretString random_bytes(std::size_t size);

// Returns a copy of the text, so the message stays valid after the object that held it is
// destroyed.
template <class T>
std::string last_error(T* object) {
  return OlmTraits<T>::last_error(object);
}

template <class T>
std::expected<std::string, std::string> pickle(T* object, const std::string& key) {
  std::string out(OlmTraits<T>::pickle_length(object), '\0');
  const std::size_t written = OlmTraits<T>::pickle(object, key.data(), key.size(), out.data(), out.size());
  // Has to come before the resize: olm_error() is the largest size_t value, and resizing to it
  // would throw.
  if (written == olm_error()) return std::unexpected(last_error(object));
  out.resize(written);
  return out;
}

// Builds a fresh object and loads the pickle into it. On failure the message is copied out first,
// then the half-filled object is cleared and freed as the handle leaves scope.
template <class T>
std::expected<OlmPtr<T>, std::string> unpickle(std::string_view pickled, const std::string& key) {
  auto object = make_olm<T>();
  std::string copy(pickled);  // overwritten by libolm
  const std::size_t rc = OlmTraits<T>::unpickle(object.get(), key.data(), key.size(), copy.data(), copy.size());
  // Done before the result is checked, so that the working copy is wiped on both the success and
  // the error path.
  wipe(copy.data(), copy.size());
  if (rc == olm_error()) return std::unexpected(last_error(object.get()));
  return object;
}

// An ed25519 signature check over `message`; false for malformed keys or signatures too.
bool ed25519_verify(const std::string& key, const std::string& message, const std::string& signature);

}  // namespace zuvo::matrix::crypto
