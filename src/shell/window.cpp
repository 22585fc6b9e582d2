#include "shell/window.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <utility>

#include "common/log.h"
#include "shell/app_icon.h"
#include "shell/download_name.h"
#include "shell/first_frame.h"
#include "shell/fs_scope.h"
#include "shell/gtk_window_services.h"
#include "shell/main_loop_sink.h"
#include "shell/script_message.h"
#include "shell/startup_trace.h"

namespace kelvane {

struct WindowShell::Impl {
  Bridge& bridge;
  WindowOptions options;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  std::uint64_t sink_id = 0;
  // Replies and events alike: one bounded queue toward the page.
  Bridge::Sink sink;
  std::function<void()> close_handler;
  // Shared with queued deliveries, which may outlive the window.
  std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);

  Impl(Bridge& b, WindowOptions o) : bridge(b), options(std::move(o)) {}
};

namespace {

using Impl = WindowShell::Impl;
namespace fs = std::filesystem;

bool own_page(std::string_view uri) {
  std::string_view origin = kPageOrigin;
  return uri.size() >= origin.size() && uri.substr(0, origin.size()) == origin &&
         (uri.size() == origin.size() || uri[origin.size()] == '/' || uri[origin.size()] == '?' ||
          uri[origin.size()] == '#');
}

// A blob the page made: a file it hands to the user.
bool own_blob(std::string_view uri) {
  std::string_view scheme = "blob:";
  return uri.substr(0, scheme.size()) == scheme && own_page(uri.substr(scheme.size()));
}

bool openable(std::string_view uri) {
  for (std::string_view s : {"http://", "https://", "mailto:", "tel:"})
    if (uri.substr(0, s.size()) == s) return true;
  return false;
}

// From any thread: queues the text for the main loop and returns at once.
Bridge::Sink page_sink(Impl& impl) {
  auto alive = impl.alive;
  WebKitWebView* view = impl.view;
  auto queued = main_loop_sink(nullptr, [alive, view](const std::string& text) {
    if (!alive->load()) return;
    // GVariant strings cannot hold a NUL; the bridge writes JSON, which never does.
    GVariantDict dict;
    g_variant_dict_init(&dict, nullptr);
    g_variant_dict_insert(&dict, "text", "s", text.c_str());
    // The text is an argument of the function, never part of the script's source.
    webkit_web_view_call_async_javascript_function(
        view, "if (window.__KELVANE_RECEIVE__) window.__KELVANE_RECEIVE__(text);", -1, g_variant_dict_end(&dict),
        nullptr, nullptr, nullptr, nullptr, nullptr);
  });
  return [alive, queued = std::move(queued)](std::string text) {
    if (alive->load()) queued(std::move(text));
  };
}

void handle_script_message(Impl& impl, WebKitJavascriptResult* result) {
  const char* uri = webkit_web_view_get_uri(impl.view);
  if (!uri || !own_page(uri)) return;  // only the embedded page may call
  auto text = script_message_text(webkit_javascript_result_get_js_value(result));
  if (!text) return;
  if (!startup_trace::enabled())
    return impl.bridge.handle_message(*text, impl.sink, impl.options.config->windows.front().label);
  // A message that holds the main loop holds the window's frames too.
  auto start = std::chrono::steady_clock::now();
  impl.bridge.handle_message(*text, impl.sink, impl.options.config->windows.front().label);
  auto held = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (held >= 5) startup_trace::step(fmt::format("main loop held {:.1f} ms by {}", held, log::escape(std::string_view(*text).substr(0, 80))));
}

// Runs inside GTK's signal emission, where no exception may pass.
void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  try {
    handle_script_message(*static_cast<Impl*>(data), result);
  } catch (const std::exception& e) {
    log::err("[Shell] A page message failed: {}", log::escape(e.what()));
  } catch (...) {
    log::err("[Shell] A page message failed");
  }
}

void finish_not_found(WebKitURISchemeRequest* request, const char* why) {
  g_autoptr(GError) err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, why);
  webkit_uri_scheme_request_finish_error(request, err);
}

