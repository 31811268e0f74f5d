// The desktop shell on GTK 3: one GtkApplication, the frameless window "main" with the page,
// the tray, desktop notifications and the close behaviour.

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libnotify/notify.h>

#include <csignal>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

#include "base/task_pool.hpp"
#include "platform/linux/downloads.hpp"
#include "platform/linux/gobject_ptr.hpp"
#include "platform/linux/local_files.hpp"
#include "platform/linux/process_tuning.hpp"
#include "platform/linux/tray.hpp"
#include "platform/linux/web_view.hpp"
#include "platform/shell.hpp"
#include "platform/window_ops.hpp"

namespace zuvo::app {

namespace gtk {
namespace {

constexpr int kDragThresholdPx = 4;
// How long work waiting for the page waits at most once the window shows.
constexpr unsigned kPageShownPatienceS = 5;
// Start-up's work once the page has drawn (the engine, the sign-ins, the first registration) is
// over by then on any network a softphone can work on.
constexpr unsigned kStartupSettledS = 10;

void post_at(int priority, std::function<void()> fn) {
  auto boxed = std::make_unique<std::function<void()>>(std::move(fn));
  // g_idle_add_full, not g_main_context_invoke: the latter runs fn on the calling thread while the
  // loop is not yet running.
  g_idle_add_full(
      priority,
      [](gpointer data) -> gboolean {
        guarded_void([&] { (*static_cast<std::function<void()>*>(data))(); });
        return G_SOURCE_REMOVE;
      },
      boxed.release(), [](gpointer data) { std::unique_ptr<std::function<void()>>(static_cast<std::function<void()>*>(data)); });
}

void post_to_main_loop(std::function<void()> fn) { post_at(G_PRIORITY_DEFAULT, std::move(fn)); }

// Behind redraws and every event source of default priority.
void post_when_idle(std::function<void()> fn) { post_at(G_PRIORITY_DEFAULT_IDLE, std::move(fn)); }

class LinuxShell;

class LinuxAppHandle final : public AppHandle {
 public:
  LinuxAppHandle(LinuxShell* shell, std::string identifier, std::vector<unsigned char> icon_rgba)
      : shell_(shell), identifier_(std::move(identifier)), icon_rgba_(std::move(icon_rgba)) {}
  std::expected<std::filesystem::path, std::string> data_dir() const override {
    const char* base = g_get_user_data_dir();
    if (base == nullptr || *base == '\0') return std::unexpected(std::string("Failed to get app data dir"));
    return std::filesystem::path(base) / identifier_;
  }
  std::expected<std::filesystem::path, std::string> download_dir() const override { return user_download_dir(); }
  void emit(std::string name, nlohmann::ordered_json payload) override;
  void notify(std::string title, std::string body) override;
  void post_to_main(std::function<void()> fn) override { post_to_main_loop(std::move(fn)); }
  void show_main_window() override;
  void exit(int status) override;

 private:
  LinuxShell* shell_;
  std::string identifier_;
  std::vector<unsigned char> icon_rgba_;  // 32 x 32, shown when the icon theme lacks ours
  TaskPool notifier_{"zuvo-notify", 1};
};

class LinuxShell final : public Shell, public ShellSetup {
 public:
  explicit LinuxShell(ShellOptions options) : options_(options) {
    close_remote_inspection(options_);
    tune_process_for_long_idle();
    app_ = gtk_application_new("com.zuvo.softphone", G_APPLICATION_DEFAULT_FLAGS);
    g_signal_connect(app_, "activate", G_CALLBACK(&on_activate), this);
  }
  ~LinuxShell() override { g_object_unref(app_); }

  std::expected<void, std::string> open_display() override {
    // Without this check GTK's own start-up ends the process when the display cannot be opened.
    GError* raw = nullptr;
    if (start_gtk_without_gl([&] { return gtk_init_with_args(nullptr, nullptr, nullptr, nullptr, nullptr, &raw) != FALSE; }))
      return {};
    GErrorPtr error(raw);
    return std::unexpected(std::string(error ? error->message : "cannot open display"));
  }

  bool hand_over_to_running_instance() override {
    GError* raw = nullptr;
    if (!g_application_register(G_APPLICATION(app_), nullptr, &raw)) {
      GErrorPtr error(raw);
      // Without a session bus there is no other instance to find; this one carries on alone.
      zuvo::log::get("zuvo_lib")->warn("Application registration failed: {}", error ? error->message : "");
      return false;
    }
    if (!g_application_get_is_remote(G_APPLICATION(app_))) return false;
    g_application_activate(G_APPLICATION(app_));
    return true;
  }

