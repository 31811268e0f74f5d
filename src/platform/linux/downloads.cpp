/*
 * Finds the user's download folder and has the desktop show it, creating it first if it is absent.
 * With a session bus the request goes out as an asynchronous D-Bus call, and the answer callback
 * waits in a heap block until the reply arrives. Without a bus, or when that call fails, the
 * default handler for the folder's URI is launched instead.
 */
#include "platform/linux/downloads.hpp"

#include <gio/gio.h>

#include <memory>

#include "platform/linux/gobject_ptr.hpp"

namespace zuvo::app::gtk {

namespace {

std::expected<void, std::string> launch_folder(const std::string& uri) {
  GError* raw = nullptr;
  const bool ok = g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &raw);
  GErrorPtr error(raw);
  if (ok) return {};
  return std::unexpected(std::string("Could not open the download folder: ") + (error ? error->message : "no handler"));
}

// An empty result means failure: g_filename_to_uri gives null for a path that is not absolute, for
// one.
std::string folder_uri(const std::filesystem::path& dir) {
  GCharPtr uri(g_filename_to_uri(dir.c_str(), nullptr, nullptr));
  return uri ? std::string(uri.get()) : std::string();
}

}  // namespace

std::expected<std::filesystem::path, std::string> user_download_dir() {
  if (const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD); dir != nullptr && *dir != '\0')
    return std::filesystem::path(dir);
  const char* home = g_get_home_dir();
  if (home == nullptr || *home == '\0') return std::unexpected(std::string("no download folder is known"));
  return std::filesystem::path(home) / "Downloads";
}

void open_download_folder(GDBusConnection* bus, CommandAnswer answer) {
  auto dir = user_download_dir();
  if (!dir) return answer(std::unexpected(dir.error()));
  std::error_code ignored;
  // The error_code overload keeps a failure from throwing; the attempt to open the folder goes
  // ahead either way.
  std::filesystem::create_directories(*dir, ignored);
  const std::string uri = folder_uri(*dir);
  if (uri.empty()) return answer(std::unexpected(std::string("Could not open the download folder")));
  if (bus == nullptr) {
    auto launched = launch_folder(uri);
    return answer(launched ? std::expected<nlohmann::ordered_json, std::string>(nullptr)
                           : std::unexpected(launched.error()));
  }
  struct Pending {
    std::string uri;
    CommandAnswer answer;
  };
  // The call outlives this function, so the URI and the callback move to the heap; the reply
  // handler takes them back and frees them.
  auto pending = std::make_unique<Pending>(Pending{uri, std::move(answer)});
  const char* uris[] = {uri.c_str(), nullptr};
  // "^as" copies the null-terminated `uris` into the variant, so the local array may go out of
  // scope before the reply. The wait ends after 5000 ms.
  g_dbus_connection_call(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
      "ShowFolders", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
        guarded_void([&] {
          GError* raw = nullptr;
          GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw);
          GErrorPtr error(raw);
          // A null reply covers every failed call, a timeout included.
          if (reply != nullptr) {
            g_variant_unref(reply);
            return pending->answer(nullptr);
          }
          // No file manager on the bus: the desktop's handler for folders.
          auto launched = launch_folder(pending->uri);
          pending->answer(launched ? std::expected<nlohmann::ordered_json, std::string>(nullptr)
                                   : std::unexpected(launched.error()));
        });
      },
      pending.release());
}

}  // namespace zuvo::app::gtk
