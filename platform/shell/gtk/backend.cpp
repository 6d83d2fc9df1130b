#include "shell/gtk/backend.hpp"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <utility>

#include "os/os.hpp"

namespace platform::shell::gtk {

namespace {

// How long the children of running commands get to end on a polite signal at the quit (git removes its
// lock files then) before they are killed.
constexpr std::chrono::milliseconds kChildGrace{500};

// Whether the main loop still takes tasks: once it has ended, nothing more is answered to the page, and a
// task posted from a command's thread is dropped there, never run (its captures released where it was).
struct LoopGate {
  std::mutex mutex;
  bool ended = false;
};

// Everything the event loop's callbacks reach; lives on the stack of `run` for the whole loop.
struct Shell {
  App app;
  Host host;
  RunOptions options;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  std::string page_url;
  Url local;  // the origin of the application's own content
  bool automation = false;
  GdkPixbuf* icon = nullptr;
  ReplyTransfers transfers;  // long answers on their way to the page, piece by piece
  std::uint64_t page_loads = 0;
  std::shared_ptr<LoopGate> gate = std::make_shared<LoopGate>();
};

// ---- no exception crosses into GLib ----

// Every function that GLib or WebKit calls runs its body through `guarded`: an exception unwinding
// into C code would end the process. What it cannot answer otherwise is reported on standard error.
std::string exception_text() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

template <typename Body>
void guarded(const char* where, Body&& body) noexcept {
  try {
    body();
  } catch (...) {
    try {
      g_printerr("recollectar: %s: %s\n", where, exception_text().c_str());
    } catch (...) {
    }
  }
}

// ---- the page, served from the asset table ----

void finish(WebKitURISchemeRequest* request, guint status, const char* reason, std::string body,
            std::string_view mime) {
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  webkit_uri_scheme_response_set_status(response, status, reason);
  std::string type(mime);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  // Without the header fetch() sees no Content-Type; setting headers replaces them all.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void serve_asset(Shell* s, WebKitURISchemeRequest* request) {
  auto url = parse_url(webkit_uri_scheme_request_get_uri(request));
  // The application's own origin exactly: app://localhost with no port.
  if (!url || url->host != "localhost" || url->port != 0)
    return finish(request, 404, "Not Found", "Not Found", "text/plain");
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (method != nullptr && g_strcmp0(method, "GET") != 0 && g_strcmp0(method, "HEAD") != 0)
    return finish(request, 405, "Method Not Allowed", "Method Not Allowed", "text/plain");
  const Asset* asset =
      find_asset(s->app.record.assets, request_path(webkit_uri_scheme_request_get_path(request)));
  if (asset == nullptr) return finish(request, 404, "Not Found", "Not Found", "text/plain");
  auto body = decompress(*asset);
  if (!body) return finish(request, 500, "Internal Server Error", body.error(), "text/plain");
  finish(request, 200, "OK", std::move(*body), asset->mime);
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
  bool finished = false;
  guarded("serving the page", [&] {
    serve_asset(static_cast<Shell*>(data), request);
    finished = true;
  });
  // A request must be finished once; one that failed before its answer gets an error of its own.
  if (!finished) {
    GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "the request could not be served");
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
  }
}

// ---- who is calling ----

// The view's current origin compared with ours exactly: scheme, host and port, never by prefix.
bool view_is_local(Shell* s) {
  const char* uri = webkit_web_view_get_uri(s->view);
  if (uri == nullptr) return false;
  WebKitSecurityOrigin* origin = webkit_security_origin_new_for_uri(uri);
  if (origin == nullptr) return false;
  const char* scheme = webkit_security_origin_get_protocol(origin);
  const char* host = webkit_security_origin_get_host(origin);
  guint16 port = webkit_security_origin_get_port(origin);
  if (port == 0 && g_strcmp0(scheme, "http") == 0) port = 80;  // WebKit reports default ports as 0
  if (port == 0 && g_strcmp0(scheme, "https") == 0) port = 443;
  bool same = g_strcmp0(scheme, s->local.scheme.c_str()) == 0 &&
              g_strcmp0(host, s->local.host.c_str()) == 0 && port == s->local.port;
  webkit_security_origin_unref(origin);
  return same;
}

// By its length, not as a C string: a NUL inside a string answer is part of it.
void return_text(WebKitScriptMessageReply* reply, JSCContext* context, std::string text) {
  auto* owned = new std::string(std::move(text));
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  JSCValue* v = jsc_value_new_string_from_bytes(context, bytes);
  g_bytes_unref(bytes);
  webkit_script_message_reply_return_value(reply, v);
  g_object_unref(v);
}

// The relay asks for the next piece of a long answer by the transfer's token, a number.
void take_piece_request(Shell* s, JSCValue* value, WebKitScriptMessageReply* reply) {
  const double token = jsc_value_to_double(value);
  std::optional<std::string> next;
  if (view_is_local(s) && token >= 1 && token <= 9007199254740992.0 &&
      token == static_cast<double>(static_cast<std::uint64_t>(token)))
    next = next_reply_message(s->transfers, static_cast<std::uint64_t>(token));
  if (next)
    return_text(reply, jsc_value_get_context(value), std::move(*next));
  else
    webkit_script_message_reply_return_error_message(reply, "no such answer");
}

void take_message(Shell* s, JSCValue* value, WebKitScriptMessageReply* reply) {
  if (jsc_value_is_number(value)) return take_piece_request(s, value, reply);
  if (!jsc_value_is_string(value)) {
    webkit_script_message_reply_return_error_message(reply, "malformed call");
    return;
  }
  char* text = jsc_value_to_string(value);
  std::string message(text);
  g_free(text);
  Caller caller{"main", "main", view_is_local(s) ? Origin::local : Origin::remote};
  JSCContext* context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  webkit_script_message_reply_ref(reply);
  // Once the loop has ended nothing reaches the page: a reply dropped then (a task the ended loop never ran,
  // destroyed on the thread that posted it) lets its message go without touching WebKit.
  MainReply answer_to([s, loads = s->page_loads, reply, context, gate = s->gate](Answer answer) {
    {
      std::lock_guard lock(gate->mutex);
      if (gate->ended) return;
    }
    if (loads != s->page_loads) {
      // The page that asked is gone: no transfer is started that nobody would finish.
      webkit_script_message_reply_return_error_message(reply, "the page went away");
    } else if (answer) {
      return_text(reply, context, first_reply_message(s->transfers, reply_text(std::move(*answer))));
    } else {
      webkit_script_message_reply_return_error_message(reply, answer.error().c_str());
    }
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  });
  handle_call(s->app, s->host, caller, message, std::move(answer_to));
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer data) {
  bool taken = false;
  guarded("a call from the page", [&] {
    take_message(static_cast<Shell*>(data), value, reply);
    taken = true;
  });
  if (!taken) webkit_script_message_reply_return_error_message(reply, "the call could not be taken");
  return TRUE;
}

// ---- navigation: the window shows the application's page and nothing else ----

bool may_show(Shell* s, const char* uri) {
  if (uri == nullptr) return false;
  if (g_str_has_prefix(uri, "about:")) return true;
  return is_local_origin(s->app.record, uri);
}

gboolean decide_policy(Shell* s, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    // What the view cannot show would become a download: refuse it.
    if (!webkit_response_policy_decision_is_mime_type_supported(WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }
  // Links for a new window are opened by the page's link script with the default application.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (may_show(s, uri)) return FALSE;
  // A WebDriver session may load other pages (the tests show what such pages cannot reach).
  if (s->automation && webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_OTHER)
    return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// Should the decision itself fail, the navigation is refused: the window shows nothing it was not sure of.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  bool decided = false;
  gboolean handled = FALSE;
  guarded("deciding a navigation", [&] {
    handled = decide_policy(static_cast<Shell*>(data), decision, type);
    decided = true;
  });
  if (decided) return handled;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void on_download(WebKitWebContext*, WebKitDownload* download, gpointer) noexcept {
  webkit_download_cancel(download);
}

// ---- WebDriver ----

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) noexcept {
  return static_cast<Shell*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  guarded("starting automation", [&] {
    auto* s = static_cast<Shell*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, s->app.record.product_name.c_str());
    const SemVer& v = s->app.record.package.version;
    webkit_application_info_set_version(info, static_cast<guint64>(v.major), static_cast<guint64>(v.minor),
                                        static_cast<guint64>(v.patch));
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), s);
  });
}