void finish_served(WebKitURISchemeRequest* request, const ServedAsset& served) {
  auto size = served.body.size();
  g_autoptr(GBytes) bytes = g_bytes_new(served.body.data(), size);
  g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(bytes);
  g_autoptr(WebKitURISchemeResponse) response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, served.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", served.content_type.c_str());
  if (served.content_security_policy)
    soup_message_headers_append(headers, "Content-Security-Policy", served.content_security_policy->c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
}

void on_page_request(WebKitURISchemeRequest* request, gpointer data) {
  auto& impl = *static_cast<Impl*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (startup_trace::enabled()) startup_trace::step(fmt::format("requested {}", uri ? uri : ""));
  if (!uri || !own_page(uri)) return finish_not_found(request, "not found");
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto served = serve_asset(*impl.options.config->assets, path ? path : "/", PolicyOrigins{kPageOrigin, {}});
  if (!served) return finish_not_found(request, served.error().c_str());
  finish_served(request, *served);
}

// asset://localhost/<absolute path>: only files inside the folders the page's file scope admits.
void on_asset_request(WebKitURISchemeRequest* request, gpointer data) {
  auto& impl = *static_cast<Impl*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::string_view prefix = "asset://localhost/";
  if (!uri || !path || std::string_view(uri).substr(0, prefix.size()) != prefix ||
      !impl.bridge.states().has<FsScope>())
    return finish_not_found(request, "not found");
  auto scope = impl.bridge.states().shared<FsScope>();
  auto served = serve_local_file(path, [&](const std::filesystem::path& p) { return scope->is_allowed(p); });
  if (!served) return finish_not_found(request, served.error().c_str());
  finish_served(request, *served);
}

// The view stays on its own page: links and new windows to elsewhere go to the system opener.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto& impl = *static_cast<Impl*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* req = webkit_navigation_action_get_request(action);
  std::string uri = webkit_uri_request_get_uri(req) ? webkit_uri_request_get_uri(req) : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && (own_page(uri) || uri == "about:blank")) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // Saved into the download folder, never shown in place of the page.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && own_blob(uri)) {
    webkit_policy_decision_download(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  if (!own_page(uri) && openable(uri) && webkit_navigation_action_is_user_gesture(action) && impl.options.opener) {
    if (auto r = impl.options.opener->open_uri(uri); !r) log::err("[Shell] Failed to open link: {}", r.error());
  }
  return TRUE;
}

// alert and confirm as native dialogs.
gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
  auto& impl = *static_cast<Impl*>(data);
  auto kind = webkit_script_dialog_get_dialog_type(dialog);
  if (kind != WEBKIT_SCRIPT_DIALOG_ALERT && kind != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;
  bool confirm = kind == WEBKIT_SCRIPT_DIALOG_CONFIRM;
  GtkWidget* box = gtk_message_dialog_new(GTK_WINDOW(impl.window), GTK_DIALOG_MODAL,
                                          confirm ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO,
                                          confirm ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s",
                                          webkit_script_dialog_get_message(dialog));
  gtk_window_set_title(GTK_WINDOW(box), impl.options.config->product_name.c_str());
  int answer = gtk_dialog_run(GTK_DIALOG(box));
  gtk_widget_destroy(box);
  if (confirm) webkit_script_dialog_confirm_set_confirmed(dialog, answer == GTK_RESPONSE_OK);
  return TRUE;
}

// No zoom by the mouse wheel.
gboolean on_scroll(GtkWidget*, GdkEventScroll* event, gpointer) { return (event->state & GDK_CONTROL_MASK) != 0; }

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto& impl = *static_cast<Impl*>(data);
  if (impl.close_handler) impl.close_handler();
  return FALSE;  // the close goes on
}

void on_destroy(GtkWidget*, gpointer data) {
  auto& impl = *static_cast<Impl*>(data);
  impl.alive->store(false);
  impl.bridge.detach(impl.sink_id);
  impl.window = nullptr;
  gtk_main_quit();
}

