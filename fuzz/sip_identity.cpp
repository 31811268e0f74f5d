// What a SIP peer may put in its identity and reason texts (any bytes) must become page events
// and error texts without a crash or an exception: the engine converts to valid UTF-8, splits the
// identity, and the event record serialises.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "zuvo/core/engine/sip_identity.hpp"
#include "zuvo/core/error.hpp"
#include "zuvo/core/events.hpp"
#include "zuvo/core/utf8.hpp"

namespace core = zuvo::core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  const std::string text = core::lossy_utf8(raw);
  if (!core::is_valid_utf8(text)) std::abort();

  const auto identity = core::parse_sip_identity(text);
  if (text.find(identity.uri) == std::string::npos || text.find(identity.name) == std::string::npos) std::abort();
  if (!core::is_valid_utf8(identity.uri) || !core::is_valid_utf8(identity.name)) std::abort();

  const core::ZuvoEvent events[] = {
      core::event::IncomingCall{1, 0, identity.name, identity.uri},
      core::event::CallState{2, core::CallState::Connected, core::CallDirection::Inbound, identity.uri, identity.name},
      core::event::RegistrationState{3, core::RegState::Unregistered, text},
      core::event::Error{text},
  };
  for (const auto& event : events) (void)core::to_json(event).dump();

  // Error texts may carry a peer's bytes as they came: their display forms never throw.
  const core::ZuvoError errors[] = {core::error::Pjsip{std::string(raw)}, core::error::InvalidConfig{std::string(raw)},
                                    core::error::ChannelSend{std::string(raw)}};
  for (const auto& error : errors) {
    (void)error.to_string();
    (void)error.debug();
  }
  return 0;
}