  std::expected<int, std::string> run(const AppContext& context, ShellHooks hooks) override {
    context_ = &context;
    hooks_ = std::move(hooks);
    handle_ = std::make_shared<LinuxAppHandle>(this, context.identifier, context.icon_rgba);
    notify_init(context.product_name.c_str());
    watch_termination_signals();
    char arg0[] = "zuvo";
    char* argv[] = {arg0, nullptr};
    const int status = g_application_run(G_APPLICATION(app_), 1, argv);
    if (exit_status_ >= 0) return exit_status_;
    if (status != 0 && !activated_) return std::unexpected(std::string("the main loop ended before the window was created"));
    return status;
  }

  // ShellSetup
  std::shared_ptr<AppHandle> handle() override { return handle_; }
  std::expected<void, std::string> setup_tray() override {
    GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(app_));
    if (bus == nullptr) {
      // Without a session bus there can be no tray host either; closing then minimizes, so the
      // window stays reachable and the program is still usable.
      zuvo::log::get("zuvo_lib")->warn("No session bus: the tray icon is not available");
      return {};
    }
    tray_ = std::make_unique<Tray>(bus, context_->icon_rgba, [this] { show_window(); }, [this] { quit(0); });
    return tray_->start();
  }
  void install_close_handler() override { close_handler_ = true; }
  void after_page_shown(std::function<void()> fn) override {
    if (page_shown_) return post_when_idle(std::move(fn));
    page_shown_work_.push_back(std::move(fn));
  }

  // Main thread.
  void emit(const std::string& name, const nlohmann::ordered_json& payload) {
    if (web_view_) web_view_->emit(name, payload);
  }
  void show_window() {
    if (window_ == nullptr) return;
    gtk_widget_show(window_);
    gtk_window_deiconify(GTK_WINDOW(window_));
    gtk_window_present(GTK_WINDOW(window_));
  }
  void quit(int status) {
    exit_status_ = status;
    g_application_quit(G_APPLICATION(app_));
  }

 private:
  struct SignalWatch {
    LinuxShell* shell;
    const char* name;
  };

  // A session ending, a service manager or Ctrl+C: leave the way Quit does, so the caller's
  // bounded engine shutdown still ends calls and closes recordings. The sources stay for the
  // process's life, so a repeated signal cannot cut that shutdown short. SIGUSR1 belongs to
  // JavaScriptCore and is never touched.
  void watch_termination_signals() {
    for (auto& watch : signal_watches_) watch.shell = this;
    g_unix_signal_add(SIGTERM, &on_termination_signal, &signal_watches_[0]);
    g_unix_signal_add(SIGINT, &on_termination_signal, &signal_watches_[1]);
    g_unix_signal_add(SIGHUP, &on_termination_signal, &signal_watches_[2]);
  }

  static gboolean on_termination_signal(gpointer data) {
    guarded_void([&] {
      const auto* watch = static_cast<const SignalWatch*>(data);
      zuvo::log::get("zuvo_lib")->info("Received {}, quitting", watch->name);
      watch->shell->quit(0);
    });
    return G_SOURCE_CONTINUE;
  }

  static void on_activate(GtkApplication*, gpointer self) {
    guarded_void([&] { static_cast<LinuxShell*>(self)->activate(); });
  }

  void activate() {
    activated_ = true;
    if (window_ != nullptr) {
      // A second launch: show the running window.
      show_window();
      return;
    }
    create_window();
    zuvo::log::get("zuvo_lib")->debug("Window created");
    auto done = hooks_.setup ? hooks_.setup(*this) : std::expected<void, std::string>{};
    if (!done) {
      std::fprintf(stderr, "%s\n", done.error().c_str());
      quit(1);
    }
  }