// A new document has replaced the old one: what was still crossing to the old one goes nowhere.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) noexcept {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  auto* s = static_cast<Shell*>(data);
  ++s->page_loads;
  s->transfers.open.clear();
}

gboolean on_view_close(WebKitWebView*, gpointer data) noexcept {
  auto* s = static_cast<Shell*>(data);
  if (s->window != nullptr) gtk_widget_destroy(s->window);
  return TRUE;
}

// ---- the native operations the bridge and the plugins use ----

template <typename F>
struct Boxed {
  F fn;
};

struct Posted {
  std::shared_ptr<LoopGate> gate;
  std::move_only_function<void()> task;
};

gboolean run_posted(gpointer data) {
  auto* posted = static_cast<Posted*>(data);
  guarded("a task for the main loop", [&] {
    bool ended = false;
    {
      std::lock_guard lock(posted->gate->mutex);
      ended = posted->gate->ended;
    }
    if (!ended) posted->task();
  });
  return G_SOURCE_REMOVE;
}

void drop_posted(gpointer data) noexcept {
  guarded("dropping a task for the main loop", [&] { delete static_cast<Posted*>(data); });
}

// Always through the loop, never run in place: once the loop has ended, the command thread could take the
// idle main context and answer the page from the wrong thread; a task posted after the loop is dropped.
void post(const std::shared_ptr<LoopGate>& gate, std::move_only_function<void()> task) {
  std::lock_guard lock(gate->mutex);
  if (gate->ended) return;
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new Posted{gate, std::move(task)}, drop_posted);
}

