#pragma once
// The settings record: everything remembered between runs apart from passwords and call history.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "zuvo/core/types.hpp"

namespace zuvo::core {

struct AccountPersist {
  std::string display_name;
  std::string sip_uri;
  std::string registrar_uri;
  std::string auth_username;
  Transport transport = Transport::Udp;
  std::uint32_t reg_expiry = kRegExpirySecs;
  bool operator==(const AccountPersist&) const = default;
};

struct AudioPersist {
  std::optional<std::string> input_device;
  std::optional<std::string> output_device;
  bool echo_cancel = true;
  bool noise_suppression = true;
  bool auto_gain = false;
  std::vector<std::string> codec_priority{"opus", "g722", "pcmu", "pcma"};
  bool operator==(const AudioPersist&) const = default;
};

inline constexpr const char* kDefaultStunServer = "stun:stun.l.google.com:19302";

struct NetworkPersist {
  std::string stun_server = kDefaultStunServer;
  std::string turn_server;
  std::string turn_username;
  bool enable_ice = true;
  std::uint16_t sip_port = 5060;
  std::uint16_t rtp_port_min = 10000;
  std::uint16_t rtp_port_max = 20000;
  bool operator==(const NetworkPersist&) const = default;
};

struct MatrixPersist {
  std::string homeserver;
  std::string username;
  std::optional<std::string> user_id;
  bool operator==(const MatrixPersist&) const = default;
};

struct ServerPersist {
  std::string url;
  std::string username = "admin";
  bool auto_connect = false;
  bool operator==(const ServerPersist&) const = default;
};

struct NotificationPersist {
  bool enabled = true;
  bool sound_enabled = true;
  bool dnd_enabled = false;
  std::string dnd_start = "22:00";
  std::string dnd_end = "07:00";
  std::vector<std::string> muted_rooms;
  bool operator==(const NotificationPersist&) const = default;
};

struct UiPersist {
  std::string theme = "dark";
  std::uint32_t window_width = 380;
  std::uint32_t window_height = 640;
  bool operator==(const UiPersist&) const = default;
};

struct AppConfig {
  std::optional<AccountPersist> account;
  AudioPersist audio;
  NetworkPersist network;
  MatrixPersist matrix;
  ServerPersist server;
  NotificationPersist notifications;
  UiPersist ui;
  bool operator==(const AppConfig&) const = default;
};

// JSON form, keys in declared order. Decoding throws JsonDecodeError (json_decode.hpp).
nlohmann::ordered_json to_json(const AppConfig& config);
nlohmann::ordered_json to_json(const AccountPersist& account);
AppConfig app_config_from_json(const nlohmann::json& value);
AccountPersist account_persist_from_json(const nlohmann::json& value);

// Decodes the settings file's text: the strict parse (no BOM, no repeated key) plus the record rules.
AppConfig app_config_from_text(std::string_view text);

// The settings file's exact text: two-space indentation, no newline after the final brace.
std::string config_file_text(const AppConfig& config);

}  // namespace zuvo::core