  void create_window() {
    g_application_hold(G_APPLICATION(app_));
    if (context_->icon_rgba.size() == 32u * 32u * 4u) {
      GObjectPtr<GdkPixbuf> icon(gdk_pixbuf_new_from_data(context_->icon_rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, 32,
                                                          32, 32 * 4, nullptr, nullptr));
      gtk_window_set_default_icon(icon.get());
    }
    window_ = gtk_application_window_new(app_);
    GtkWindow* window = GTK_WINDOW(window_);
    gtk_window_set_title(window, context_->window_title.c_str());
    gtk_widget_set_name(window_, context_->window_label.c_str());
    gtk_window_set_decorated(window, FALSE);
    gtk_window_set_resizable(window, TRUE);
    gtk_window_set_default_size(window, context_->width, context_->height);
    GdkGeometry hints{};
    hints.min_width = context_->min_width;
    hints.min_height = context_->min_height;
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    // The dark theme's base behind the view, so nothing light flashes before the page paints.
    GObjectPtr<GtkCssProvider> css(gtk_css_provider_new());
    gtk_css_provider_load_from_data(css.get(), "window { background-color: #09090b; }", -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window_), GTK_STYLE_PROVIDER(css.get()),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_signal_connect(window_, "delete-event", G_CALLBACK(&on_delete), this);
    g_signal_connect(window_, "window-state-event", G_CALLBACK(&on_window_state), this);
    g_signal_connect_after(window_, "map-event", G_CALLBACK(&on_map), this);

    web_view_ = std::make_unique<WebView>(
        *context_, options_,
        [this](const std::string& name, nlohmann::json payload, CommandAnswer answer) {
          return hooks_.command && hooks_.command(name, std::move(payload), std::move(answer));
        },
        [this](const std::string& op, const nlohmann::json& args, CommandAnswer answer) { window_op(op, args, answer); },
        [this](std::string path, MediaAnswer answer) {
          if (!hooks_.media) return answer(MediaReply{404, "text/plain", "Not found"});
          hooks_.media(std::move(path), std::move(answer));
        },
        [this] { page_shown(); });
    GtkWidget* view = web_view_->widget();
    gtk_widget_add_events(view, GDK_POINTER_MOTION_MASK | GDK_BUTTON_RELEASE_MASK);
    g_signal_connect(view, "motion-notify-event", G_CALLBACK(&on_motion), this);
    g_signal_connect(view, "button-release-event", G_CALLBACK(&on_release), this);
    drop_watcher_ = std::make_unique<FileDropWatcher>(
        view, [this](nlohmann::ordered_json payload) { emit(kFilesDroppedEvent, payload); });
    gtk_container_add(GTK_CONTAINER(window_), view);
    gtk_widget_show_all(window_);
  }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self) {
    return guarded(FALSE, [&]() -> gboolean {
      auto* me = static_cast<LinuxShell*>(self);
      if (!me->close_handler_) return FALSE;
      // Hidden only when a tray host can bring it back; otherwise minimized, never unreachable.
      if (me->tray_ && me->tray_->host_present())
        gtk_widget_hide(me->window_);
      else
        gtk_window_iconify(GTK_WINDOW(me->window_));
      return TRUE;
    });
  }

  // Work waiting for the page runs at idle priority once the page has drawn. A page that never
  // does (a broken asset, a web process that keeps failing) must not keep it back for good: it
  // runs a few seconds after the window shows.
  void page_shown() {
    if (page_shown_) return;
    page_shown_ = true;
    for (auto& fn : std::exchange(page_shown_work_, {})) post_when_idle(std::move(fn));
    release_free_heap_after(kStartupSettledS);
  }

  static gboolean on_map(GtkWidget*, GdkEvent*, gpointer self) {
    auto* me = static_cast<LinuxShell*>(self);
    if (me->mapped_) return FALSE;
    me->mapped_ = true;
    g_timeout_add_seconds(
        kPageShownPatienceS,
        [](gpointer shell) -> gboolean {
          static_cast<LinuxShell*>(shell)->page_shown();
          return G_SOURCE_REMOVE;
        },
        me);
    return FALSE;
  }

  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
    static_cast<LinuxShell*>(self)->minimized_ = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    return FALSE;
  }

  // A drag the page asked for starts only after the pointer has moved a few pixels with the
  // button held, so a double click on the drag region still reaches the page.
  static gboolean on_motion(GtkWidget*, GdkEventMotion* event, gpointer self) {
    auto* me = static_cast<LinuxShell*>(self);
    if (!me->drag_pending_) return FALSE;
    if ((event->state & GDK_BUTTON1_MASK) == 0) {
      me->drag_pending_ = false;
      return FALSE;
    }
    if (std::abs(event->x_root - me->drag_x_) + std::abs(event->y_root - me->drag_y_) < kDragThresholdPx) return FALSE;
    me->drag_pending_ = false;
    gtk_window_begin_move_drag(GTK_WINDOW(me->window_), 1, static_cast<int>(event->x_root),
                               static_cast<int>(event->y_root), event->time);
    return TRUE;
  }

  static gboolean on_release(GtkWidget*, GdkEventButton*, gpointer self) {
    static_cast<LinuxShell*>(self)->drag_pending_ = false;
    return FALSE;
  }

