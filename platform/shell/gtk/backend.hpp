// The GTK 3 + WebKitGTK 4.1 backend: the window, its web view, the page served from the asset table,
// the bridge's native half and the plugins' native dialogs. A Cocoa/WKWebView backend would offer the
// same function.
#pragma once

#include <expected>
#include <string>

#include "shell/shell.hpp"

namespace platform::shell::gtk {

struct RunOptions {
  // Off by default: compositing costs the web process much memory (bench/shell measures it), and the page
  // needs none.
  bool hardware_acceleration = false;
};

// Opens the window of the record's first window and runs the event loop until it closes; the status
// is the event loop's. Fails when the display cannot be opened.
std::expected<int, std::string> run(App app, RunOptions options = {});

}  // namespace platform::shell::gtk
