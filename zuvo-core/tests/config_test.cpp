/*
 * Pins down the settings file at two levels. The SettingsText tests convert between AppConfig and
 * JSON text in memory, where bad input throws JsonDecodeError. The SettingsFile tests use
 * load_config, which falls back to defaults instead of failing, and save_config, which writes a
 * .tmp file and renames it into place. Both levels share the sample record and the expected
 * default text below.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "temp_dir.hpp"
#include "zuvo/core/config.hpp"
#include "zuvo/core/config_file.hpp"
#include "zuvo/core/json_decode.hpp"

using namespace zuvo::core;
using zuvo::testing::read_file;
using zuvo::testing::TempDir;
using zuvo::testing::write_file;

namespace {

// Compared character by character, so key order, the two-space indent and the absence of a final
// newline are all part of the format. A changed default in AppConfig has to be changed here as
// well.
const char* const kDefaultFileText = R"({
  "account": null,
  "audio": {
    "input_device": null,
    "output_device": null,
    "echo_cancel": true,
    "noise_suppression": true,
    "auto_gain": false,
    "codec_priority": [
      "opus",
      "g722",
      "pcmu",
      "pcma"
    ]
  },
  "network": {
    "stun_server": "stun:stun.l.google.com:19302",
    "turn_server": "",
    "turn_username": "",
    "enable_ice": true,
    "sip_port": 5060,
    "rtp_port_min": 10000,
    "rtp_port_max": 20000
  },
  "matrix": {
    "homeserver": "",
    "username": "",
    "user_id": null
  },
  "server": {
    "url": "",
    "username": "admin",
    "auto_connect": false
  },
  "notifications": {
    "enabled": true,
    "sound_enabled": true,
    "dnd_enabled": false,
    "dnd_start": "22:00",
    "dnd_end": "07:00",
    "muted_rooms": []
  },
  "ui": {
    "theme": "dark",
    "window_width": 380,
    "window_height": 640
  }
})";

// Differs from the defaults in every section, so a field lost on the way through JSON shows up.
// The quotes, the tab and the non-ASCII letter test escaping, and the empty codec list must not
// turn back into the default list.
AppConfig sample_config() {
  AppConfig c;
  c.account = AccountPersist{"Ann \"A\"", "sip:ann@example.com", "sip:example.com", "ann", Transport::Tls, 3600};
  c.audio.input_device = "Mic ü";
  c.audio.codec_priority = {};
  c.network.rtp_port_min = 30000;  // may exceed the maximum: values are not validated
  c.matrix.user_id = "@ann:example.com";
  c.server = {"https://zuvo.example.com", "ann", true};
  c.notifications.muted_rooms = {"!a:b", "tab\there"};
  c.ui.theme = "light";
  return c;
}

}  // namespace

TEST(SettingsText, DefaultRecordIsWrittenExactly) {
  EXPECT_EQ(config_file_text(AppConfig{}), kDefaultFileText);
}

TEST(SettingsText, RoundTripsEveryField) {
  const auto config = sample_config();
  // Depends on AppConfig's equality covering its fields; one left out there would go unnoticed
  // here.
  EXPECT_EQ(app_config_from_text(config_file_text(config)), config);
}

TEST(SettingsText, AcceptedVariations) {
  struct Case {
    const char* name;
    std::string text;
    AppConfig expected;
  };
  AppConfig with_account = sample_config();
  // The cases below change copies of this one valid document, so each differs from it in a single
  // respect.
  Json full = Json::parse(config_file_text(with_account));

  Json account_null = full;
  account_null["account"] = nullptr;
  AppConfig without_account = with_account;
  // A null account and a missing one must both load as no account.
  without_account.account.reset();
  Json account_missing = full;
  account_missing.erase("account");

  // Unknown keys are skipped both at the top level and inside a section, so a file with additional
  // settings still loads.
  Json extra_keys = full;
  extra_keys["future"] = {{"x", 1}};
  extra_keys["ui"]["accent"] = "red";

  Json optional_missing = full;
  optional_missing["audio"].erase("input_device");
  optional_missing["matrix"].erase("user_id");
  AppConfig optional_cleared = with_account;
  optional_cleared.audio.input_device.reset();
  optional_cleared.matrix.user_id.reset();

  // Only a section that is missing as a whole takes its defaults; a section that is present but
  // incomplete is rejected in the next test.
  Json section_missing = full;
  section_missing.erase("network");
  AppConfig network_default = with_account;
  network_default.network = {};

  const Case cases[] = {
      {"empty object", "{}", AppConfig{}},
      {"account null", account_null.dump(), without_account},
      {"account missing", account_missing.dump(), without_account},
      {"unknown keys skipped", extra_keys.dump(), with_account},
      {"optional keys missing", optional_missing.dump(), optional_cleared},
      {"section missing takes its defaults", section_missing.dump(), network_default},
      {"surrounding white space", "\n  " + full.dump() + " \r\n", with_account},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(app_config_from_text(c.text), c.expected);
  }
}

TEST(SettingsText, RejectionsNameTheProblem) {
  Json full = Json::parse(config_file_text(sample_config()));
  // Applies one change to a fresh copy, so the cases cannot affect each other.
  auto with = [&](auto&& change) {
    Json copy = full;
    change(copy);
    return copy.dump();
  };
  struct Case {
    std::string text;
    std::string error_contains;
  };
  // Numbers are checked for range and kind: 70000 is above the u16 maximum of 65535, 4294967296 is
  // one above the u32 maximum, and 5060.0 is refused as floating point although it is whole.
  // Duplicate keys are errors too, even when both values are the same. In the last case C3
  // announces a two-byte character, but 28 cannot continue it.
  const Case cases[] = {
      {with([](Json& j) { j["ui"].erase("window_width"); }), "missing field `window_width`"},
      {R"({"ui":{"theme":"x"}})", "missing field `window_width`"},
      {with([](Json& j) { j["account"]["transport"] = "TLS"; }), "unknown variant `TLS`"},
      {with([](Json& j) { j["network"]["sip_port"] = 70000; }), "invalid value: integer `70000`, expected u16"},
      {with([](Json& j) { j["network"]["sip_port"] = -1; }), "expected u16"},
      {with([](Json& j) { j["network"]["sip_port"] = 5060.0; }), "invalid type: floating point"},
      {with([](Json& j) { j["audio"]["echo_cancel"] = "true"; }), R"(invalid type: string "true", expected a boolean)"},
      {with([](Json& j) { j["audio"]["codec_priority"] = {"opus", 1}; }), "expected a string"},
      {with([](Json& j) { j["notifications"]["muted_rooms"] = "!a:b"; }), "expected a sequence"},
      {with([](Json& j) { j["ui"]["window_height"] = 4294967296LL; }), "expected u32"},
      {with([](Json& j) { j["server"] = nullptr; }), "invalid type: null, expected struct ServerPersist"},
      {with([](Json& j) { j["account"]["reg_expiry"] = nullptr; }), "invalid type: null"},
      {R"({"ui":{"theme":"a","theme":"b","window_width":1,"window_height":2}})", "duplicate field `theme`"},
      {R"({"ui":null,"ui":null})", "duplicate field `ui`"},
      {"[]", "invalid type: sequence, expected struct AppConfig"},
      {"\xEF\xBB\xBF{}", "byte-order mark"},
      {"{} {}", "parse error"},
      {"", "parse error"},
      {"{\"server\":{\"url\":\"\xC3\x28\",\"username\":\"a\",\"auto_connect\":true}}", "parse error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      app_config_from_text(c.text);
      // Records the failure without leaving the loop, so the remaining cases still run.
      ADD_FAILURE() << "accepted";
    } catch (const JsonDecodeError& e) {
      EXPECT_NE(std::string(e.what()).find(c.error_contains), std::string::npos) << e.what();
    }
  }
}

// A first start without a settings file is normal: it gives the defaults, and loading writes no
// file.
TEST(SettingsFile, MissingOrUnreadableFilesGiveDefaultsAndCreateNothing) {
  TempDir dir;
  EXPECT_EQ(load_config(dir / "config.json"), AppConfig{});
  EXPECT_FALSE(std::filesystem::exists(dir / "config.json"));

  for (const char* text : {"", "  \n\t"}) {
    write_file(dir / "config.json", text);
    EXPECT_EQ(load_config(dir / "config.json"), AppConfig{});
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "config.json.bad")) << "blank files hold nothing worth keeping";

  // These bytes are not valid UTF-8, but unlike a blank file they may hold something, so a copy is
  // kept.
  write_file(dir / "config.json", "\xFF\xFE{}");
  EXPECT_EQ(load_config(dir / "config.json"), AppConfig{});
  EXPECT_EQ(read_file(dir / "config.json.bad"), "\xFF\xFE{}");
}

TEST(SettingsFile, UndecodableFileIsKeptAsBadCopyBeforeTheNextSave) {
  TempDir dir;
  const std::string broken = R"({"ui": {"theme": "light"}, "account": )";
  write_file(dir / "config.json", broken);

  // The copy is made during loading, since the next save would overwrite the only other version of
  // the user's text.
  EXPECT_EQ(load_config(dir / "config.json"), AppConfig{});
  EXPECT_EQ(read_file(dir / "config.json"), broken) << "loading never rewrites the file";
  EXPECT_EQ(read_file(dir / "config.json.bad"), broken);

  ASSERT_TRUE(save_config(dir / "config.json", AppConfig{}));
  // Saving replaces config.json but leaves the kept copy alone.
  EXPECT_EQ(read_file(dir / "config.json.bad"), broken);
}

TEST(SettingsFile, SaveReplacesAtomicallyAndLoadReadsItBack) {
  TempDir dir;
  const auto path = dir / "config.json";
  ASSERT_TRUE(save_config(path, sample_config()));
  EXPECT_EQ(read_file(path), config_file_text(sample_config()));
  // The temporary file has been renamed into place, so none is left after a successful save.
  EXPECT_FALSE(std::filesystem::exists(dir / "config.json.tmp"));
  EXPECT_EQ(load_config(path), sample_config());

  // Saving over an existing file must replace it completely, with nothing of the sample left
  // behind.
  ASSERT_TRUE(save_config(path, AppConfig{}));
  EXPECT_EQ(read_file(path), kDefaultFileText);
}

TEST(SettingsFile, SaveFailuresLeaveTheOldFile) {
  TempDir dir;
  auto missing = save_config(dir / "nowhere" / "config.json", AppConfig{});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "Invalid account configuration: Failed to write config: No such file or directory");
  // The failed save must not create the missing folder either.
  EXPECT_FALSE(std::filesystem::exists(dir / "nowhere"));

  // A directory standing where the file should be makes the rename fail.
  std::filesystem::create_directory(dir / "config.json");
  // The file inside keeps the directory from being empty and shows afterwards that the failed
  // rename left it untouched.
  write_file(dir / "config.json" / "keep", "x");
  auto blocked = save_config(dir / "config.json", AppConfig{});
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().to_string().starts_with("Invalid account configuration: Failed to rename config: "));
  // Only the rename failed, so the complete new text is still in the temporary file.
  EXPECT_EQ(read_file(dir / "config.json.tmp"), kDefaultFileText);
  EXPECT_EQ(read_file(dir / "config.json" / "keep"), "x");
}