  void window_op(const std::string& op, const nlohmann::json& args, const CommandAnswer& answer) {
    GtkWindow* window = GTK_WINDOW(window_);
    auto int_arg = [&](const char* key) -> std::optional<int> {
      auto it = args.find(key);
      if (it == args.end() || !it->is_number_integer()) return std::nullopt;
      return it->get<int>();
    };
    nlohmann::ordered_json result = nullptr;
    if (op == "minimize") gtk_window_iconify(window);
    else if (op == "unminimize") gtk_window_deiconify(window);
    else if (op == "toggle_maximize") gtk_window_is_maximized(window) ? gtk_window_unmaximize(window) : gtk_window_maximize(window);
    else if (op == "close") gtk_window_close(window);
    else if (op == "hide") gtk_widget_hide(window_);
    else if (op == "show") gtk_widget_show(window_);
    else if (op == "set_focus") gtk_window_present(window);
    else if (op == "start_dragging") {
      GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(window_));
      int x = 0, y = 0;
      gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &x, &y);
      drag_x_ = x;
      drag_y_ = y;
      drag_pending_ = true;
    } else if (op == "set_size" || op == "set_position") {
      auto a = int_arg(op == "set_size" ? "width" : "x");
      auto b = int_arg(op == "set_size" ? "height" : "y");
      if (!a || !b) return answer(std::unexpected("window." + op + " needs two integers"));
      op == "set_size" ? gtk_window_resize(window, *a, *b) : gtk_window_move(window, *a, *b);
    } else if (op == "is_maximized") result = static_cast<bool>(gtk_window_is_maximized(window));
    else if (op == "is_minimized") result = minimized_;
    else if (op == "is_visible") result = static_cast<bool>(gtk_widget_get_visible(window_));
    else if (op == "is_focused") result = static_cast<bool>(gtk_window_is_active(window));
    else if (op == "inner_size") {
      int w = 0, h = 0;
      gtk_window_get_size(window, &w, &h);
      result = {{"width", w}, {"height", h}};
    } else if (op == "choose_files") {
      return choose_local_files(window, args, answer);
    } else if (op == "open_download_folder") {
      return open_download_folder(g_application_get_dbus_connection(G_APPLICATION(app_)), answer);
    } else if (op == "open_url") {
      auto it = args.find("url");
      if (it == args.end() || !it->is_string()) return answer(std::unexpected(std::string("window.open_url needs a url")));
      const std::string url = it->get<std::string>();
      if (!is_openable_url(url)) return answer(std::unexpected("Not allowed to open url " + url));
      if (!open_external_url(url)) return answer(std::unexpected("Failed to open url " + url));
    }
    answer(std::move(result));
  }

  ShellOptions options_;
  GtkApplication* app_ = nullptr;
  const AppContext* context_ = nullptr;
  ShellHooks hooks_;
  std::shared_ptr<LinuxAppHandle> handle_;
  GtkWidget* window_ = nullptr;
  std::unique_ptr<WebView> web_view_;
  std::unique_ptr<FileDropWatcher> drop_watcher_;
  std::unique_ptr<Tray> tray_;
  bool close_handler_ = false;
  bool mapped_ = false;
  bool page_shown_ = false;
  std::vector<std::function<void()>> page_shown_work_;
  bool activated_ = false;
  std::array<SignalWatch, 3> signal_watches_{{{nullptr, "SIGTERM"}, {nullptr, "SIGINT"}, {nullptr, "SIGHUP"}}};
  bool minimized_ = false;
  bool drag_pending_ = false;
  double drag_x_ = 0, drag_y_ = 0;
  int exit_status_ = -1;

  friend class LinuxAppHandle;
};

void LinuxAppHandle::emit(std::string name, nlohmann::ordered_json payload) {
  post_to_main_loop([shell = shell_, name = std::move(name), payload = std::move(payload)] { shell->emit(name, payload); });
}

void LinuxAppHandle::notify(std::string title, std::string body) {
  notifier_.submit([this, title = std::move(title), body = std::move(body)] {
    // Caller names come from the network: never let them be read as markup.
    GCharPtr escaped(g_markup_escape_text(body.c_str(), -1));
    // The installed theme icon and desktop entry name the application; the built-in pixels stand
    // in where the program is not installed.
    GObjectPtr<NotifyNotification> note(notify_notification_new(title.c_str(), escaped.get(), identifier_.c_str()));
    notify_notification_set_hint(note.get(), "desktop-entry", g_variant_new_string(identifier_.c_str()));
    if (icon_rgba_.size() == 32u * 32u * 4u) {
      GObjectPtr<GdkPixbuf> icon(gdk_pixbuf_new_from_data(icon_rgba_.data(), GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4,
                                                          nullptr, nullptr));
      notify_notification_set_image_from_pixbuf(note.get(), icon.get());
    }
    GError* raw = nullptr;
    if (!notify_notification_show(note.get(), &raw)) {
      GErrorPtr error(raw);
      zuvo::log::get("zuvo_lib")->debug("Notification not shown: {}", error ? error->message : "");
    }
  });
}

void LinuxAppHandle::show_main_window() {
  post_to_main_loop([shell = shell_] { shell->show_window(); });
}

void LinuxAppHandle::exit(int status) {
  post_to_main_loop([shell = shell_, status] { shell->quit(status); });
}

}  // namespace
}  // namespace gtk

std::unique_ptr<Shell> make_shell(ShellOptions options) { return std::make_unique<gtk::LinuxShell>(options); }

}  // namespace zuvo::app
