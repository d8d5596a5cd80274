/*
 * Hosts the interface in a GTK window: resource files are served under the app scheme, and a web
 * view shows them with a Bridge attached. The constructor wires everything up, run loads the start
 * page and blocks in the main loop, and destroying the GTK window ends that loop through
 * onDestroy. window_ and view_ become null at that point, which is how later callbacks know the
 * window has gone. Navigation stays inside the interface, while web links the user follows go to
 * the system browser.
 */
#include "shell.h"

#include <glib-unix.h>

#include <csignal>
#include <cstring>
#include <initializer_list>
#include <string_view>

#include "service/app.h"
#include "icon.h"

namespace kestrova::shell {

namespace {

// Request paths start with a slash, so the root has none at its end: /index.html is looked up as
// /kestrova/ui/index.html.
constexpr const char* kResourceRoot = "/kestrova/ui";
// The page's own event for "show the due list" (frontend/src/lib/reminders.ts).
constexpr const char* kOpenDueScript = "window.dispatchEvent(new Event('kestrova:open-due'))";
// The interface loads only its own files; no inline or remote script can run even if some
// stored text ever reached the page as markup.
constexpr const char* kContentPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
    "font-src 'self' data:; connect-src 'self'; object-src 'none'; base-uri 'none'; form-action 'none'; "
    "frame-src 'none'";

// Takes what follows the last dot and ignores case: /assets/app.min.JS gives js. No dot, or an
// extension not in the table, gives the generic binary type. Because serve also sends nosniff, a
// script or style sheet whose extension is missing here would not be used by the page.
const char* contentType(std::string_view path) {
  auto dot = path.rfind('.');
  std::string_view ext = dot == std::string_view::npos ? "" : path.substr(dot + 1);
  struct Entry {
    std::string_view ext;
    const char* type;
  };
  static constexpr Entry kTypes[] = {
      {"html", "text/html; charset=utf-8"}, {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"}, {"css", "text/css; charset=utf-8"},
      {"json", "application/json"},          {"map", "application/json"},
      {"svg", "image/svg+xml"},              {"png", "image/png"},
      {"jpg", "image/jpeg"},                 {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},                  {"webp", "image/webp"},
      {"ico", "image/x-icon"},               {"woff", "font/woff"},
      {"woff2", "font/woff2"},               {"ttf", "font/ttf"},
      {"otf", "font/otf"},                   {"txt", "text/plain; charset=utf-8"},
  };
  for (const auto& e : kTypes) {
    if (g_ascii_strcasecmp(std::string(ext).c_str(), std::string(e.ext).c_str()) == 0) return e.type;
  }
  return "application/octet-stream";
}

GBytes* lookup(const std::string& path) {
  return g_resources_lookup_data((kResourceRoot + path).c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
}

// The path / becomes /index.html. /clients/7 has no file and no dot in its last part, so it gets
// index.html and the page handles the route. /assets/gone.js has a dot and fails, so a missing
// script is reported rather than answered with HTML.
void serve(WebKitURISchemeRequest* request, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.empty() || path.back() == '/') path += "index.html";
  GBytes* body = lookup(path);
  if (!body) {
    // Paths without an extension are the interface's own routes.
    std::string_view last = std::string_view(path).substr(path.rfind('/') + 1);
    if (last.find('.') == std::string_view::npos) {
      // Changing path as well makes the content type below come out as HTML.
      path = "/index.html";
      body = lookup(path);
    }
  }
  if (!body) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "找不到界面文件：%s", path.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, g_bytes_get_size(body));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, contentType(path));
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // Once headers are given, WebKit takes the type from them rather than from the response.
  soup_message_headers_append(headers, "Content-Type", contentType(path));
  soup_message_headers_append(headers, "Content-Security-Policy", kContentPolicy);
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  // The stream holds the bytes and the response holds the stream, so only our own references go
  // here.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(body);
}

// Null and other schemes, such as mailto or file, give false, so they are not handed to the system
// browser.
bool isWebLink(const char* uri) {
  return uri && (g_str_has_prefix(uri, "https://") || g_str_has_prefix(uri, "http://"));
}

}  // namespace

