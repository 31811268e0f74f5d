#include "platform/linux/local_files.hpp"

#include <gtk/gtk.h>

#include <filesystem>
#include <system_error>

#include "platform/linux/gobject_ptr.hpp"

namespace zuvo::shell::gtk {

namespace {

std::optional<std::filesystem::path> local_path(const std::string& uri) {
  if (uri.starts_with("/")) return std::filesystem::path(uri);
  char* raw_host = nullptr;
  GCharPtr name(g_filename_from_uri(uri.c_str(), &raw_host, nullptr));  // null for non-file URIs
  GCharPtr host(raw_host);
  // A file on another machine is not this path here.
  if (!name || (host && std::string_view(host.get()) != "localhost")) return std::nullopt;
  return std::filesystem::path(name.get());
}

struct ChooserRequest {
  GtkFileChooserNative* dialog = nullptr;
  CommandAnswer answer;
};

bool g_chooser_open = false;  // main thread only

void on_chooser_response(GtkNativeDialog* dialog, int response, gpointer data) {
  std::unique_ptr<ChooserRequest> request(static_cast<ChooserRequest*>(data));
  GObjectPtr<GtkFileChooserNative> owned(request->dialog);
  g_chooser_open = false;
  guarded_void([&] {
    std::vector<std::string> uris;
    if (response == GTK_RESPONSE_ACCEPT) {
      GSList* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(dialog));
      for (GSList* it = files; it != nullptr; it = it->next) {
        GCharPtr uri(g_file_get_uri(G_FILE(it->data)));
        if (uri) uris.emplace_back(uri.get());
      }
      g_slist_free_full(files, g_object_unref);
    }
    request->answer(local_file_records(uris));
  });
}

}  // namespace

nlohmann::ordered_json local_file_records(const std::vector<std::string>& uris) {
  auto records = nlohmann::ordered_json::array();
  for (const auto& uri : uris) {
    auto path = local_path(uri);
    std::error_code ec;
    if (!path || !path->is_absolute() || !std::filesystem::is_regular_file(*path, ec)) continue;
    const auto size = std::filesystem::file_size(*path, ec);
    if (ec) continue;
    records.push_back({{"path", path->string()}, {"name", path->filename().string()}, {"size", size}});
  }
  return records;
}

void choose_local_files(GtkWindow* parent, const nlohmann::json& args, CommandAnswer answer) {
  if (g_chooser_open) return answer(std::unexpected(std::string("A file chooser is already open")));
  auto multiple = args.find("multiple");
  auto request = std::make_unique<ChooserRequest>();
  request->dialog = gtk_file_chooser_native_new("Choose a file", parent, GTK_FILE_CHOOSER_ACTION_OPEN, "_Open", "_Cancel");
  request->answer = std::move(answer);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(request->dialog),
                                       multiple != args.end() && multiple->is_boolean() && multiple->get<bool>());
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(request->dialog), TRUE);
  GtkNativeDialog* dialog = GTK_NATIVE_DIALOG(request->dialog);
  g_signal_connect(dialog, "response", G_CALLBACK(&on_chooser_response), request.release());
  g_chooser_open = true;
  gtk_native_dialog_show(dialog);
}

FileDropWatcher::FileDropWatcher(GtkWidget* view, Report report) : view_(view), report_(std::move(report)) {
  g_object_add_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
  // Connected before the view's own handlers run, and never stopping them.
  data_handler_ = g_signal_connect(view_, "drag-data-received", G_CALLBACK(&on_data), this);
  drop_handler_ = g_signal_connect(view_, "drag-drop", G_CALLBACK(&on_drop), this);
}

FileDropWatcher::~FileDropWatcher() {
  if (view_ == nullptr) return;  // the view went first
  g_signal_handler_disconnect(view_, data_handler_);
  g_signal_handler_disconnect(view_, drop_handler_);
  g_object_remove_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
}

void FileDropWatcher::on_data(GtkWidget*, GdkDragContext* context, int, int, void* raw, unsigned, unsigned,
                              void* self) {
  guarded_void([&] {
    auto* me = static_cast<FileDropWatcher*>(self);
    auto* data = static_cast<GtkSelectionData*>(raw);
    GCharPtr target(gdk_atom_name(gtk_selection_data_get_target(data)));
    if (!target || std::string_view(target.get()) != "text/uri-list") return;
    if (me->drag_ != context) {
      me->drag_ = context;
      me->dropped_ = false;
    }
    me->uris_.clear();
    if (gchar** uris = gtk_selection_data_get_uris(data)) {
      for (gchar** it = uris; *it != nullptr; ++it) me->uris_.emplace_back(*it);
      g_strfreev(uris);
    }
    me->have_uris_ = true;
    me->deliver_when_complete();
  });
}

int FileDropWatcher::on_drop(GtkWidget*, GdkDragContext* context, int, int, unsigned, void* self) {
  guarded_void([&] {
    auto* me = static_cast<FileDropWatcher*>(self);
    if (me->drag_ != context) {
      me->drag_ = context;
      me->have_uris_ = false;
      me->uris_.clear();
    }
    me->dropped_ = true;
    me->deliver_when_complete();
  });
  return FALSE;  // the view performs the drop as usual
}

// The data may come before the drop (fetched while hovering) or after it; report once both are in.
void FileDropWatcher::deliver_when_complete() {
  if (!dropped_ || !have_uris_) return;
  auto files = local_file_records(uris_);
  drag_ = nullptr;
  dropped_ = have_uris_ = false;
  uris_.clear();
  if (!files.empty()) report_({{"files", std::move(files)}});
}

}  // namespace zuvo::shell::gtk