std::string error_of(GError* err) {
  std::string text = err != nullptr ? err->message : "unknown error";
  g_clear_error(&err);
  return text;
}

void on_launched(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Boxed<Done>> box(static_cast<Boxed<Done>*>(data));
  GError* err = nullptr;
  const gboolean launched = g_app_info_launch_default_for_uri_finish(result, &err);
  guarded("answering a launch", [&] {
    if (!launched) return box->fn(std::unexpected(error_of(err)));
    box->fn({});
  });
}

// The answer waits for the launch itself: GTK 3's gtk_show_uri_on_window says yes before anything was
// tried, so a link with no application to open it would be reported as opened.
void open_uri(const std::string& uri, Done done) {
  GdkAppLaunchContext* launch = gdk_display_get_app_launch_context(gdk_display_get_default());
  gdk_app_launch_context_set_timestamp(launch, GDK_CURRENT_TIME);
  g_app_info_launch_default_for_uri_async(uri.c_str(), G_APP_LAUNCH_CONTEXT(launch), nullptr, on_launched,
                                          new Boxed<Done>{std::move(done)});
  g_object_unref(launch);
}

struct RevealJob {
  std::string path;
  Done done;
};

void open_parent(const std::string& path, Done done);

void on_show_items(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<RevealJob> job(static_cast<RevealJob*>(data));
  GError* err = nullptr;
  GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &err);
  guarded("revealing an item", [&] {
    if (answer != nullptr) {
      g_variant_unref(answer);
      return job->done({});
    }
    g_clear_error(&err);
    open_parent(job->path, std::move(job->done));
  });
}