// Must run before the first load in ctx. Marking the scheme secure makes its pages count as a
// secure context, as https pages do; CORS-enabled lets requests to it take part in CORS checks.
void registerInterfaceScheme(WebKitWebContext* ctx) {
  webkit_web_context_register_uri_scheme(ctx, "app", &serve, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(ctx);
  webkit_security_manager_register_uri_scheme_as_secure(security, "app");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");
}

Window::Window(const WindowOptions& options, App& app, FileDialogs& dialogs, std::shared_future<void> started)
    : options_(options), app_(app), dialogs_(dialogs), started_(std::move(started)) {
  // Nothing the page stores outlives the process: website data stays in memory.
  context_ = webkit_web_context_new_ephemeral();
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  registerInterfaceScheme(context_);
  if (options_.automation) {
    webkit_web_context_set_automation_allowed(context_, TRUE);
    g_signal_connect(context_, "automation-started", G_CALLBACK(&Window::onAutomationStarted), this);
  }

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  webkit_settings_set_default_charset(settings, "utf-8");
  // Under the driver, page errors land in its log.
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, options_.automation ? TRUE : FALSE);

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  // The context, content manager and automation flag can only be given at construction, hence
  // g_object_new.
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "settings", settings,
                                       "user-content-manager", ucm, "is-controlled-by-automation",
                                       options_.automation ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  webkit_web_view_set_background_color(view_, &options_.background);
  // The bridge puts its script into ucm before run loads a page, so the first page already has
  // window.App. The view keeps ucm alive after our reference goes.
  bridge_ = std::make_unique<Bridge>(app_, view_, ucm, started_);
  g_object_unref(ucm);

  g_signal_connect(view_, "decide-policy", G_CALLBACK(&Window::onDecidePolicy), this);
  g_signal_connect(view_, "create", G_CALLBACK(&Window::onCreate), this);
  g_signal_connect(view_, "context-menu", G_CALLBACK(&Window::onContextMenu), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&Window::onWebProcessTerminated), this);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), options_.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), options_.width, options_.height);
  GdkGeometry hints{};
  hints.min_width = options_.minWidth;
  hints.min_height = options_.minHeight;
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(GTK_WINDOW(window_), TRUE);
  gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
  setWindowIcon(GTK_WINDOW(window_));

  // The window paints the interface's background before the first frame: no white flash.
  GtkCssProvider* css = gtk_css_provider_new();
  char* color = gdk_rgba_to_string(&options_.background);
  std::string rule = std::string("window { background-color: ") + color + "; }";
  g_free(color);
  gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window_), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);

  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "destroy", G_CALLBACK(&Window::onDestroy), this);
  // The driver closes the session by closing the view.
  g_signal_connect_swapped(view_, "close", G_CALLBACK(gtk_widget_destroy), window_);
  dialogs_.setParent(GTK_WINDOW(window_));
}

// Draining comes first because the workers still use app_ and the bridge. After run, onDestroy has
// already cancelled the dialogs, so no worker is still waiting for one, and window_ is null, so
// the destroy is skipped.
Window::~Window() {
  if (bridge_) bridge_->drain();
  if (window_) gtk_widget_destroy(window_);
  g_clear_object(&context_);
}

void Window::run() {
  // Ending the desktop session (SIGTERM, SIGHUP) or Ctrl+C closes the window the normal way,
  // so shutdown still closes the database.
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    // GLib runs this from the main loop, not inside the signal handler itself, so GTK calls are
    // allowed. The source stays installed: a second signal finds window_ null and does nothing.
    g_unix_signal_add(sig, [](gpointer data) -> gboolean {
      auto* self = static_cast<Window*>(data);
      if (self->window_) gtk_widget_destroy(self->window_);
      return G_SOURCE_CONTINUE;
    }, this);
  }
  gtk_widget_show_all(window_);
  gtk_widget_grab_focus(GTK_WIDGET(view_));
  webkit_web_view_load_uri(view_, options_.startUri.c_str());
  gtk_main();
}

