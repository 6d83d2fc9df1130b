// The backend's run: the shell's state, the native operations it lends the bridge, and the event loop.
// Each concern lives in a file of its own: scheme.cpp (the page), bridge.cpp (calls and answers),
// navigation.cpp (the view and WebDriver), opener.cpp, dialogs.cpp and window.cpp.
#include "shell/gtk/backend.hpp"

#include <cstdlib>
#include <utility>

#include "os/os.hpp"
#include "shell/gtk/internal.hpp"

namespace platform::shell::gtk {

namespace {

// How long the children of running commands get to end on a polite signal at the quit (git removes its
// lock files then) before they are killed.
constexpr std::chrono::milliseconds child_grace{500};

void lend_host(Shell* s) {
  s->host.open_uri = [](const std::string& uri, Done done) { open_uri(uri, std::move(done)); };
  s->host.reveal = [](const std::string& path, Done done) { reveal(path, std::move(done)); };
  s->host.pick = [s](const FolderDialog& d, bool save, PickDone done) { pick(s, d, save, std::move(done)); };
  s->host.message = [s](const MessageDialog& m, MessageDone done) { message(s, m, std::move(done)); };
  s->host.window_state = [s] { return window_state(s); };
  s->host.post = [gate = s->gate](std::move_only_function<void()> task) { post(gate, std::move(task)); };
}

// The window has closed: the app ends now, whatever its commands wait on. Nothing more reaches the
// page, the children that commands wait for are ended, and a lane still stuck afterwards is let go
// when the queue goes.
void end_loop(Shell* s) {
  {
    std::lock_guard lock(s->gate->mutex);
    s->gate->ended = true;
  }
  platform::os::stop_children(child_grace);
}

}  // namespace

std::string exception_text() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

std::string error_of(GError* err) {
  std::string text = err != nullptr ? err->message : "unknown error";
  g_clear_error(&err);
  return text;
}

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
  lend_host(&s);

  WebKitWebContext* context = webkit_web_context_new();
  register_page_scheme(context, &s);
  watch_context(context, &s);
  WebKitUserContentManager* ucm = bridge_content_manager(&s);
  s.view = new_view(&s, context, ucm);
  g_object_unref(ucm);

  s.window = new_window(&s, config);
  gtk_container_add(GTK_CONTAINER(s.window), GTK_WIDGET(s.view));
  webkit_web_view_load_uri(s.view, s.page_url.c_str());
  if (config.maximized) gtk_window_maximize(GTK_WINDOW(s.window));
  if (config.fullscreen) gtk_window_fullscreen(GTK_WINDOW(s.window));
  if (config.visible) gtk_widget_show_all(s.window);

  gtk_main();

  end_loop(&s);
  if (s.icon != nullptr) g_object_unref(s.icon);
  g_object_unref(context);
  return 0;
}

}  // namespace platform::shell::gtk
