#pragma once
// Real paths for files the user hands the page: the web view never tells the page where a chosen
// or dropped file lives, and the core reads chat uploads by path. The shell's own file chooser and
// its drop handling supply them as {path, name, size} records.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/shell.hpp"

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;
typedef struct _GdkDragContext GdkDragContext;

namespace zuvo::app::gtk {

inline constexpr const char* kFilesDroppedEvent = "window://files-dropped";

// One record per local regular file among the URIs ("file://..." or absolute paths), in order;
// other schemes, directories and missing files are left out.
nlohmann::ordered_json local_file_records(const std::vector<std::string>& uris);

// The "choose_files" window operation: a native chooser modal to `parent`. Answers with the chosen
// files' records, or an empty list when the user cancels. Argument `multiple` (bool, default false).
void choose_local_files(GtkWindow* parent, const nlohmann::json& args, CommandAnswer answer);

// Watches drops on the web view and reports the dropped files, with their paths, after each drop.
// The view itself still gets the drag and the drop, so the page sees its usual events; the file
// list is fetched from the drag's source while it hovers, into a widget of the watcher's own.
class FileDropWatcher {
 public:
  using Report = std::function<void(nlohmann::ordered_json payload)>;
  FileDropWatcher(GtkWidget* view, Report report);
  ~FileDropWatcher();
  FileDropWatcher(const FileDropWatcher&) = delete;
  FileDropWatcher& operator=(const FileDropWatcher&) = delete;

 private:
  static int on_motion(GtkWidget*, GdkDragContext*, int, int, unsigned, void* self);
  static int on_drop(GtkWidget*, GdkDragContext*, int, int, unsigned, void* self);
  static void on_data(GtkWidget*, GdkDragContext*, int, int, void* data, unsigned, unsigned, void* self);
  void start_drag(GdkDragContext* context);
  void report_when_complete();

  GtkWidget* view_;
  GtkWidget* receiver_;  // owned: an invisible widget that takes the file list
  Report report_;
  unsigned long motion_handler_ = 0, drop_handler_ = 0;
  // The drag being watched; compared only, never dereferenced.
  const GdkDragContext* drag_ = nullptr;
  std::vector<std::string> uris_;
  bool have_uris_ = false, dropped_ = false;
};

}  // namespace zuvo::app::gtk