// Reached from a click on a notification, perhaps while the window is minimised, so it is restored
// and raised first. The event is sent only to the interface's own page; otherwise the window is
// merely raised.
void Window::showDueList() {
  if (!window_ || !view_) return;
  gtk_window_deiconify(GTK_WINDOW(window_));
  gtk_window_present(GTK_WINDOW(window_));
  if (isInterfaceUri(webkit_web_view_get_uri(view_))) {
    webkit_web_view_evaluate_javascript(view_, kOpenDueScript, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  }
}

// Clearing both pointers keeps the destructor, a later signal and showDueList from touching
// destroyed widgets.
void Window::onDestroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<Window*>(data);
  // No worker may stay waiting for a dialog that the closed window will never show.
  self->dialogs_.setParent(nullptr);
  self->dialogs_.cancelAll();
  self->window_ = nullptr;
  self->view_ = nullptr;
  gtk_main_quit();
}

void Window::openExternally(const char* uri) {
  if (std::string err = openUri(uri); !err.empty()) g_warning("无法打开链接 %s：%s", uri, err.c_str());
}

gboolean Window::onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                gpointer data) {
  auto* self = static_cast<Window*>(data);
  // Response decisions are left to WebKit's default; the cast below is valid only for the two
  // types that pass.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // A link to an interface route loads here. An https link opens outside only on a user gesture. A
  // script redirect to https without one, or a new-window request for an interface page, is
  // dropped.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      (isInterfaceUri(uri) || g_strcmp0(uri, "about:blank") == 0)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // Web links the user follows go to the system browser; nothing else leaves the interface.
  if (isWebLink(uri) && webkit_navigation_action_is_user_gesture(action)) self->openExternally(uri);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// Returning null means no second view is made; a web link the user asked to open in a new window
// goes outside instead.
GtkWidget* Window::onCreate(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  auto* self = static_cast<Window*>(data);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (isWebLink(uri) && webkit_navigation_action_is_user_gesture(action)) self->openExternally(uri);
  return nullptr;
}

gboolean Window::onContextMenu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
  // Keep only editing entries (copy, paste, …): navigation and "open in new window" make no
  // sense inside the program.
  GList* items = g_list_copy(webkit_context_menu_get_items(menu));
  for (GList* l = items; l; l = l->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
    switch (webkit_context_menu_item_get_stock_action(item)) {
      case WEBKIT_CONTEXT_MENU_ACTION_COPY:
      case WEBKIT_CONTEXT_MENU_ACTION_CUT:
      case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
      case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
      case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
      case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
      case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
      case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
      case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
      case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
      case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
        break;
      default:
        webkit_context_menu_remove(menu, item);
    }
  }
  g_list_free(items);
  // TRUE suppresses the menu when every entry has been removed, so no empty popup appears.
  return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;
}

void Window::onWebProcessTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* self = static_cast<Window*>(data);
  // The process was ended on request: not a crash, and not counted.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  // A crashed page comes back by itself; the service and its session live on in this process,
  // so the user stays signed in. A page that keeps crashing is left alone.
  gint64 now = g_get_monotonic_time();
  // Counts crashes that each follow the previous one within 60 seconds. After a quiet spell,
  // crashes at 100, 130, 170 and 200 s count 1, 2, 3 and 4: three reloads, then none. The gap is
  // measured from the last crash, even one that was not reloaded, and a gap of 60 s or more starts
  // again at 1.
  self->quickRestarts_ = now - self->lastRestart_ < 60 * G_USEC_PER_SEC ? self->quickRestarts_ + 1 : 1;
  self->lastRestart_ = now;
  g_warning("界面进程意外退出（%d），%s", static_cast<int>(reason), self->quickRestarts_ <= 3 ? "正在重新加载" : "不再重试");
  if (self->quickRestarts_ <= 3) webkit_web_view_load_uri(view, self->options_.startUri.c_str());
}

void Window::onAutomationStarted(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "kestrova");
  webkit_application_info_set_version(info, 1, 0, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(&Window::onAutomationCreateWebView), data);
}

// The driver gets the existing view rather than a new one, so scenarios work on the same window
// and bridge as a user does.
WebKitWebView* Window::onAutomationCreateWebView(WebKitAutomationSession*, gpointer data) {
  return static_cast<Window*>(data)->view_;
}

}  // namespace kestrova::shell
