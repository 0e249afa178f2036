#include "app/shell/gtk_shell.h"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "app/bridge/dispatcher.h"
#include "app/bridge/wire_path.h"
#include "app/shell/bridge.h"
#include "app/shell/dev_server.h"
#include "app/shell/event_queue.h"
#include "base/ascii.h"

namespace morvane::app {

bool is_app_uri(std::string_view uri) {
  const std::string origin(kAppOrigin);
  return uri == origin || uri.starts_with(origin + "/");
}

std::string extension_pattern(std::string_view ext) {
  if (ext == "*") return "*";
  // GTK 3 compares patterns with case; names like PHOTOS.ZIP must match too.
  std::string pattern = "*.";
  for (char c : ext) {
    const char lower = base::ascii_lower(c);
    const char upper = base::ascii_upper(c);
    if (lower == upper) {
      pattern += c;
    } else {
      pattern += '[';
      pattern += lower;
      pattern += upper;
      pattern += ']';
    }
  }
  return pattern;
}

namespace {

// The page's message: {cmd: text, args: JSON text of the argument object}.
std::string string_property(JSCValue* object, const char* name) {
  if (!jsc_value_is_object(object)) return {};
  JSCValue* v = jsc_value_object_get_property(object, name);
  std::string out;
  if (v && jsc_value_is_string(v)) {
    char* s = jsc_value_to_string(v);
    out = s;
    g_free(s);
  }
  if (v) g_object_unref(v);
  return out;
}

gboolean run_function(gpointer data) {
  auto* fn = static_cast<std::function<void()>*>(data);
  (*fn)();
  return G_SOURCE_REMOVE;
}

void free_function(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

struct GtkShell::Impl {
  GtkShell* shell;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitWebContext* web_context = nullptr;
  WebKitUserContentManager* content = nullptr;
  int status = 0;
  bool loaded_once = false;
  // The source of drags out of the window and what the current one offers.
  GtkWidget* drag_source = nullptr;
  std::vector<std::string> drag_uris;
  GdkDragContext* drag = nullptr;
  EventQueue events;
  // The origin of the pages the program trusts: its own scheme, or in the
  // development loop the development server.
  std::string origin = std::string(kAppOrigin);

  bool is_page_uri(std::string_view uri) const {
    return uri == origin || (uri.starts_with(origin) && uri.substr(origin.size()).starts_with("/"));
  }

  static void serve(WebKitURISchemeRequest* request, gpointer data);
  static gboolean message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data);
  static gboolean decide(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data);
  static void load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data);
  static void drop(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* selection, guint, guint, gpointer data);
  static GtkWidget* create(WebKitWebView*, WebKitNavigationAction* action, gpointer data);
  void open_outside(const std::string& uri);

