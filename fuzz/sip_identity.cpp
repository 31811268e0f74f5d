// What a SIP peer may put in its display name, its URI and its reason texts (any bytes) must
// become page events and error texts without a crash or an exception, and what the engine hands
// on of an identity must be clean: valid UTF-8, no control characters or direction overrides,
// a name of at most 256 characters and an address of at most 1,024 bytes.
// Input: display name, a NUL byte, URI (without a NUL all of it is the display name).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "zuvo/core/engine/sip_identity.hpp"
#include "zuvo/core/error.hpp"
#include "zuvo/core/events.hpp"
#include "zuvo/core/utf8.hpp"

namespace core = zuvo::core;

namespace {

// Code points of valid UTF-8 text; false on anything the cleaning must have removed.
bool clean_code_points(std::string_view text, std::size_t& count) {
  count = 0;
  for (std::size_t i = 0; i < text.size(); ++count) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t cp = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    i += length;
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return false;
    if ((cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069)) return false;
    if (cp == 0x200E || cp == 0x200F || cp == 0x061C) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  const auto split = raw.find('\0');
  const std::string_view name = raw.substr(0, split);
  const std::string_view uri = split == std::string_view::npos ? std::string_view{} : raw.substr(split + 1);

  const auto identity = core::clean_sip_identity(name, uri);
  if (!core::is_valid_utf8(identity.uri) || !core::is_valid_utf8(identity.name)) std::abort();
  std::size_t name_chars = 0, uri_chars = 0;
  if (!clean_code_points(identity.name, name_chars) || !clean_code_points(identity.uri, uri_chars)) std::abort();
  if (name_chars > core::kMaxDisplayNameChars || identity.uri.size() > core::kMaxAddressBytes) std::abort();
  // Honest text comes through whole.
  if (name.size() <= core::kMaxDisplayNameChars && core::is_valid_utf8(name) && clean_code_points(name, name_chars) &&
      identity.name != name) {
    std::abort();
  }

  const std::string text = core::lossy_utf8(raw);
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
