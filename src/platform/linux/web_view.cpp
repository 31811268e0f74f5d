#include "platform/linux/web_view.hpp"

#include <libsoup/soup.h>
#include <sys/random.h>
#include <webkit2/webkit2.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/linux/bridge_script.hpp"
#include "platform/linux/gobject_ptr.hpp"
#include "platform/linux/process_tuning.hpp"
#include "platform/navigation_rules.hpp"
#include "platform/window_ops.hpp"
#include "zuvo/core/bounded_json.hpp"

namespace zuvo::app::gtk {

namespace {

constexpr unsigned kWebMemoryLimitMb = 128;
constexpr double kWebMemoryPollSeconds = 10;

std::string dump(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Answers one page message exactly once, from the main thread.
CommandAnswer make_answer(WebKitScriptMessageReply* reply, JSCContext* context) {
  webkit_script_message_reply_ref(reply);
  g_object_ref(context);
  auto hold = std::shared_ptr<WebKitScriptMessageReply>(reply, webkit_script_message_reply_unref);
  auto ctx = std::shared_ptr<JSCContext>(context, [](JSCContext* c) { g_object_unref(c); });
  return [hold, ctx](std::expected<nlohmann::ordered_json, std::string> outcome) {
    if (outcome) {
      GObjectPtr<JSCValue> value(jsc_value_new_string(ctx.get(), dump(*outcome).c_str()));
      webkit_script_message_reply_return_value(hold.get(), value.get());
    } else {
      webkit_script_message_reply_return_error_message(hold.get(), outcome.error().c_str());
    }
  };
}

// A fresh key for each run, unguessable by anything outside the page.
std::string make_bridge_key() {
  std::array<unsigned char, 24> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const auto got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got > 0) filled += static_cast<std::size_t>(got);
  }
  std::string key;
  for (unsigned char b : bytes) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", b);
    key += hex;
  }
  return key;
}

std::string bridge_script_with_key(const std::string& key) {
  std::string script(kBridgeScript);
  script.replace(script.find(kBridgeKeyMark), kBridgeKeyMark.size(), key);
  return script;
}

// The address without its query and fragment, which may carry tokens.
std::string loggable(const std::string& uri) { return uri.substr(0, uri.find_first_of("?#")); }

}  // namespace

bool open_external_url(const std::string& url) {
  if (!is_openable_url(url)) return false;
  GError* raw = nullptr;
  const bool ok = g_app_info_launch_default_for_uri(url.c_str(), nullptr, &raw);
  GErrorPtr error(raw);
  if (!ok) zuvo::log::get("zuvo_lib")->warn("Failed to open link: {}", error ? error->message : "unknown error");
  return ok;
}

void close_remote_inspection(const ShellOptions& options) {
  if (options.automation || options.inspector) return;
  for (const char* name : kInspectorServerVariables) ::unsetenv(name);
}

