#pragma once
// Vocabulary shared by the SIP engine, the stores and the application shell.

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zuvo::core {

enum class RegState { Registered, Registering, Unregistered, None };
enum class CallState { Idle, Dialing, Ringing, EarlyMedia, Connected, OnHold, Transferring, Terminated };
enum class Transport { Udp, Tcp, Tls };
enum class CallDirection { Inbound, Outbound };

std::string_view wire_text(RegState state);
std::string_view wire_text(CallState state);
std::string_view wire_text(Transport transport);
std::string_view wire_text(CallDirection direction);

// Transport is the one enumeration read back from text: exact lower case, no trimming.
// Throws JsonDecodeError (json_decode.hpp) naming the offending text.
Transport transport_from_json(const nlohmann::json& value);

void to_json(nlohmann::json& out, RegState value);
void to_json(nlohmann::json& out, CallState value);
void to_json(nlohmann::json& out, Transport value);
void to_json(nlohmann::json& out, CallDirection value);
void to_json(nlohmann::ordered_json& out, RegState value);
void to_json(nlohmann::ordered_json& out, CallState value);
void to_json(nlohmann::ordered_json& out, Transport value);
void to_json(nlohmann::ordered_json& out, CallDirection value);

// How long a registration lasts before it is renewed; every account and every saved account uses it.
inline constexpr std::uint32_t kRegExpirySecs = 3600;

// What the engine needs to add one SIP account. Never serialised: it carries the password.
struct SipAccountConfig {
  std::string display_name;
  std::string sip_uri;
  std::string registrar_uri;
  std::string auth_username;
  std::string auth_password;
  std::uint32_t reg_expiry = kRegExpirySecs;
  Transport transport = Transport::Udp;
};

}  // namespace zuvo::core