  void answer(WebKitScriptMessageReply* reply, JSCContext* js, const std::string& text);
  void queue_event(std::string_view event, const std::string& payload_json, bool state, std::string_view key = {});
  static gboolean deliver_events(gpointer data);
};

GtkShell::GtkShell(const AppContext& context, ShellHooks hooks)
    : context_(context), hooks_(std::move(hooks)), impl_(std::make_unique<Impl>()), runtime_(new TaskRuntime()) {
  impl_->shell = this;
  if (!gtk_init_check(nullptr, nullptr)) {
    throw std::runtime_error("cannot open a display (is DISPLAY or WAYLAND_DISPLAY set?)");
  }
}

GtkShell::~GtkShell() {
  if (impl_->drag_source) {
    gtk_widget_destroy(impl_->drag_source);
    g_object_unref(impl_->drag_source);
  }
  if (impl_->window) gtk_widget_destroy(impl_->window);
  if (impl_->content) g_object_unref(impl_->content);
  if (impl_->web_context) g_object_unref(impl_->web_context);
}

void GtkShell::on_main_thread(std::function<void()> fn) {
  // Always queued, also on the main thread: callers may hold state that
  // `fn` must not see half-changed, and the loop keeps the order of calls.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_function, new std::function<void()>(std::move(fn)), free_function);
}

GtkWidget* GtkShell::window(std::string_view label) const {
  return label == context_.window.label ? impl_->window : nullptr;
}

WebKitWebView* GtkShell::web_view() const { return impl_->view; }

void GtkShell::Impl::serve(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<Impl*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::optional<ServedAsset> served;
  if (uri && is_app_uri(uri))
    served = serve_asset(*self->shell->context_.assets, path ? path : "/", self->shell->context_.csp);
  if (!served) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const gsize size = served->body.size();
  GBytes* bytes = g_bytes_new(served->body.data(), size);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  const std::string mime = served->content_type.substr(0, served->content_type.find(';'));
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  // Headers given here replace the response's own, the content type too:
  // without it (and with nosniff) the style sheet would be refused.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", served->content_type.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  // The page loads its script and style sheet in CORS mode; the web view
  // checks those answers of a custom scheme like any other.
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", std::string(kAppOrigin).c_str());
  if (!served->csp.empty()) soup_message_headers_append(headers, "Content-Security-Policy", served->csp.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void GtkShell::Impl::answer(WebKitScriptMessageReply* reply, JSCContext* js, const std::string& text) {
  JSCValue* value = jsc_value_new_string(js, text.c_str());
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
}

gboolean GtkShell::Impl::message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                 gpointer data) {
  auto* self = static_cast<Impl*>(data);
  JSCContext* js = jsc_value_get_context(value);
  // Calls are taken only from a page of our own origin.
  const char* page = self->view ? webkit_web_view_get_uri(self->view) : nullptr;
  if (!page || !self->is_page_uri(page)) {
    self->answer(reply, js, bridge_answer(false, "Calls are accepted only from the application's own pages"));
    return TRUE;
  }
  const std::string name = string_property(value, "cmd");
  const std::string args = string_property(value, "args");
  webkit_script_message_reply_ref(reply);
  g_object_ref(js);
  handle_call(*self->shell, name, args, std::string(self->shell->context_.window.label),
              [self, reply, js](std::string text) {
                on_main_thread([self, reply, js, text = std::move(text)] {
                  self->answer(reply, js, text);
                  webkit_script_message_reply_unref(reply);
                  g_object_unref(js);
                });
              });
  return TRUE;
}

gboolean GtkShell::Impl::decide(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                gpointer data) {
  auto* self = static_cast<Impl*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const std::string uri = request ? webkit_uri_request_get_uri(request) : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && self->is_page_uri(uri)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // Everything else stays out of the view. A new window that a page of our
  // own asks for (a clicked link, or window.open after a failed command,
  // when the click is long past) goes to the system's handler when it is a
  // web, mail or telephone address; no window is ever created.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) self->open_outside(uri);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// A window.open of the page may skip the policy step and ask for the new
// view directly; no view is ever made, the address goes out as above.
GtkWidget* GtkShell::Impl::create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  if (request && webkit_uri_request_get_uri(request))
    static_cast<Impl*>(data)->open_outside(webkit_uri_request_get_uri(request));
  return nullptr;
}

void GtkShell::Impl::open_outside(const std::string& uri) {
  const char* page = view ? webkit_web_view_get_uri(view) : nullptr;
  if (!page || !is_page_uri(page)) return;
  // Web and mail addresses only: never a local file, and no scheme whose
  // handler the user may not expect to be started from a page.
  for (const char* scheme : {"http://", "https://", "mailto:"}) {
    if (uri.starts_with(scheme)) {
      try {
        shell->open_with_system(uri);
      } catch (const std::exception&) {
        // Nothing to report to: the page asked for no answer.
      }
      return;
    }
  }
}

void GtkShell::Impl::load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<Impl*>(data);
  if (event != WEBKIT_LOAD_FINISHED || self->loaded_once) return;
  self->loaded_once = true;
  if (self->shell->hooks_.page_loaded) self->shell->hooks_.page_loaded(*self->shell);
}

void GtkShell::Impl::drop(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* selection, guint, guint,
                          gpointer data) {
  auto* self = static_cast<Impl*>(data);
  gchar** uris = gtk_selection_data_get_uris(selection);
  if (!uris) return;
  std::vector<std::string> list;
  for (gchar** u = uris; *u; ++u) list.emplace_back(*u);
  g_strfreev(uris);
  self->shell->drop_files(list);
}

void GtkShell::drop_files(const std::vector<std::string>& uris) {
  Json paths = Json::array();
  for (const auto& uri : uris) {
    // Only local files; the bytes of each name survive as wire text.
    if (gchar* path = g_filename_from_uri(uri.c_str(), nullptr, nullptr)) {
      paths.push_back(path_to_wire(path));
      g_free(path);
    }
  }
  if (!paths.empty()) emit(kFileDropEvent, to_text(Json{{"paths", paths}}));
}

int GtkShell::run() {
  const AppContext& ctx = context_;
  const WindowSettings& ws = ctx.window;

  // The native frame stays light whatever the desktop prefers; the page
  // switches its own colours.
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", ws.prefer_dark_frame, nullptr);

  const std::string data_dir = std::string(g_get_user_data_dir()) + "/" + ctx.identifier + "/webview";
  const std::string cache_dir = std::string(g_get_user_cache_dir()) + "/" + ctx.identifier + "/webview";
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                                                   "base-cache-directory", cache_dir.c_str(), nullptr);
  impl_->web_context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_register_uri_scheme(impl_->web_context, std::string(kAppScheme).c_str(), Impl::serve, impl_.get(),
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl_->web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kAppScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kAppScheme).c_str());

  impl_->content = webkit_user_content_manager_new();
  g_signal_connect(impl_->content, "script-message-with-reply-received::morvane", G_CALLBACK(Impl::message),
                   impl_.get());
  webkit_user_content_manager_register_script_message_handler_with_reply(impl_->content, "morvane", nullptr);

  WebKitSettings* settings = webkit_settings_new_with_settings(
      "enable-developer-extras", FALSE, "javascript-can-open-windows-automatically", TRUE,
      "allow-file-access-from-file-urls", FALSE, "allow-universal-access-from-file-urls", FALSE,
      "enable-back-forward-navigation-gestures", FALSE, "enable-write-console-messages-to-stdout", FALSE, nullptr);
  impl_->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl_->web_context,
                                             "user-content-manager", impl_->content, "settings", settings, nullptr));
  g_object_unref(settings);
  const GdkRGBA background{ws.background.r / 255.0, ws.background.g / 255.0, ws.background.b / 255.0,
                           ws.background.a / 255.0};
  webkit_web_view_set_background_color(impl_->view, &background);
  g_signal_connect(impl_->view, "decide-policy", G_CALLBACK(Impl::decide), impl_.get());
  g_signal_connect(impl_->view, "load-changed", G_CALLBACK(Impl::load_changed), impl_.get());
  g_signal_connect(impl_->view, "create", G_CALLBACK(Impl::create), impl_.get());
  if (ws.file_drops) g_signal_connect(impl_->view, "drag-data-received", G_CALLBACK(Impl::drop), impl_.get());

  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  impl_->window = win;
  gtk_widget_set_name(win, ws.label.c_str());
  gtk_window_set_title(GTK_WINDOW(win), ws.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(win), ws.width, ws.height);
  GdkGeometry hints{};
  hints.min_width = ws.min_width;
  hints.min_height = ws.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(win), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(GTK_WINDOW(win), ws.resizable);
  gtk_window_set_decorated(GTK_WINDOW(win), ws.decorations);
  {
    char rule[96];
    std::snprintf(rule, sizeof rule, "window { background-color: rgb(%d, %d, %d); }", ws.background.r, ws.background.g,
                  ws.background.b);
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, rule, -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(win), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
  }
  if (auto icon = get_asset(*ctx.assets, "/icons/icon.png")) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(icon->data()), icon->size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
      if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_icon(GTK_WINDOW(win), pixbuf);
    }
    g_object_unref(loader);
  }
  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(impl_->view));
  g_signal_connect(win, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* self = static_cast<Impl*>(data);
                     self->window = nullptr;
                     self->view = nullptr;
                     if (gtk_main_level() > 0) gtk_main_quit();
                   }),
                   impl_.get());

  std::string start = ws.url;