fs::path download_folder() {
  if (const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD)) return dir;
  return fs::path(g_get_home_dir()) / "Downloads";
}

// Every download lands in the user's download folder under a sanitised, unused name.
gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
  fs::path folder = download_folder();
  std::error_code ec;
  fs::create_directories(folder, ec);
  fs::path target = download_destination(folder, suggested ? suggested : "");
  webkit_download_set_allow_overwrite(download, FALSE);
  webkit_download_set_destination(download, target.c_str());
  log::out("[Shell] Saving a download to {}", log::escape(target.string()));
  return TRUE;
}

void on_download_failed(WebKitDownload*, GError* error, gpointer) {
  log::err("[Shell] A download failed: {}", error ? error->message : "unknown error");
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), nullptr);
}

}  // namespace

// The page's tiles are painted on the CPU; the layers are still composed on the GPU. A first frame
// painted on the GPU waits for dozens of shader programs to compile (seconds on a software renderer
// with no shader cache yet), and at idle the GPU painter holds tens of megabytes of caches. Programs
// the opener starts (a browser of WebKit's among them) paint as they would without us.
void prepare_web_process_environment() { platform::set_own_environment("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1"); }

WindowShell::WindowShell(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

WindowShell::~WindowShell() {
  impl_->alive->store(false);
  impl_->bridge.detach(impl_->sink_id);
  if (impl_->window) gtk_widget_destroy(impl_->window);
}

void WindowShell::on_close_requested(std::function<void()> handler) { impl_->close_handler = std::move(handler); }

void WindowShell::close() {
  if (!impl_->window) return gtk_main_quit();
  if (impl_->close_handler) impl_->close_handler();
  gtk_widget_destroy(impl_->window);  // the destroy handler ends the main loop
}

std::shared_ptr<WindowControl> WindowShell::control() const {
  return make_gtk_window_control(impl_->window, impl_->alive);
}

std::shared_ptr<DialogHost> WindowShell::dialogs() const {
  return make_gtk_dialogs(impl_->window, impl_->alive, impl_->options.config->product_name);
}

namespace {

// Web storage and caches live in the per-user data folder, so they survive a restart.
WebKitWebContext* make_web_context(Impl& impl) {
  std::string data = (impl.options.data_dir / "webview").string();
  std::string cache = (impl.options.data_dir / "webview-cache").string();
  g_autoptr(WebKitWebsiteDataManager) manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  webkit_web_context_register_uri_scheme(context, kPageScheme, on_page_request, &impl, nullptr);
  webkit_web_context_register_uri_scheme(context, kAssetScheme, on_asset_request, &impl, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kPageScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kPageScheme);
  webkit_security_manager_register_uri_scheme_as_secure(security, kAssetScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAssetScheme);
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
  return context;
}

// Steps the page reports while the start-up trace is on.
void on_trace_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  g_autofree char* text = jsc_value_to_string(value);
  startup_trace::step(fmt::format("page: {}", log::escape(text)));
}

gboolean on_map(GtkWidget*, GdkEvent*, gpointer) {
  startup_trace::step("window mapped");
  return FALSE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_COMMITTED) startup_trace::step("document committed");
  if (event == WEBKIT_LOAD_FINISHED) startup_trace::step("document loaded");
}

// The page scripts at document start, and the message handler through which the page calls.
Result<WebKitUserContentManager*> make_content_manager(Impl& impl) {
  g_autoptr(WebKitUserContentManager) content = webkit_user_content_manager_new();
  for (const auto& source : impl.options.page_scripts) {
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }
  g_signal_connect(content, "script-message-received::kelvane", G_CALLBACK(on_script_message), &impl);
  if (!webkit_user_content_manager_register_script_message_handler(content, "kelvane"))
    return fail("could not register the page's message handler");
  if (startup_trace::enabled()) {
    g_signal_connect(content, "script-message-received::kelvaneTrace", G_CALLBACK(on_trace_message), nullptr);
    webkit_user_content_manager_register_script_message_handler(content, "kelvaneTrace");
  }
  return static_cast<WebKitUserContentManager*>(g_steal_pointer(&content));
}

