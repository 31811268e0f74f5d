#pragma once
// The desktop's download folder: where received files are saved, and how the user is shown it.

#include <expected>
#include <filesystem>
#include <string>

#include "platform/shell.hpp"

typedef struct _GDBusConnection GDBusConnection;

namespace zuvo::app::gtk {

// XDG_DOWNLOAD_DIR of the user's user-dirs.dirs; "~/Downloads" where none is set.
std::expected<std::filesystem::path, std::string> user_download_dir();

// The "open_download_folder" window operation: the file manager of the session bus
// (org.freedesktop.FileManager1) shows the folder; without one the desktop's handler for folders
// opens it. Answers null, or the reason it could not be shown.
void open_download_folder(GDBusConnection* bus, CommandAnswer answer);

}  // namespace zuvo::app::gtk