#ifdef MORVANE_DEV_LOOP
  if (const char* dev = std::getenv("MORVANE_DEV_URL")) {
    if (auto origin = dev_server_origin(dev)) {
      impl_->origin = *origin;
      start = *origin + "/";
      std::fprintf(stderr, "morvane-ui: showing the front end from the development server %s\n", origin->c_str());
    } else {
      std::fprintf(stderr, "morvane-ui: MORVANE_DEV_URL must be http://127.0.0.1:PORT or http://localhost:PORT\n");
    }
  }
#endif
  webkit_web_view_load_uri(impl_->view, start.c_str());
  gtk_widget_show_all(win);
  gtk_widget_grab_focus(GTK_WIDGET(impl_->view));
  if (hooks_.setup) hooks_.setup(*this);
  gtk_main();
  return impl_->status;
}

// Events reach the page at idle priority, after input and drawing, one
// script evaluation per batch and at most one batch per frame; meanwhile
// states are merged (event_queue.h), so a burst of progress costs the page a
// few evaluations a second, not one per step.
constexpr size_t kEventBatch = 256;
constexpr guint kEventIntervalMs = 16;

void GtkShell::Impl::queue_event(std::string_view event, const std::string& payload_json, bool state,
                                 std::string_view key) {
  if (events.push(std::string(key.empty() ? event : key), bridge_event(event, payload_json), state))
    g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, deliver_events, this, nullptr);
}

