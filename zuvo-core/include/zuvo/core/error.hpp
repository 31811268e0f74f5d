#pragma once
// The error type of the SIP engine and the core stores. Its display text is what the page sees.

#include <cstdint>
#include <string>
#include <variant>

namespace zuvo::core {

namespace error {
struct Pjsip {
  std::string message;
  std::int32_t status = 0;
};
struct NotInitialized {};
struct AlreadyRunning {};
struct InvalidConfig {
  std::string message;
};
struct CallNotFound {
  std::int32_t call_id = 0;
};
struct AccountNotFound {
  std::int32_t account_id = 0;
};
struct ChannelSend {
  std::string message;
};
struct Thread {
  std::string message;
};
}  // namespace error

class ZuvoError {
 public:
  using Variant = std::variant<error::Pjsip, error::NotInitialized, error::AlreadyRunning, error::InvalidConfig,
                               error::CallNotFound, error::AccountNotFound, error::ChannelSend, error::Thread>;

  template <class Kind>
    requires std::is_constructible_v<Variant, Kind>
  ZuvoError(Kind kind) : value_(std::move(kind)) {}  // NOLINT(google-explicit-constructor): an error kind is an error

  const Variant& value() const { return value_; }
  template <class Kind>
  bool is() const {
    return std::holds_alternative<Kind>(value_);
  }

  // "Call not found: 3" and friends: the text commands hand to the page.
  std::string to_string() const;
  // Variant name and payload, e.g. InvalidConfig("x"); only fatal start-up messages show it.
  std::string debug() const;

 private:
  Variant value_;
};

}  // namespace zuvo::core