WebView::WebView(const AppContext& context, const ShellOptions& options, Command command, WindowOp window_op,
                 Media media, std::function<void()> shown)
    : assets_(context.assets),
      command_(std::move(command)),
      window_op_(std::move(window_op)),
      media_(std::move(media)),
      shown_(std::move(shown)),
      bridge_key_(make_bridge_key()) {
  {
    // WebKit holds on to what its heaps grew to until the process is under memory pressure, which by
    // default starts at a third of the machine's memory: a conversation that receives messages all
    // day would keep the web process growing for hours. The page idles at about 40 MB of its own;
    // from a third of this limit WebKit drops its caches, from half it also collects garbage and
    // returns freed pages. Checked every 10 s: each check reads the web process's memory map (about
    // 15 ms of its time), but checked every 30 s a room receiving hundreds of messages a second
    // outgrew the releases. The process is never killed for its size.
    WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(pressure, kWebMemoryLimitMb);
    webkit_memory_pressure_settings_set_poll_interval(pressure, kWebMemoryPollSeconds);
    context_ = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", pressure, nullptr));
    webkit_memory_pressure_settings_free(pressure);
  }
  // One local page: no page cache or large memory caches to keep warm.
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(context_, "zuvo", reinterpret_cast<WebKitURISchemeRequestCallback>(&on_scheme_request),
                                         this, nullptr);
  if (options.automation) {
    webkit_web_context_set_automation_allowed(context_, TRUE);
    g_signal_connect(context_, "automation-started", G_CALLBACK(&on_automation_started), this);
  }

  content_ = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content_, "zuvo", nullptr);
  g_signal_connect(content_, "script-message-with-reply-received::zuvo", G_CALLBACK(&on_message), this);
  // Only the application's own top document gets the bridge.
  const char* const page_documents[] = {"zuvo://localhost/*", nullptr};
  WebKitUserScript* script =
      webkit_user_script_new(bridge_script_with_key(bridge_key_).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, page_documents, nullptr);
  webkit_user_content_manager_add_script(content_, script);
  webkit_user_script_unref(script);

  // The ring tone must sound for a call that arrives before the user has touched the window;
  // WebKit otherwise holds the page's audio until a user gesture. Only the page is ever shown.
  GObjectPtr<WebKitWebsitePolicies> policies(
      webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr));
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", content_,
                                       "website-policies", policies.get(), "is-controlled-by-automation",
                                       options.automation ? TRUE : FALSE, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  // GPU compositing costs about 50 MB of mapped memory for a page that gains nothing from it.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, options.inspector ? TRUE : FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  GdkRGBA base{0.035, 0.035, 0.043, 1.0};  // the dark theme's base, so no white flash before first paint
  webkit_web_view_set_background_color(view_, &base);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&on_decide_policy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer) {
                     if (event == WEBKIT_LOAD_FINISHED) zuvo::log::get("zuvo_lib")->debug("Page loaded");
                   }),
                   nullptr);
  // A crashed web process would leave the window blank; the page starts over instead.
  g_signal_connect(view_, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
                     zuvo::log::get("zuvo_lib")->warn("Web process ended ({}), reloading the page",
                                                      static_cast<int>(reason));
                     start_web_processes([view] { webkit_web_view_load_uri(view, kPageUri); });
                   }),
                   nullptr);
  start_web_processes([this] { webkit_web_view_load_uri(view_, kPageUri); });
}

WebView::~WebView() {
  if (content_ != nullptr) g_object_unref(content_);
  if (context_ != nullptr) g_object_unref(context_);
}

GtkWidget* WebView::widget() const { return GTK_WIDGET(view_); }

void WebView::emit(const std::string& name, const nlohmann::ordered_json& payload) {
  // The payload travels inside a JS string literal and is parsed as JSON by the page: it can
  // never run as script.
  const std::string text = dump(payload);
  const std::string script = "window.__ZUVO_IPC__&&window.__ZUVO_IPC__.__dispatch(" + nlohmann::json(name).dump() + "," +
                             nlohmann::json(text).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace) + ")";
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

namespace {

void finish_not_found(WebKitURISchemeRequest* request, const char* why) {
  GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, why));
  webkit_uri_scheme_request_finish_error(request, error.get());
}

// Media from the chat is somebody else's content served under the page's own origin: it is
// never sniffed into another type, and were it ever shown as a document it could run nothing.
void finish_with(WebKitURISchemeRequest* request, std::string body, const std::string& mime, bool foreign) {
  const auto size = static_cast<gint64>(body.size());
  auto owned = std::make_unique<std::string>(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                             [](gpointer data) { std::unique_ptr<std::string>(static_cast<std::string*>(data)); },
                                             owned.get());
  (void)owned.release();
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);
  GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), size));
  webkit_uri_scheme_response_set_content_type(response.get(), mime.c_str());
  if (foreign) {
    // These headers replace the response's own: the type goes in again.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_set_content_type(headers, mime.c_str(), nullptr);
    soup_message_headers_set_content_length(headers, size);
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    soup_message_headers_append(headers, "Content-Security-Policy", "sandbox; default-src 'none'");
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  }
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

void WebView::on_scheme_request(void* raw_request, void* self) {
  guarded_void([&] {
    auto* request = static_cast<WebKitURISchemeRequest*>(raw_request);
    auto* me = static_cast<WebView*>(self);
    const char* raw_path = webkit_uri_scheme_request_get_path(request);
    const std::string path = raw_path != nullptr ? raw_path : "/";
    if (path.starts_with("/media/")) {
      if (!me->media_) return finish_not_found(request, "no media here");
      // Answered later from the main loop; the network is never waited for on this thread.
      g_object_ref(request);
      auto held = std::shared_ptr<WebKitURISchemeRequest>(request, [](WebKitURISchemeRequest* r) { g_object_unref(r); });
      return me->media_(path, [held](MediaReply reply) {
        guarded_void([&] {
          if (reply.status != 200) return finish_not_found(held.get(), "no such media");
          finish_with(held.get(), std::move(reply.body), reply.content_type, true);
        });
      });
    }
    auto served = serve_asset(me->assets_, path);
    if (!served) return finish_not_found(request, "no such asset");
    finish_with(request, std::move(served->body), served->mime, false);
  });
}