gboolean GtkShell::Impl::deliver_events(gpointer data) {
  auto* self = static_cast<Impl*>(data);
  const std::vector<std::string> batch = self->events.take(kEventBatch);
  if (batch.empty()) {
    // A frame passed without news: the next event is delivered at once.
    if (self->events.finished()) g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, deliver_events, self, nullptr);
    return G_SOURCE_REMOVE;
  }
  const char* uri = self->view ? webkit_web_view_get_uri(self->view) : nullptr;
  if (uri && self->is_page_uri(uri)) {
    // Each message is JSON text inside a script string literal: nothing of
    // a payload can become script.
    std::string script = "{const d=(m)=>window.dispatchEvent(new CustomEvent(\"morvane:event\",{detail:m}));";
    for (const auto& message : batch) script += "d(" + to_text(Json(message)) + ");";
    script += "}";
    webkit_web_view_evaluate_javascript(self->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  }
  // Without a page of ours the batch is dropped.
  g_timeout_add_full(G_PRIORITY_DEFAULT_IDLE, kEventIntervalMs, deliver_events, self, nullptr);
  return G_SOURCE_REMOVE;
}

void GtkShell::emit(std::string_view event, std::string payload_json) {
  impl_->queue_event(event, payload_json, false);
}

void GtkShell::emit_state(std::string_view event, std::string payload_json, std::string_view key) {
  impl_->queue_event(event, payload_json, true, key);
}

void GtkShell::exit(int status) {
  on_main_thread([this, status] {
    impl_->status = status;
    gtk_main_quit();
  });
}

void GtkShell::pick_path(DialogRequest request, std::function<void(std::optional<std::string>)> done) {
  on_main_thread([this, request = std::move(request), done = std::move(done)]() mutable {
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        request.title.empty() ? nullptr : request.title.c_str(), impl_->window ? GTK_WINDOW(impl_->window) : nullptr,
        request.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    if (request.default_path)
      gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), request.default_path->c_str());
    for (const auto& f : request.filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.name.c_str());
      for (const auto& ext : f.extensions) gtk_file_filter_add_pattern(filter, extension_pattern(ext).c_str());
      gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);
    }
    // Answered from the dialog's response, so the event loop (and the page)
    // runs on while it is open.
    using Done = std::function<void(std::optional<std::string>)>;
    g_signal_connect_data(
        chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
          std::optional<std::string> chosen;
          if (response == GTK_RESPONSE_ACCEPT) {
            if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
              chosen = name;
              g_free(name);
            }
          }
          (*static_cast<Done*>(data))(std::move(chosen));
          g_object_unref(dialog);
        }),
        new Done(std::move(done)), [](gpointer data, GClosure*) { delete static_cast<Done*>(data); },
        G_CONNECT_DEFAULT);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  });
}

