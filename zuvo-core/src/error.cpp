/*
 * Renders a ZuvoError as text in two forms: a sentence to read, and a constructor-like form for
 * diagnosis. Both visit the variant in value_ and change nothing, so neither depends on the other
 * having run. The visitors have no catch-all case, so a new alternative must be given a lambda in
 * both before the code compiles.
 */
#include "zuvo/core/error.hpp"

#include <nlohmann/json.hpp>

#include "zuvo/core/utf8.hpp"

namespace zuvo::core {

namespace {
// Error texts come from the system and from peers in any encoding; the JSON writer throws on
// invalid UTF-8, and a fatal message must never fail to print.
std::string quoted(const std::string& text) { return nlohmann::json(lossy_utf8(text)).dump(); }

// Joins the lambdas into one overload set, from which std::visit picks by the type of the
// alternative. Without the using-declaration, a call would be ambiguous between the base classes.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
}  // namespace

std::string ZuvoError::to_string() const {
  return std::visit(
      Overload{
          [](const error::Pjsip& e) {
            return "PJSIP error: " + e.message + " (status=" + std::to_string(e.status) + ")";
          },
          [](const error::NotInitialized&) { return std::string("Engine not initialized"); },
          [](const error::AlreadyRunning&) { return std::string("Engine already running"); },
          [](const error::InvalidConfig& e) { return "Invalid account configuration: " + e.message; },
          [](const error::CallNotFound& e) { return "Call not found: " + std::to_string(e.call_id); },
          [](const error::AccountNotFound& e) { return "Account not found: " + std::to_string(e.account_id); },
          [](const error::ChannelSend& e) { return "Channel send error: " + e.message; },
          [](const error::Thread& e) { return "Thread error: " + e.message; },
      },
      value_);
}

std::string ZuvoError::debug() const {
  return std::visit(
      Overload{
          [](const error::Pjsip& e) {
            // quoted() adds the quotes and escapes, so message `a"b` with status 5 becomes
            // Pjsip("a\"b", 5), and a line break inside the message cannot split the output.
            return "Pjsip(" + quoted(e.message) + ", " + std::to_string(e.status) + ")";
          },
          [](const error::NotInitialized&) { return std::string("NotInitialized"); },
          [](const error::AlreadyRunning&) { return std::string("AlreadyRunning"); },
          [](const error::InvalidConfig& e) { return "InvalidConfig(" + quoted(e.message) + ")"; },
          [](const error::CallNotFound& e) { return "CallNotFound(" + std::to_string(e.call_id) + ")"; },
          [](const error::AccountNotFound& e) { return "AccountNotFound(" + std::to_string(e.account_id) + ")"; },
          [](const error::ChannelSend& e) { return "ChannelSend(" + quoted(e.message) + ")"; },
          [](const error::Thread& e) { return "Thread(" + quoted(e.message) + ")"; },
      },
      value_);
}

}  // namespace zuvo::core
