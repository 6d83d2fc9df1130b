// The reference for the start-up benchmark: a bare WebKitGTK window as the app's own (940x660,
// centred, hardware acceleration off) showing a static page of BARE_PAGE_BYTES bytes (the size of the
// app's built page, script and stylesheet together): what any window of the web view costs at start,
// before the app's own work.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <string>

namespace {

std::string static_page(std::size_t bytes) {
  std::string page =
      "<!doctype html><html lang=\"en\"><head><meta charset=\"UTF-8\"><title>Bare</title>"
      "<style>body{margin:0;font:14px/1.5 sans-serif;background:#f4f4f5;color:#1d1d1f}"
      "header{padding:9px 14px;background:#fafafa;border-bottom:1px solid #e3e3e6;font-family:monospace}"
      "main{display:flex;height:600px}nav{width:264px;background:#eeeef0}article{padding:20px}</style></head>"
      "<body><header>A bare window of the web view</header><main><nav><p>notes</p><p>raw</p></nav>"
      "<article><h1>A static page</h1><p>Of the same size as the app's page, script and stylesheet.</p>"
      "</article></main><!--";
  if (page.size() + 20 < bytes) page.append(bytes - page.size() - 20, 'x');
  page += "--></body></html>";
  return page;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  const char* bytes_env = std::getenv("BARE_PAGE_BYTES");
  std::size_t bytes = bytes_env != nullptr ? std::strtoul(bytes_env, nullptr, 10) : 0;

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  GtkWidget* view = webkit_web_view_new_with_settings(settings);
  g_object_unref(settings);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 940, 660);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), static_page(bytes).c_str(), "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