// The file manager selects the item when it offers the freedesktop service; otherwise the item's folder
// is opened with its default application.
void reveal(const std::string& path, Done done) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return open_parent(path, std::move(done));
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  if (uri == nullptr) {
    g_object_unref(bus);
    return open_parent(path, std::move(done));
  }
  const gchar* uris[] = {uri, nullptr};
  g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                         "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""),
                         nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, on_show_items,
                         new RevealJob{path, std::move(done)});
  g_free(uri);
  g_object_unref(bus);
}

void open_parent(const std::string& path, Done done) {
  gchar* dir = g_path_get_dirname(path.c_str());
  GError* err = nullptr;
  gchar* uri = g_filename_to_uri(dir, nullptr, &err);
  g_free(dir);
  if (uri == nullptr) return done(std::unexpected(error_of(err)));
  std::string u(uri);
  g_free(uri);
  open_uri(u, std::move(done));
}

using PickDone = std::move_only_function<void(std::optional<std::string>)>;

void on_pick_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<Boxed<PickDone>> box(static_cast<Boxed<PickDone>*>(data));
  std::optional<std::string> path;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (gchar* f = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      path = f;
      g_free(f);
    }
  }
  g_object_unref(dialog);
  guarded("answering a file dialog", [&] { box->fn(std::move(path)); });
}

void pick(Shell* s, const FolderDialog& d, bool save, PickDone done) {
  GtkFileChooserAction action = save          ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : d.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                              : GTK_FILE_CHOOSER_ACTION_OPEN;
  std::string title = d.title.value_or(save ? "Save" : d.directory ? "Choose a folder" : "Open");
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(title.c_str(), GTK_WINDOW(s->window), action,
                                                             save ? "_Save" : "_Select", "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  // GTK 3 opens in "Recent" otherwise, where a typed path never answers.
  std::string start = d.default_path.value_or(g_get_home_dir());
  if (save && d.default_path && !g_file_test(start.c_str(), G_FILE_TEST_IS_DIR)) {
    gtk_file_chooser_set_filename(chooser, start.c_str());
  } else {
    gtk_file_chooser_set_current_folder(chooser, start.c_str());
  }
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  g_signal_connect(dialog, "response", G_CALLBACK(on_pick_response), new Boxed<PickDone>{std::move(done)});
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

using MessageDone = std::move_only_function<void(bool)>;

void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<Boxed<MessageDone>> box(static_cast<Boxed<MessageDone>*>(data));
  gtk_widget_destroy(GTK_WIDGET(dialog));
  guarded("answering a message dialog",
          [&] { box->fn(response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES); });
}

void message(Shell* s, const MessageDialog& m, MessageDone done) {
  GtkMessageType type = m.kind == "error"     ? GTK_MESSAGE_ERROR
                        : m.kind == "warning" ? GTK_MESSAGE_WARNING
                                              : GTK_MESSAGE_INFO;
  GtkButtonsType buttons = m.buttons == "OkCancel" ? GTK_BUTTONS_OK_CANCEL
                           : m.buttons == "YesNo"  ? GTK_BUTTONS_YES_NO
                                                   : GTK_BUTTONS_OK;
  GtkWidget* dialog =
      gtk_message_dialog_new(GTK_WINDOW(s->window), GTK_DIALOG_MODAL, type, buttons, "%s", m.message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), m.title.value_or(s->app.record.product_name).c_str());
  g_signal_connect(dialog, "response", G_CALLBACK(on_message_response),
                   new Boxed<MessageDone>{std::move(done)});
  gtk_widget_show(dialog);
}

