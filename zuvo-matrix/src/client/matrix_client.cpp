#include "zuvo/matrix/client.hpp"

#include <algorithm>

#include "zuvo/core/log.hpp"
#include "zuvo/core/utf8.hpp"
#include "zuvo/matrix/api/identifiers.hpp"
#include "zuvo/matrix/api/login_reply.hpp"
#include "zuvo/matrix/crypto/attachment.hpp"
#include "zuvo/matrix/file_payload.hpp"
#include "zuvo/matrix/store/secrets.hpp"
#include "zuvo/core/private_files.hpp"

namespace zuvo::matrix {

using nlohmann::json;

namespace {

const char* const kLogTarget = "zuvo_matrix::client";

// Names the requests of a sign-in or sign-out in progress (not yet or no longer held in a
// session) so that cancel_requests reaches them, for as long as this object lives.
class PendingRequests {
 public:
  PendingRequests(std::atomic<std::shared_ptr<const http::MatrixHttp>>& slot, const http::MatrixHttp& api)
      : slot_(slot) {
    slot_.store(std::make_shared<const http::MatrixHttp>(api));
  }
  PendingRequests(const PendingRequests&) = delete;
  PendingRequests& operator=(const PendingRequests&) = delete;
  ~PendingRequests() { slot_.store(nullptr); }

