/*
 * Converts the call and registration enums to their wire texts and reads a transport back from
 * JSON. The tables are indexed by enum value, so wire_text, the to_json overloads and
 * transport_from_json all depend on their order.
 */
#include "zuvo/core/types.hpp"

#include <array>

#include "zuvo/core/json_decode.hpp"

namespace zuvo::core {

namespace {
// Entries must stand in the order of the enumerators: a value cast to 0 is written as
// "registered". Reordering either side changes the wire format without a compile error.
constexpr std::array<std::string_view, 4> kRegStateTexts{"registered", "registering", "unregistered", "none"};
constexpr std::array<std::string_view, 8> kCallStateTexts{"idle",      "dialing",      "ringing",
                                                          "early_media", "connected", "on_hold",
                                                          "transferring", "terminated"};
constexpr std::array<std::string_view, 3> kTransportTexts{"udp", "tcp", "tls"};
constexpr std::array<std::string_view, 2> kDirectionTexts{"inbound", "outbound"};
}  // namespace

// at() throws std::out_of_range for a value beyond the table instead of reading past it.
std::string_view wire_text(RegState state) { return kRegStateTexts.at(static_cast<std::size_t>(state)); }
std::string_view wire_text(CallState state) { return kCallStateTexts.at(static_cast<std::size_t>(state)); }
std::string_view wire_text(Transport transport) { return kTransportTexts.at(static_cast<std::size_t>(transport)); }
std::string_view wire_text(CallDirection direction) {
  return kDirectionTexts.at(static_cast<std::size_t>(direction));
}

// The match is exact, so "TLS" is rejected; the index of the matching text becomes the enum value.
Transport transport_from_json(const nlohmann::json& value) {
  if (!value.is_string()) throw_invalid_type(value, "one of `udp`, `tcp`, `tls`");
  const auto& text = value.get_ref<const std::string&>();
  for (std::size_t i = 0; i < kTransportTexts.size(); ++i) {
    if (text == kTransportTexts[i]) return static_cast<Transport>(i);
  }
  throw JsonDecodeError("unknown variant `" + text + "`, expected one of `udp`, `tcp`, `tls`");
}

// Both JSON types need an overload, because ordered_json is a separate type from json.
#define ZUVO_ENUM_TO_JSON(Enum)                                                            \
  void to_json(nlohmann::json& out, Enum value) { out = std::string(wire_text(value)); } \
  void to_json(nlohmann::ordered_json& out, Enum value) { out = std::string(wire_text(value)); }
ZUVO_ENUM_TO_JSON(RegState)
ZUVO_ENUM_TO_JSON(CallState)
ZUVO_ENUM_TO_JSON(Transport)
ZUVO_ENUM_TO_JSON(CallDirection)
#undef ZUVO_ENUM_TO_JSON

}  // namespace zuvo::core