WindowState window_state(Shell* s) {
  WindowState w;
  GtkWindow* win = GTK_WINDOW(s->window);
  w.title = gtk_window_get_title(win) ? gtk_window_get_title(win) : "";
  int scale = gtk_widget_get_scale_factor(s->window);
  w.scale_factor = scale;
  int width = 0, height = 0, x = 0, y = 0;
  gtk_window_get_size(win, &width, &height);
  w.inner_width = static_cast<std::int64_t>(width) * scale;
  w.inner_height = static_cast<std::int64_t>(height) * scale;
  w.outer_width = w.inner_width;
  w.outer_height = w.inner_height;
  if (GdkWindow* gdk = gtk_widget_get_window(s->window)) {
    gdk_window_get_origin(gdk, &x, &y);
    w.inner_x = static_cast<std::int64_t>(x) * scale;
    w.inner_y = static_cast<std::int64_t>(y) * scale;
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gdk, &frame);
    w.outer_x = static_cast<std::int64_t>(frame.x) * scale;
    w.outer_y = static_cast<std::int64_t>(frame.y) * scale;
    w.outer_width = static_cast<std::int64_t>(frame.width) * scale;
    w.outer_height = static_cast<std::int64_t>(frame.height) * scale;
    GdkWindowState state = gdk_window_get_state(gdk);
    w.minimized = (state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    w.fullscreen = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    w.always_on_top = (state & GDK_WINDOW_STATE_ABOVE) != 0;
  }
  w.focused = gtk_window_is_active(win);
  w.maximized = gtk_window_is_maximized(win);
  w.visible = gtk_widget_get_visible(s->window);
  w.decorated = gtk_window_get_decorated(win);
  w.resizable = gtk_window_get_resizable(win);
  gboolean dark = FALSE;
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
  gchar* theme_name = nullptr;
  g_object_get(gtk_settings_get_default(), "gtk-theme-name", &theme_name, nullptr);
  if (theme_name != nullptr && g_str_has_suffix(theme_name, "-dark")) dark = TRUE;
  g_free(theme_name);
  if (const char* env = std::getenv("GTK_THEME"); env != nullptr && g_str_has_suffix(env, ":dark"))
    dark = TRUE;
  w.theme = dark ? "dark" : "light";
  return w;
}

void add_page_script(WebKitUserContentManager* ucm, const std::string& source, const char* world,
                     const char* const* allow) {
  WebKitUserScript* script =
      world != nullptr ? webkit_user_script_new_for_world(
                             source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, allow, nullptr)
                       : webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(ucm, script);
  webkit_user_script_unref(script);
}

}  // namespace

std::expected<int, std::string> run(App app, RunOptions options) {
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected("cannot open the display");
  Shell s;
  s.app = std::move(app);
  s.options = options;
  const WindowConfig& config = s.app.record.windows.front();
  s.page_url = local_origin_url(s.app.record);
  auto local = parse_url(s.page_url);
  if (!local) return std::unexpected("the page's URL cannot be parsed: " + s.page_url);
  s.local = *local;
  s.automation = std::getenv("WEBKIT_INSPECTOR_SERVER") != nullptr;

  Shell* sp = &s;
  s.host.open_uri = [](const std::string& uri, Done done) { open_uri(uri, std::move(done)); };
  s.host.reveal = [](const std::string& path, Done done) { reveal(path, std::move(done)); };
  s.host.pick = [sp](const FolderDialog& d, bool save, PickDone done) { pick(sp, d, save, std::move(done)); };
  s.host.message = [sp](const MessageDialog& m, MessageDone done) { message(sp, m, std::move(done)); };
  s.host.window_state = [sp] { return window_state(sp); };
  s.host.post = [gate = s.gate](std::move_only_function<void()> task) { post(gate, std::move(task)); };

  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, "app", serve, sp, nullptr);
  g_signal_connect(context, "download-started", G_CALLBACK(on_download), sp);
  if (s.automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), sp);
  }

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  std::string allow_pattern = s.local.scheme + "://" + s.local.host +
                              ((s.local.port == 0 || (s.local.scheme == "http" && s.local.port == 80))
                                   ? std::string()
                                   : ":" + std::to_string(s.local.port)) +
                              "/*";
  const char* allow[] = {allow_pattern.c_str(), nullptr};
  g_signal_connect(ucm, (std::string("script-message-with-reply-received::") + kBridgeHandler).c_str(),
                   G_CALLBACK(on_message), sp);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, kBridgeHandler, kBridgeWorld);
  add_page_script(ucm, relay_script(), kBridgeWorld, allow);
  add_page_script(ucm, page_bridge_script(), nullptr, allow);
  for (const auto& plugin : s.app.plugins)
    for (const auto& script : plugin.page_scripts) add_page_script(ucm, script, nullptr, allow);

  WebKitSettings* settings = webkit_settings_new();
  if (!options.hardware_acceleration)
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
#ifndef NDEBUG
  webkit_settings_set_enable_developer_extras(settings, TRUE);