void make_view(Impl& impl, WebKitWebContext* context, WebKitUserContentManager* content) {
  impl.view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(impl.view);
  webkit_settings_set_enable_developer_extras(settings, impl.options.developer_tools);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_javascript(settings, TRUE);
  g_signal_connect(impl.view, "decide-policy", G_CALLBACK(on_decide_policy), &impl);
  g_signal_connect(impl.view, "script-dialog", G_CALLBACK(on_script_dialog), &impl);
  g_signal_connect(impl.view, "scroll-event", G_CALLBACK(on_scroll), nullptr);
  if (startup_trace::enabled()) g_signal_connect(impl.view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
}

void make_window(Impl& impl, const WindowConfig& wc) {
  impl.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* win = GTK_WINDOW(impl.window);
  gtk_window_set_title(win, wc.title.c_str());
  if (g_autoptr(GdkPixbuf) icon = window_icon()) gtk_window_set_icon(win, icon);
  gtk_window_set_default_size(win, wc.width, wc.height);
  GdkGeometry hints{};
  hints.min_width = wc.min_width;
  hints.min_height = wc.min_height;
  gtk_window_set_geometry_hints(win, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(win, wc.resizable);
  gtk_window_set_decorated(win, wc.decorations);
  gtk_window_set_keep_above(win, wc.always_on_top);
  gtk_window_set_skip_taskbar_hint(win, wc.skip_taskbar);
  gtk_window_set_accept_focus(win, wc.focus);
  gtk_widget_set_name(impl.window, wc.label.c_str());
  if (wc.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(impl.window);
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(impl.window, visual);
    gtk_widget_set_app_paintable(impl.window, TRUE);
  }
  gtk_container_add(GTK_CONTAINER(impl.window), GTK_WIDGET(impl.view));
  g_signal_connect(impl.window, "delete-event", G_CALLBACK(on_delete), &impl);
  g_signal_connect(impl.window, "destroy", G_CALLBACK(on_destroy), &impl);
  if (startup_trace::enabled()) g_signal_connect(impl.window, "map-event", G_CALLBACK(on_map), nullptr);
}

// The page's window and dialog services reach this window through the registry.
void attach_to_bridge(Impl& impl) {
  emit_resizes(impl.window, impl.bridge);
  impl.sink = page_sink(impl);
  impl.sink_id = impl.bridge.attach(impl.sink);
  impl.bridge.states().manage<WindowControl>(make_gtk_window_control(impl.window, impl.alive));
  impl.bridge.states().manage<DialogHost>(
      make_gtk_dialogs(impl.window, impl.alive, impl.options.config->product_name));
}

}  // namespace

Result<std::unique_ptr<WindowShell>> WindowShell::create(Bridge& bridge, WindowOptions options) {
  if (!options.config || !options.config->assets || options.config->windows.empty())
    return fail("the configuration declares no window");
  auto impl = std::make_unique<Impl>(bridge, std::move(options));
  const WindowConfig& wc = impl->options.config->windows.front();

  g_autoptr(WebKitWebContext) context = make_web_context(*impl);
  startup_trace::step("web context made");
  auto content = make_content_manager(*impl);
  if (!content) return fail(content.error());
  g_autoptr(WebKitUserContentManager) content_manager = *content;
  make_view(*impl, context, content_manager);
  startup_trace::step("web view made");
  make_window(*impl, wc);
  hold_first_frame(impl->window, impl->view, held_page_background(impl->options.data_dir));
  startup_trace::step("window made");
  attach_to_bridge(*impl);

  std::string url = fmt::format("{}/{}", kPageOrigin, wc.url);
  webkit_web_view_load_uri(impl->view, url.c_str());
  startup_trace::step("page load started");
  if (wc.visible) gtk_widget_show_all(impl->window);
  return std::unique_ptr<WindowShell>(new WindowShell(std::move(impl)));
}

}  // namespace kelvane
