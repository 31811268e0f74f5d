/*
 * Turns files the user picks or drops into records of path, name and size for the page. Both
 * routes gather URIs and pass them through the same filter, which keeps only regular files on this
 * machine. The chooser answers from its response signal. The drop watcher listens beside the
 * view's own drag handling and fetches the file list through a hidden widget; since list and drop
 * can come in either order, it reports when it has both.
 */
#include "platform/linux/local_files.hpp"

#include <gtk/gtk.h>

#include <filesystem>
#include <system_error>

#include "platform/linux/gobject_ptr.hpp"

namespace zuvo::app::gtk {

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

// Lives on the heap from the moment the dialog is shown until its response, which frees the block
// and drops the dialog's reference.
struct ChooserRequest {
  GtkFileChooserNative* dialog = nullptr;
  CommandAnswer answer;
};

bool g_chooser_open = false;  // main thread only

void on_chooser_response(GtkNativeDialog* dialog, int response, gpointer data) {
  std::unique_ptr<ChooserRequest> request(static_cast<ChooserRequest*>(data));
  GObjectPtr<GtkFileChooserNative> owned(request->dialog);
  // Cleared before the answer goes out, so a callback that opens the chooser again is not refused.
  g_chooser_open = false;
  guarded_void([&] {
    std::vector<std::string> uris;
    // Any other response, such as Cancel, leaves the list empty, and the caller gets an empty
    // array rather than an error.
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
    // Entries that fail a check are left out silently, so there may be fewer records than URIs.
    // Folders, and files that have vanished meanwhile, drop out here.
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
  // Taken before release() empties `request`, as the dialog is still needed to show it.
  GtkNativeDialog* dialog = GTK_NATIVE_DIALOG(request->dialog);
  g_signal_connect(dialog, "response", G_CALLBACK(&on_chooser_response), request.release());
  g_chooser_open = true;
  gtk_native_dialog_show(dialog);
}

FileDropWatcher::FileDropWatcher(GtkWidget* view, Report report)
    : view_(view), receiver_(gtk_invisible_new()), report_(std::move(report)) {
  // Holds a reference of our own, so the widget stays valid through gtk_widget_destroy in the
  // destructor until the final unref.
  g_object_ref_sink(receiver_);
  g_signal_connect(receiver_, "drag-data-received", G_CALLBACK(&on_data), this);
  // GTK may destroy the view first; the weak pointer then sets view_ to null, and the destructor
  // skips disconnecting from it.
  g_object_add_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
  // Both run before the view's own handlers and never stop them.
  motion_handler_ = g_signal_connect(view_, "drag-motion", G_CALLBACK(&on_motion), this);
  drop_handler_ = g_signal_connect(view_, "drag-drop", G_CALLBACK(&on_drop), this);
}

FileDropWatcher::~FileDropWatcher() {
  if (view_ != nullptr) {
    g_signal_handler_disconnect(view_, motion_handler_);
    g_signal_handler_disconnect(view_, drop_handler_);
    g_object_remove_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
  }
  gtk_widget_destroy(receiver_);
  g_object_unref(receiver_);
}

// The first motion of a drag asks its source for the file list, as a drop target does.
void FileDropWatcher::start_drag(GdkDragContext* context) {
  drag_ = context;
  uris_.clear();
  have_uris_ = dropped_ = false;
  GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
  for (GList* it = gdk_drag_context_list_targets(context); it != nullptr; it = it->next) {
    if (GDK_POINTER_TO_ATOM(it->data) != uri_list) continue;
    // The reply comes later, in on_data. It goes to the hidden receiver, so this request does not
    // disturb the view's own data handling.
    gtk_drag_get_data(receiver_, context, uri_list, GDK_CURRENT_TIME);
    return;
  }
  have_uris_ = true;  // nothing to wait for: the drag holds no file list
}

int FileDropWatcher::on_motion(GtkWidget*, GdkDragContext* context, int, int, unsigned, void* self) {
  guarded_void([&] {
    auto* me = static_cast<FileDropWatcher*>(self);
    // The context's address identifies the drag: further motions of the same drag do not ask for
    // the list again.
    if (me->drag_ != context) me->start_drag(context);
  });
  return FALSE;
}

int FileDropWatcher::on_drop(GtkWidget*, GdkDragContext* context, int, int, unsigned, void* self) {
  guarded_void([&] {
    auto* me = static_cast<FileDropWatcher*>(self);
    // Covers a drop with no motion seen before it, which would otherwise be judged by the previous
    // drag's state.
    if (me->drag_ != context) me->start_drag(context);
    me->dropped_ = true;
    me->report_when_complete();
  });
  return FALSE;  // the view performs the drop as usual
}

void FileDropWatcher::on_data(GtkWidget*, GdkDragContext* context, int, int, void* raw, unsigned, unsigned,
                              void* self) {
  guarded_void([&] {
    auto* me = static_cast<FileDropWatcher*>(self);
    if (me->drag_ != context) return;  // a reply for a drag that has gone
    if (gchar** list = gtk_selection_data_get_uris(static_cast<GtkSelectionData*>(raw))) {
      for (gchar** it = list; *it != nullptr; ++it) me->uris_.emplace_back(*it);
      g_strfreev(list);
    }
    // Set even when the reply held no URIs, so the drop still completes and the state is reset.
    me->have_uris_ = true;
    me->report_when_complete();
  });
}

// The list may arrive before the drop or after it; report once both are in.
void FileDropWatcher::report_when_complete() {
  if (!dropped_ || !have_uris_) return;
  auto files = local_file_records(uris_);
  // Reset before reporting, so one drop is reported once and the next drag starts afresh, even if
  // its context reuses the same address.
  drag_ = nullptr;
  uris_.clear();
  have_uris_ = dropped_ = false;
  if (!files.empty()) report_({{"files", std::move(files)}});
}

}  // namespace zuvo::app::gtk
