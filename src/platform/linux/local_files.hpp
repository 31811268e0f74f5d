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

namespace zuvo::shell::gtk {

inline constexpr const char* kFilesDroppedEvent = "window://files-dropped";

// One record per local regular file among the URIs ("file://..." or absolute paths), in order;
// other schemes, directories and missing files are left out.
nlohmann::ordered_json local_file_records(const std::vector<std::string>& uris);

// The "choose_files" window operation: a native chooser modal to `parent`. Answers with the chosen
// files' records, or an empty list when the user cancels. Argument `multiple` (bool, default false).
void choose_local_files(GtkWindow* parent, const nlohmann::json& args, CommandAnswer answer);

// Watches drops of files on the web view and reports them, with their paths, after each drop.
// The view itself still gets the drop, so the page sees its usual drag and drop events.
class FileDropWatcher {
 public:
  using Report = std::function<void(nlohmann::ordered_json payload)>;
  FileDropWatcher(GtkWidget* view, Report report);
  ~FileDropWatcher();
  FileDropWatcher(const FileDropWatcher&) = delete;
  FileDropWatcher& operator=(const FileDropWatcher&) = delete;

 private:
  static void on_data(GtkWidget*, GdkDragContext*, int, int, void* data, unsigned, unsigned, void* self);
  static int on_drop(GtkWidget*, GdkDragContext*, int, int, unsigned, void* self);
  void deliver_when_complete();

  GtkWidget* view_;
  Report report_;
  unsigned long data_handler_ = 0, drop_handler_ = 0;
  // The drag the pending URIs belong to; compared only, never dereferenced.
  const GdkDragContext* drag_ = nullptr;
  std::vector<std::string> uris_;
  bool have_uris_ = false, dropped_ = false;
};

}  // namespace zuvo::shell::gtk
