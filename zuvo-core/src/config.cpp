/*
 * Converts the settings between JSON and their structs, in both directions. Reading goes from text
 * to a JSON value to app_config_from_json, which hands each section to the JsonDecode
 * specialization for its type; writing builds an ordered JSON object in to_json and prints it. The
 * two directions spell out the same keys separately, so a key renamed on one side has to change on
 * the other too, or a saved file no longer reads back.
 */
#include "zuvo/core/config.hpp"

#include "zuvo/core/json_decode.hpp"

namespace zuvo::core {

// Lets the account reader below ask for a Transport as it asks for a string. It has to stand
// before that reader, since a specialization must be declared before the first use that would
// instantiate it.
template <>
struct JsonDecode<Transport> {
  static Transport decode(const Json& v) { return transport_from_json(v); }
};

// The initializers have to keep the struct's member order, as C++ demands of designated
// initializers. No password is read here, and to_json writes none.
template <>
struct JsonDecode<AccountPersist> {
  static AccountPersist decode(const Json& v) {
    JsonObjectReader r(v, "AccountPersist");
    return {.display_name = r.required<std::string>("display_name"),
            .sip_uri = r.required<std::string>("sip_uri"),
            .registrar_uri = r.required<std::string>("registrar_uri"),
            .auth_username = r.required<std::string>("auth_username"),
            .transport = r.required<Transport>("transport"),
            .reg_expiry = r.required<std::uint32_t>("reg_expiry")};
  }
};

// A device that is missing or null becomes an empty optional; the other keys must be there
// whenever the section is.
template <>
struct JsonDecode<AudioPersist> {
  static AudioPersist decode(const Json& v) {
    JsonObjectReader r(v, "AudioPersist");
    return {.input_device = r.optional<std::string>("input_device"),
            .output_device = r.optional<std::string>("output_device"),
            .echo_cancel = r.required<bool>("echo_cancel"),
            .noise_suppression = r.required<bool>("noise_suppression"),
            .auto_gain = r.required<bool>("auto_gain"),
            .codec_priority = r.required<std::vector<std::string>>("codec_priority")};
  }
};

template <>
struct JsonDecode<NetworkPersist> {
  static NetworkPersist decode(const Json& v) {
    JsonObjectReader r(v, "NetworkPersist");
    return {.stun_server = r.required<std::string>("stun_server"),
            .turn_server = r.required<std::string>("turn_server"),
            .turn_username = r.required<std::string>("turn_username"),
            .enable_ice = r.required<bool>("enable_ice"),
            .sip_port = r.required<std::uint16_t>("sip_port"),
            .rtp_port_min = r.required<std::uint16_t>("rtp_port_min"),
            .rtp_port_max = r.required<std::uint16_t>("rtp_port_max")};
  }
};

template <>
struct JsonDecode<MatrixPersist> {
  static MatrixPersist decode(const Json& v) {
    JsonObjectReader r(v, "MatrixPersist");
    return {.homeserver = r.required<std::string>("homeserver"),
            .username = r.required<std::string>("username"),
            .user_id = r.optional<std::string>("user_id")};
  }
};

template <>
struct JsonDecode<ServerPersist> {
  static ServerPersist decode(const Json& v) {
    JsonObjectReader r(v, "ServerPersist");
    return {.url = r.required<std::string>("url"),
            .username = r.required<std::string>("username"),
            .auto_connect = r.required<bool>("auto_connect")};
  }
};

// The bounds dnd_start and dnd_end stay plain text; nothing here parses them.
template <>
struct JsonDecode<NotificationPersist> {
  static NotificationPersist decode(const Json& v) {
    JsonObjectReader r(v, "NotificationPersist");
    return {.enabled = r.required<bool>("enabled"),
            .sound_enabled = r.required<bool>("sound_enabled"),
            .dnd_enabled = r.required<bool>("dnd_enabled"),
            .dnd_start = r.required<std::string>("dnd_start"),
            .dnd_end = r.required<std::string>("dnd_end"),
            .muted_rooms = r.required<std::vector<std::string>>("muted_rooms")};
  }
};

template <>
struct JsonDecode<UiPersist> {
  static UiPersist decode(const Json& v) {
    JsonObjectReader r(v, "UiPersist");
    return {.theme = r.required<std::string>("theme"),
            .window_width = r.required<std::uint32_t>("window_width"),
            .window_height = r.required<std::uint32_t>("window_height")};
  }
};

AccountPersist account_persist_from_json(const Json& value) { return JsonDecode<AccountPersist>::decode(value); }

// Defaults apply per section, not per key: {} gives no account and default sections, while {"ui":
// {"theme": "dark"}} fails because window_width and window_height are required. A newly required
// key therefore makes older files with that section fail, and load_config answers that with
// defaults for all settings.
AppConfig app_config_from_json(const Json& value) {
  JsonObjectReader r(value, "AppConfig");
  // A missing section takes its defaults; only `account` may also be null.
  return {.account = r.optional<AccountPersist>("account"),
          .audio = r.or_default<AudioPersist>("audio", {}),
          .network = r.or_default<NetworkPersist>("network", {}),
          .matrix = r.or_default<MatrixPersist>("matrix", {}),
          .server = r.or_default<ServerPersist>("server", {}),
          .notifications = r.or_default<NotificationPersist>("notifications", {}),
          .ui = r.or_default<UiPersist>("ui", {})};
}

AppConfig app_config_from_text(std::string_view text) { return app_config_from_json(parse_json_strict(text)); }

namespace {
using OJson = nlohmann::ordered_json;

// An absent value is written as null, which the optional reads above take back as absent.
OJson optional_text(const std::optional<std::string>& value) { return value ? OJson(*value) : OJson(nullptr); }
}  // namespace

// Keys land in the file in the order assigned here. The transport goes through its own JSON
// conversion, which has to produce what transport_from_json accepts.
OJson to_json(const AccountPersist& a) {
  OJson out = OJson::object();
  out["display_name"] = a.display_name;
  out["sip_uri"] = a.sip_uri;
  out["registrar_uri"] = a.registrar_uri;
  out["auth_username"] = a.auth_username;
  out["transport"] = a.transport;
  out["reg_expiry"] = a.reg_expiry;
  return out;
}

OJson to_json(const AppConfig& c) {
  OJson out = OJson::object();
  out["account"] = c.account ? to_json(*c.account) : OJson(nullptr);

  // An ordered_json object keeps its members in a vector, so adding the next section to out may
  // move this one and leave the reference dangling. Each section is therefore filled completely
  // before the next is created.
  OJson& audio = out["audio"] = OJson::object();
  audio["input_device"] = optional_text(c.audio.input_device);
  audio["output_device"] = optional_text(c.audio.output_device);
  audio["echo_cancel"] = c.audio.echo_cancel;
  audio["noise_suppression"] = c.audio.noise_suppression;
  audio["auto_gain"] = c.audio.auto_gain;
  audio["codec_priority"] = c.audio.codec_priority;

  OJson& network = out["network"] = OJson::object();
  network["stun_server"] = c.network.stun_server;
  network["turn_server"] = c.network.turn_server;
  network["turn_username"] = c.network.turn_username;
  network["enable_ice"] = c.network.enable_ice;
  network["sip_port"] = c.network.sip_port;
  network["rtp_port_min"] = c.network.rtp_port_min;
  network["rtp_port_max"] = c.network.rtp_port_max;

  OJson& matrix = out["matrix"] = OJson::object();
  matrix["homeserver"] = c.matrix.homeserver;
  matrix["username"] = c.matrix.username;
  matrix["user_id"] = optional_text(c.matrix.user_id);

  OJson& server = out["server"] = OJson::object();
  server["url"] = c.server.url;
  server["username"] = c.server.username;
  server["auto_connect"] = c.server.auto_connect;

  OJson& notifications = out["notifications"] = OJson::object();
  notifications["enabled"] = c.notifications.enabled;
  notifications["sound_enabled"] = c.notifications.sound_enabled;
  notifications["dnd_enabled"] = c.notifications.dnd_enabled;
  notifications["dnd_start"] = c.notifications.dnd_start;
  notifications["dnd_end"] = c.notifications.dnd_end;
  notifications["muted_rooms"] = c.notifications.muted_rooms;

  OJson& ui = out["ui"] = OJson::object();
  ui["theme"] = c.ui.theme;
  ui["window_width"] = c.ui.window_width;
  ui["window_height"] = c.ui.window_height;
  return out;
}

// Indents by two spaces. dump throws when a string is not valid UTF-8, which save_config turns
// into an error.
std::string config_file_text(const AppConfig& config) { return to_json(config).dump(2); }

}  // namespace zuvo::core