int WebView::on_message(void*, void* value, void* reply, void* self) {
  return guarded(FALSE, [&] {
    static_cast<WebView*>(self)->handle_message(value, reply);
    return TRUE;
  });
}

void WebView::handle_message(void* raw_value, void* raw_reply) {
  auto* value = static_cast<JSCValue*>(raw_value);
  auto* reply = static_cast<WebKitScriptMessageReply*>(raw_reply);
  auto answer = make_answer(reply, jsc_value_get_context(value));
  GCharPtr text(jsc_value_to_json(value, 0));
  // The page passes on what servers sent it; the arguments are copied and dumped recursively
  // further on, so their nesting is bounded before anything is built.
  auto read = text ? zuvo::core::parse_json_bounded(text.get()) : zuvo::core::BoundedJson{};
  if (read.error == zuvo::core::JsonReadError::kTooDeep)
    return answer(std::unexpected("invalid IPC message: " + std::string(zuvo::core::json_read_error_text(read.error))));
  auto message = std::move(read.value);
  if (!message.is_object()) return answer(std::unexpected(std::string("invalid IPC message")));
  if (auto key = message.find("key"); key == message.end() || !key->is_string() || *key != bridge_key_) {
    zuvo::log::get("zuvo_lib")->warn("Refused a message that did not come from the application's page");
    return answer(std::unexpected(std::string("Refused: the message did not come from the application's page")));
  }
  if (auto shown = message.find("shown"); shown != message.end() && shown->is_boolean() && shown->get<bool>()) {
    zuvo::log::get("zuvo_lib")->debug("Page shown");
    if (shown_) shown_();
    return answer(nullptr);
  }
  nlohmann::json args = message.contains("args") ? message["args"] : nlohmann::json::object();
  if (auto cmd = message.find("cmd"); cmd != message.end() && cmd->is_string()) {
    const std::string name = cmd->get<std::string>();
    if (!command_ || !command_(name, std::move(args), answer))
      answer(std::unexpected("Command " + name + " not found"));
    return;
  }
  if (auto win = message.find("win"); win != message.end() && win->is_string()) {
    const std::string op = win->get<std::string>();
    if (!is_window_op_granted(op)) return answer(std::unexpected("window." + op + " not allowed"));
    return window_op_(op, args, answer);
  }
  answer(std::unexpected(std::string("invalid IPC message")));
}

int WebView::on_decide_policy(void*, void* raw_decision, int type, void*) {
  return guarded(FALSE, [&]() -> int {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
      return FALSE;
    auto* decision = static_cast<WebKitPolicyDecision*>(raw_decision);
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const guint modifiers = webkit_navigation_action_get_modifiers(action);
    const bool link = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
    const bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
                            (link && (modifiers & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) != 0);
    const bool primary = webkit_navigation_action_get_mouse_button(action) <= 1 &&
                         (modifiers & (GDK_META_MASK | GDK_MOD1_MASK)) == 0;
    const bool user_followed = primary && (link || webkit_navigation_action_is_user_gesture(action));
    switch (judge_navigation(uri, new_window, user_followed)) {
      case NavigationVerdict::Follow:
        return FALSE;
      case NavigationVerdict::OpenOutside:
        open_external_url(uri);
        break;
      case NavigationVerdict::Refuse:
        zuvo::log::get("zuvo_lib")->info("Refused navigation to {}", loggable(uri));
        break;
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
  });
}

void WebView::on_automation_started(void*, void* session, void* self) {
  guarded_void([&] { g_signal_connect(session, "create-web-view", G_CALLBACK(&on_create_web_view), self); });
}

void* WebView::on_create_web_view(void*, void* self) { return static_cast<WebView*>(self)->view_; }

}  // namespace zuvo::app::gtk
