// What the parts of the GTK backend share: the state every callback of the event loop reaches, the guard
// that keeps exceptions out of GLib, and each part's entry points. Not part of the backend's interface.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "shell/gtk/backend.hpp"

namespace platform::shell::gtk {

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
std::string exception_text();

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

// A callback's owned state, passed through GLib's user data.
template <typename F>
struct Boxed {
  F fn;
};

// The error's text; frees the error.
std::string error_of(GError* err);

using PickDone = std::move_only_function<void(std::optional<std::string>)>;
using MessageDone = std::move_only_function<void(bool)>;

// ---- the parts ----

// scheme.cpp: the page, served from the asset table under the app: scheme.
void register_page_scheme(WebKitWebContext* context, Shell* s);

// bridge.cpp: the bridge's scripts and message handler on a new content manager; the main loop's tasks.
WebKitUserContentManager* bridge_content_manager(Shell* s);
void post(const std::shared_ptr<LoopGate>& gate, std::move_only_function<void()> task);

// navigation.cpp: the view, which shows the application's page and nothing else, and WebDriver's access.
void watch_context(WebKitWebContext* context, Shell* s);
WebKitWebView* new_view(Shell* s, WebKitWebContext* context, WebKitUserContentManager* ucm);

// opener.cpp: the default application for a URI, and the file manager for an item.
void open_uri(const std::string& uri, Done done);
void reveal(const std::string& path, Done done);

// dialogs.cpp: the file chooser and the message box, modal to the window.
void pick(Shell* s, const FolderDialog& d, bool save, PickDone done);
void message(Shell* s, const MessageDialog& m, MessageDone done);

// window.cpp: the record's first window around the view, and what the page may ask of it.
GtkWidget* new_window(Shell* s, const WindowConfig& config);
WindowState window_state(Shell* s);

}  // namespace platform::shell::gtk