void GtkShell::open_with_system(const std::string& target) {
  GError* error = nullptr;
  std::string uri = target;
  if (!target.empty() && target.front() == '/') {
    gchar* u = g_filename_to_uri(target.c_str(), nullptr, &error);
    if (!u) {
      const int code = error ? error->code : 0;
      std::string text = error ? error->message : "bad path";
      g_clear_error(&error);
      throw OpenFailed(code, text);
    }
    uri = u;
    g_free(u);
  }
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
    const int code = error ? error->code : 0;
    std::string text = error ? error->message : "no handler";
    g_clear_error(&error);
    throw OpenFailed(code, text);
  }
}

void GtkShell::start_drag(const std::string& window, const std::vector<std::string>& paths) {
  if (!this->window(window) || !impl_->view) throw std::runtime_error("unsupported window handle");
  std::vector<std::string> uris;
  for (const auto& p : paths) {
    // The final form, links resolved, as the drop target will open it.
    char* full = ::realpath(p.c_str(), nullptr);
    if (!full) {
      const int err = errno;
      throw std::runtime_error(std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")");
    }
    GError* error = nullptr;
    gchar* uri = g_filename_to_uri(full, nullptr, &error);
    std::free(full);
    if (!uri) {
      std::string text = error ? error->message : "bad path";
      g_clear_error(&error);
      throw std::runtime_error(text);
    }
    uris.push_back(uri);
    g_free(uri);
  }
  // A source of our own: the web view's handlers would otherwise answer
  // for the page's selection.
  if (!impl_->drag_source) {
    impl_->drag_source = gtk_invisible_new_for_screen(gtk_widget_get_screen(impl_->window));
    g_object_ref_sink(impl_->drag_source);
    g_signal_connect(impl_->drag_source, "drag-data-get",
                     G_CALLBACK(+[](GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer self) {
                       auto& list = static_cast<Impl*>(self)->drag_uris;
                       std::vector<gchar*> ptrs;
                       for (auto& u : list) ptrs.push_back(u.data());
                       ptrs.push_back(nullptr);
                       gtk_selection_data_set_uris(data, ptrs.data());
                     }),
                     impl_.get());
    g_signal_connect(impl_->drag_source, "drag-end", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gpointer self) {
                       static_cast<Impl*>(self)->drag = nullptr;
                     }),
                     impl_.get());
  }
  impl_->drag_uris = std::move(uris);
  GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_uri_targets(targets, 0);
  GdkEvent* event = gtk_get_current_event();
  GdkDragContext* context =
      gtk_drag_begin_with_coordinates(impl_->drag_source, targets, GDK_ACTION_COPY, GDK_BUTTON_PRIMARY, event, -1, -1);
  if (event) gdk_event_free(event);
  gtk_target_list_unref(targets);
  if (!context) throw std::runtime_error("the desktop refused to start the drag");
  if (auto icon = get_asset(*context_.assets, "/icons/icon.png")) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (loader) {
      gdk_pixbuf_loader_set_size(loader, 32, 32);
      if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(icon->data()), icon->size(), nullptr) &&
          gdk_pixbuf_loader_close(loader, nullptr)) {
        if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_drag_set_icon_pixbuf(context, pixbuf, 0, 0);
      }
      g_object_unref(loader);
    }
  }
  impl_->drag = context;
}

bool GtkShell::dragging() const { return impl_->drag != nullptr; }

void GtkShell::cancel_drag() {
  if (impl_->drag) gtk_drag_cancel(impl_->drag);
}

}  // namespace morvane::app
