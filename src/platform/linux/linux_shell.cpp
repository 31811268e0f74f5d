// The desktop shell on GTK 3: one GtkApplication, the frameless window "main" with the page,
// the tray, desktop notifications and the close behaviour.

#include <gtk/gtk.h>
#include <libnotify/notify.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

#include "bridge/task_pool.hpp"
#include "platform/linux/gobject_ptr.hpp"
#include "platform/linux/tray.hpp"
#include "platform/linux/web_view.hpp"
#include "platform/shell.hpp"
#include "platform/window_ops.hpp"

namespace zuvo::shell {

namespace gtk {
namespace {

constexpr int kDragThresholdPx = 4;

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
  LinuxAppHandle(LinuxShell* shell, std::string identifier) : shell_(shell), identifier_(std::move(identifier)) {}
  std::expected<std::filesystem::path, std::string> data_dir() const override {
    const char* base = g_get_user_data_dir();
    if (base == nullptr || *base == '\0') return std::unexpected(std::string("Failed to get app data dir"));
    return std::filesystem::path(base) / identifier_;
  }
  void emit(std::string name, nlohmann::ordered_json payload) override;
  void notify(std::string title, std::string body) override;
  void post_to_main(std::function<void()> fn) override { post_to_main_loop(std::move(fn)); }
  void show_main_window() override;
  void exit(int status) override;

 private:
  LinuxShell* shell_;
  std::string identifier_;
  TaskPool notifier_{"zuvo-notify", 1};
};

class LinuxShell final : public Shell, public ShellSetup {
 public:
  explicit LinuxShell(ShellOptions options) : options_(options) {
    app_ = gtk_application_new("com.zuvo.softphone", G_APPLICATION_DEFAULT_FLAGS);
    g_signal_connect(app_, "activate", G_CALLBACK(&on_activate), this);
  }
  ~LinuxShell() override { g_object_unref(app_); }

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

  int run(const AppContext& context, ShellHooks hooks) override {
    context_ = &context;
    hooks_ = std::move(hooks);
    handle_ = std::make_shared<LinuxAppHandle>(this, context.identifier);
    notify_init(context.product_name.c_str());
    char arg0[] = "zuvo";
    char* argv[] = {arg0, nullptr};
    const int status = g_application_run(G_APPLICATION(app_), 1, argv);
    return exit_status_ >= 0 ? exit_status_ : status;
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
  void after_first_frame(std::function<void()> fn) override {
    if (mapped_) return post_when_idle(std::move(fn));
    first_frame_work_.push_back(std::move(fn));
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
  static void on_activate(GtkApplication*, gpointer self) {
    guarded_void([&] { static_cast<LinuxShell*>(self)->activate(); });
  }

  void activate() {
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
        *context_, options_.automation,
        [this](const std::string& name, nlohmann::json payload, CommandAnswer answer) {
          return hooks_.command && hooks_.command(name, std::move(payload), std::move(answer));
        },
        [this](const std::string& op, const nlohmann::json& args, CommandAnswer answer) { window_op(op, args, answer); });
    GtkWidget* view = web_view_->widget();
    gtk_widget_add_events(view, GDK_POINTER_MOTION_MASK | GDK_BUTTON_RELEASE_MASK);
    g_signal_connect(view, "motion-notify-event", G_CALLBACK(&on_motion), this);
    g_signal_connect(view, "button-release-event", G_CALLBACK(&on_release), this);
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

  // The window's first frame is drawn right after it maps; work posted at idle priority runs
  // behind that frame and behind the page's first requests.
  static gboolean on_map(GtkWidget*, GdkEvent*, gpointer self) {
    auto* me = static_cast<LinuxShell*>(self);
    if (me->mapped_) return FALSE;
    me->mapped_ = true;
    for (auto& fn : std::exchange(me->first_frame_work_, {})) post_when_idle(std::move(fn));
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
  std::unique_ptr<Tray> tray_;
  bool close_handler_ = false;
  bool mapped_ = false;
  std::vector<std::function<void()>> first_frame_work_;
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
  notifier_.submit([title = std::move(title), body = std::move(body)] {
    // Caller names come from the network: never let them be read as markup.
    GCharPtr escaped(g_markup_escape_text(body.c_str(), -1));
    GObjectPtr<NotifyNotification> note(notify_notification_new(title.c_str(), escaped.get(), nullptr));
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

}  // namespace zuvo::shell