 private:
  std::atomic<std::shared_ptr<const http::MatrixHttp>>& slot_;
};
constexpr int kTypingTimeoutMs = 5000;
constexpr const char* kNotLoggedIn = "Not logged in";

std::shared_ptr<spdlog::logger> logger() { return zuvo::log::get(kLogTarget); }

// A transaction id unique per device and send, so a retried request is not sent twice and two
// sends never collide.
std::string new_transaction_id() { return "zuvo" + random_hex(12); }

std::expected<std::string, std::string> event_id_of(const std::expected<json, http::MatrixError>& reply) {
  if (!reply) return std::unexpected(reply.error().to_string());
  auto it = reply->find("event_id");
  if (it == reply->end() || !it->is_string()) return std::unexpected("the response has no event_id");
  return it->get<std::string>();
}

std::expected<json, http::MatrixError> password_login(const http::MatrixHttp& api, const std::string& username,
                                                     const std::string& password,
                                                     const std::optional<std::string>& device_id) {
  json body = {{"type", "m.login.password"},
               {"identifier", {{"type", "m.id.user"}, {"user", username}}},
               {"password", password},
               {"initial_device_display_name", kDeviceDisplayName}};
  if (device_id) body["device_id"] = *device_id;
  return api.call("POST", http::client_path({"login"}), body);
}

// A login refused for the device it asked for rather than for the password, the account or the
// rate: worth one more try as a new device.
bool refuses_device(const http::MatrixError& error) {
  if (error.status < 400 || error.status > 499 || error.status == 429) return false;
  return error.errcode != "M_FORBIDDEN" && error.errcode != "M_USER_DEACTIVATED" &&
         error.errcode != "M_LIMIT_EXCEEDED";
}

}  // namespace

std::string homeserver_url(const std::string& text) {
  return text.starts_with("http") ? text : "https://" + text;
}

std::shared_ptr<const Session> MatrixClient::live_session() const {
  auto session = client_.load();
  if (!session || session->ended->load()) return nullptr;
  return session;
}

bool MatrixClient::is_logged_in() const { return live_session() != nullptr; }

std::vector<RoomSummary> get_room_summaries(const Session& session) {
  return session.store->room_summaries(session.account, session.user_id);
}

MatrixClient::MatrixClient(std::filesystem::path data_dir, ClientOptions options)
    : data_dir_(std::move(data_dir)),
      options_(options),
      media_cache_(data_dir_ / kMediaCacheDirName, options_.media.cache_bytes) {}

MatrixClient::~MatrixClient() {
  cancel_requests();
  stop_sync();
}

void MatrixClient::cancel_requests() const {
  if (auto session = client_.load()) session->api.cancel_all();
  cancel_pending();
}

void MatrixClient::cancel_pending() const {
  if (auto pending = pending_.load()) pending->cancel_all();
}

// Only the held sign-in: a sign-in in progress may be the one that replaces it.
void MatrixClient::end_session() {
  if (auto session = client_.load()) session->api.cancel_all();
  stop_sync();
  client_.store(nullptr);
}

void MatrixClient::emit(MatrixEvent event) { event_tx_.send(std::move(event)); }

void MatrixClient::stop_sync() {
  if (!sync_) return;
  sync_->stop();
  sync_.reset();
}

std::expected<std::string, std::string> MatrixClient::login(const std::string& homeserver,
                                                            const std::string& username,
                                                            const std::string& password) {
  emit(matrix_event::AuthStateChanged{MatrixAuthState::LoggingIn, std::nullopt, std::nullopt});

  const std::string url = homeserver_url(homeserver);
  const std::filesystem::path store_dir = data_dir_ / kStoreDirName;
  (void)core::make_private_dir(store_dir);

  if (auto valid = http::validate_base_url(url); !valid)
    return std::unexpected("Failed to create Matrix client: " + valid.error());
  auto passphrase = load_or_create_store_passphrase();
  if (!passphrase) return std::unexpected("Failed to create Matrix client: " + passphrase.error());
  auto store = MatrixStore::open(store_dir, *passphrase);
  if (!store) return std::unexpected("Failed to create Matrix client: " + store.error());

  if (http::is_cleartext_remote(url))
    logger()->warn("Matrix homeserver {} is reached over plain http on another machine: the password, the access "
                   "token and everything sent travel unencrypted",
                   core::clean_outside_text(url, 255));
  http::MatrixHttp api(url);
  // Sign-out, another sign-in or quitting cancels this sign-in's requests from now on.
  pending_.store(std::make_shared<const http::MatrixHttp>(api));
  PendingRequests pending(pending_, api);
  // One installation stays one device: the stored device and its keys are asked for again, so
  // room keys shared while the program was closed reach it.
  const auto known_device = (*store)->own_device(url, username);
  std::optional<std::string> asked;
  if (known_device) asked = known_device->device_id;
  auto reply = password_login(api, username, password, asked);
  if (!reply && asked && refuses_device(reply.error())) {
    logger()->warn("Matrix homeserver refused the stored device {} ({}); signing in as a new device", *asked,
                   reply.error().to_string());
    asked.reset();
    reply = password_login(api, username, password, std::nullopt);
  }
  if (!reply) return std::unexpected("Matrix login failed: " + reply.error().to_string());
  auto login = read_login_reply(*reply);
  if (!login) return std::unexpected("Matrix login failed: " + login.error());
  // A reply without a device keeps the one asked for; with neither, the encryption keys would
  // belong to no device at all.
  if (!login->device_id) login->device_id = asked;
  if (!login->device_id) return std::unexpected(std::string("Matrix login failed: the login response has no device_id"));
  const std::string user_id = login->user_id;
  api.set_access_token(login->access_token);

  const std::string account = account_key(api.base_url(), user_id, *login->device_id);
  auto session =
      std::make_shared<Session>(Session{std::move(api), std::move(*store), user_id, *login->device_id, account, nullptr});
  const bool same_device = asked && *asked == session->device_id && known_device->user_id == user_id;
  if (asked && !same_device)
    logger()->warn("Matrix homeserver gave device {} instead of the stored {}: this is a new device",
                   session->device_id, *asked);
  else if (!asked)
    logger()->info("Matrix signed in as a new device {}", session->device_id);
  auto machine = crypto::OlmMachine::open(session->store, user_id, session->device_id, *passphrase, account);
  if (!machine) return std::unexpected("Matrix login failed: " + machine.error());
  session->e2ee = std::make_shared<crypto::E2ee>(session->api, session->store, std::move(*machine));
  if (auto remembered = session->store->set_own_device(url, username, {user_id, session->device_id}); !remembered)
    logger()->warn("could not remember the device for the next sign-in: {}", remembered.error());
  if (same_device) {
    if (auto checked = session->e2ee->republish_if_missing(); !checked) logger()->warn("{}", checked.error());
  }
  logger()->info("Matrix login successful: {}", user_id);
  session->media_api->refresh(session->api);

  std::optional<std::string> display_name;
  if (auto profile = session->api.call("GET", http::client_path({"profile", user_id, "displayname"}), std::nullopt)) {
    if (auto name = profile->find("displayname"); name != profile->end() && name->is_string())
      display_name = name->get<std::string>();
  }

  // Cancelled while it signed in: the sign-out or the next sign-in that asked wins.
  if (session->api.cancelled()) return std::unexpected(std::string("Matrix login failed: the sign-in was cancelled"));
  // The earlier sign-in ends here, its requests on the wire cancelled so its sync loop stops at
  // once: one loop over the store, and nothing of the old account is shown or synced again.
  end_session();
  // A failed upload is retried by the sync loop, which uploads whatever the server still lacks.
  if (auto uploaded = session->e2ee->upload_keys(std::nullopt, false); !uploaded)
    logger()->warn("{}", uploaded.error());
  client_.store(std::move(session));
  emit(matrix_event::AuthStateChanged{MatrixAuthState::LoggedIn, user_id, display_name});
  return user_id;
}

std::expected<void, std::string> MatrixClient::start_sync() {
  auto session = live_session();
  if (!session) return std::unexpected(kNotLoggedIn);
  stop_sync();
  auto sender = event_tx_;  // a copy shares the channel
  sync_ = std::make_unique<SyncLoop>(
      std::move(session), [sender](MatrixEvent event) mutable { sender.send(std::move(event)); }, options_.sync);
  sync_->start();
  return {};
}

namespace {

// One room message, megolm-encrypted first when the room asks for it; the error is the bare
// reason, the caller puts its own prefix in front.
std::expected<std::string, std::string> send_room_message(const Session& session, const JoinedRoom& room,
                                                          json content) {
  std::string type = "m.room.message";
  if (room.encrypted) {
    if (!session.e2ee) return std::unexpected("the device has no encryption keys");
    auto encrypted = session.e2ee->encrypt(room.room_id, type, content);
    if (!encrypted) return std::unexpected(encrypted.error());
    content = std::move(*encrypted);
    type = "m.room.encrypted";
  }
  return event_id_of(session.api.call(
      "PUT", http::client_path({"rooms", room.room_id, "send", type, new_transaction_id()}), content));
}

}  // namespace

std::expected<std::string, std::string> MatrixClient::send_message(const std::string& room_id,
                                                                   const std::string& body) {
  auto session = live_session();
  if (!session) return std::unexpected(kNotLoggedIn);
  auto room = parse_room_id(room_id);
  if (!room) return std::unexpected("Invalid room ID: " + room.error());
  auto known = session->store->joined_room(session->account, *room);
  if (!known) return std::unexpected("Room not found");
  auto sent = send_room_message(*session, *known, {{"msgtype", "m.text"}, {"body", body}});
  if (!sent) return std::unexpected("Failed to send message: " + sent.error());
  return sent;
}

std::expected<std::string, std::string> MatrixClient::send_file(const std::string& room_id,
                                                                const std::string& file_path) {
  auto session = live_session();
  if (!session) return std::unexpected(kNotLoggedIn);
  auto room = parse_room_id(room_id);
  if (!room) return std::unexpected("Invalid room ID: " + room.error());
  auto known = session->store->joined_room(session->account, *room);
  if (!known) return std::unexpected("Room not found");
  auto bytes = read_whole_file(file_path);
  if (!bytes) return std::unexpected("Failed to read file: " + bytes.error());

  const std::string name = upload_file_name(file_path);
  std::string content_type = mime_type_for(file_path);
  http::CallOptions upload_options;
  std::optional<json> encrypted_file;
  if (known->encrypted) {
    // Only ciphertext reaches the server: no name, no type, and the key travels inside the
    // megolm-encrypted event.
    try {
      auto attachment = crypto::encrypt_attachment(*bytes);
      *bytes = std::move(attachment.ciphertext);
      encrypted_file = std::move(attachment.file);
    } catch (const std::exception& e) {
      return std::unexpected(std::string("Failed to upload file: ") + e.what());
    }
    content_type = "application/octet-stream";
  } else {
    upload_options.query.emplace_back("filename", name);
  }
  auto uploaded = session->api.send_bytes("POST", http::media_path({"upload"}), content_type, std::move(*bytes),
                                          upload_options);
  if (!uploaded) return std::unexpected("Failed to upload file: " + uploaded.error().to_string());
  auto uri = uploaded->find("content_uri");
  if (uri == uploaded->end() || !uri->is_string() || !uri->get_ref<const std::string&>().starts_with("mxc://"))
    return std::unexpected("Failed to upload file: the response has no mxc:// content_uri");

  json content = {{"msgtype", "m.file"}, {"body", name}};
  if (encrypted_file) {
    (*encrypted_file)["url"] = *uri;
    content["file"] = std::move(*encrypted_file);
  } else {
    content["url"] = *uri;
  }
  auto sent = send_room_message(*session, *known, std::move(content));
  if (!sent) return std::unexpected("Failed to send file message: " + sent.error());
  return sent;
}

std::expected<void, std::string> MatrixClient::set_typing(const std::string& room_id, bool typing) {
  auto session = live_session();
  if (!session) return std::unexpected(kNotLoggedIn);
  if (session->user_id.empty()) return std::unexpected(kNotLoggedIn);
  auto room = parse_room_id(room_id);
  if (!room) return std::unexpected("Invalid room ID: " + room.error());
  json body = typing ? json{{"typing", true}, {"timeout", kTypingTimeoutMs}} : json{{"typing", false}};
  auto reply = session->api.call("PUT", http::client_path({"rooms", *room, "typing", session->user_id}), body);
  if (!reply) return std::unexpected("Failed to send typing state: " + reply.error().to_string());
  return {};
}

std::expected<std::string, std::string> MatrixClient::create_dm(const std::string& user_id) {
  auto session = live_session();
  if (!session) return std::unexpected(kNotLoggedIn);
  auto peer = parse_user_id(user_id);
  if (!peer) return std::unexpected("Invalid user ID: " + peer.error());
  json body = {{"invite", json::array({*peer})}, {"is_direct", true}};
  auto reply = session->api.call("POST", http::client_path({"createRoom"}), body);
  if (!reply) return std::unexpected("Failed to create DM: " + reply.error().to_string());
  auto room = reply->find("room_id");
  if (room == reply->end() || !room->is_string()) return std::unexpected("Failed to create DM: the response has no room_id");
  const std::string room_id = *room;

  // Known at once, so a send right after creation finds the room before the sync loop sees it.
  if (auto added = session->store->add_created_room(session->account, session->user_id, room_id, {*peer}); !added)
    logger()->warn("could not record the new direct room {}: {}", room_id, added.error());
  remember_direct_room(*session, *peer, room_id);
  return room_id;
}

// Adds the room to the user's m.direct account data, which is what marks a room as direct for
// this and every other client of the account.
void MatrixClient::remember_direct_room(const Session& session, const std::string& peer, const std::string& room_id) {
  const std::string path = http::client_path({"user", session.user_id, "account_data", "m.direct"});
  json content;
  auto current = session.api.call("GET", path, std::nullopt);
  if (current) {
    content = *current;
  } else if (current.error().status == 404) {
    content = json::object();
  } else if (auto stored = session.store->account_data(session.account, "m.direct")) {
    content = *stored;
  } else {
    logger()->warn("could not read m.direct, room {} is not marked direct: {}", room_id, current.error().to_string());
    return;
  }
  if (!content.is_object()) content = json::object();
  json& rooms = content[peer];
  if (!rooms.is_array()) rooms = json::array();
  if (std::find(rooms.begin(), rooms.end(), json(room_id)) == rooms.end()) rooms.push_back(room_id);
  if (auto saved = session.api.call("PUT", path, content); !saved) {
    logger()->warn("could not save m.direct for room {}: {}", room_id, saved.error().to_string());
    return;
  }
  if (auto stored = session.store->set_account_data(session.account, "m.direct", content); !stored)
    logger()->warn("could not store m.direct: {}", stored.error());
}

std::expected<std::vector<RoomSummary>, std::string> MatrixClient::get_rooms() {
  auto session = live_session();
  if (!session) return std::unexpected(kNotLoggedIn);
  return get_room_summaries(*session);
}

std::expected<void, std::string> MatrixClient::logout() {
  auto session = live_session();
  end_session();
  // A sign-in the homeserver already ended has no token left to sign out with.
  if (!session) {
    emit(matrix_event::AuthStateChanged{MatrixAuthState::LoggedOut, std::nullopt, std::nullopt});
    return {};
  }
  // The session's own requests were cancelled above; the sign-out request is one of its own,
  // which only quitting cancels.
  const http::MatrixHttp api = session->api.with_own_cancel();
  PendingRequests pending(pending_, api);
  auto reply = api.call("POST", http::client_path({"logout"}), json::object());
  if (!reply) return std::unexpected("Logout failed: " + reply.error().to_string());
  emit(matrix_event::AuthStateChanged{MatrixAuthState::LoggedOut, std::nullopt, std::nullopt});
  return {};
}

}  // namespace zuvo::matrix