#endif
  if (s.automation) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);

  s.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                        ucm, "settings", settings, "is-controlled-by-automation",
                                        s.automation, nullptr));
  g_object_unref(settings);
  g_object_unref(ucm);
  g_signal_connect(s.view, "decide-policy", G_CALLBACK(on_decide_policy), sp);
  g_signal_connect(s.view, "close", G_CALLBACK(on_view_close), sp);
  g_signal_connect(s.view, "load-changed", G_CALLBACK(on_load_changed), sp);

  if (s.app.record.window_icon.size() == 32u * 32u * 4u) {
    s.icon = gdk_pixbuf_new_from_data(s.app.record.window_icon.data(), GDK_COLORSPACE_RGB, TRUE, 8, 32, 32,
                                      32 * 4, nullptr, nullptr);
    gtk_window_set_default_icon(s.icon);
  }

  s.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* win = GTK_WINDOW(s.window);
  gtk_window_set_title(win, config.title.c_str());
  gtk_window_set_default_size(win, static_cast<int>(config.width), static_cast<int>(config.height));
  if (config.min_width || config.min_height || config.max_width || config.max_height) {
    GdkGeometry hints{};
    int mask = 0;
    if (config.min_width || config.min_height) {
      hints.min_width = static_cast<int>(config.min_width.value_or(0));
      hints.min_height = static_cast<int>(config.min_height.value_or(0));
      mask |= GDK_HINT_MIN_SIZE;
    }
    if (config.max_width || config.max_height) {
      hints.max_width = static_cast<int>(config.max_width.value_or(G_MAXINT));
      hints.max_height = static_cast<int>(config.max_height.value_or(G_MAXINT));
      mask |= GDK_HINT_MAX_SIZE;
    }
    gtk_window_set_geometry_hints(win, nullptr, &hints, static_cast<GdkWindowHints>(mask));
  }
  if (config.center) gtk_window_set_position(win, GTK_WIN_POS_CENTER);
  gtk_window_set_resizable(win, config.resizable);
  gtk_window_set_decorated(win, config.decorations);
  gtk_window_set_deletable(win, config.closable);
  gtk_window_set_keep_above(win, config.always_on_top);
  gtk_window_set_accept_focus(win, config.focus);
  g_signal_connect(s.window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) noexcept {
                     static_cast<Shell*>(data)->window = nullptr;
                     gtk_main_quit();
                   }),
                   sp);
  gtk_container_add(GTK_CONTAINER(s.window), GTK_WIDGET(s.view));
  webkit_web_view_load_uri(s.view, s.page_url.c_str());
  if (config.maximized) gtk_window_maximize(win);
  if (config.fullscreen) gtk_window_fullscreen(win);
  if (config.visible) gtk_widget_show_all(s.window);

  gtk_main();

  // The window has closed: the app ends now, whatever its commands wait on. Nothing more reaches the
  // page, the children that commands wait for are ended, and a lane still stuck afterwards is let go
  // when the queue goes.
  {
    std::lock_guard lock(s.gate->mutex);
    s.gate->ended = true;
  }
  platform::os::stop_children(kChildGrace);
  if (s.icon != nullptr) g_object_unref(s.icon);
  g_object_unref(context);
  return 0;
}

}  // namespace platform::shell::gtk
