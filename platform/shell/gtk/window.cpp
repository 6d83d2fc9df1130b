// The application's window: made from the record's window configuration, and described to the page.
#include <cstdlib>

#include "shell/gtk/internal.hpp"

namespace platform::shell::gtk {

namespace {

// Applies only the limits that the configuration gives; with none of the four set, the window gets
// no geometry hints at all.
void set_size_limits(GtkWindow* win, const WindowConfig& config) {
  if (!config.min_width && !config.min_height && !config.max_width && !config.max_height) return;
  GdkGeometry hints{};
  int mask = 0;
  if (config.min_width || config.min_height) {
    // A missing side of the pair falls back to 0. For example, min_width 400 alone gives hints of
    // 400×0 with GDK_HINT_MIN_SIZE, so only the width is bounded.
    hints.min_width = static_cast<int>(config.min_width.value_or(0));
    hints.min_height = static_cast<int>(config.min_height.value_or(0));
    mask |= GDK_HINT_MIN_SIZE;
  }
  if (config.max_width || config.max_height) {
    // A missing maximum becomes G_MAXINT, which leaves that side unbounded.
    hints.max_width = static_cast<int>(config.max_width.value_or(G_MAXINT));
    hints.max_height = static_cast<int>(config.max_height.value_or(G_MAXINT));
    mask |= GDK_HINT_MAX_SIZE;
  }
  // GDK reads only the fields flagged in mask, so a pair that was left zeroed is ignored.
  gtk_window_set_geometry_hints(win, nullptr, &hints, static_cast<GdkWindowHints>(mask));
}

// Dark if any of three sources says so: the prefer-dark setting, a theme name ending in "-dark",
// or a GTK_THEME value ending in ":dark".
bool prefers_dark() {
  gboolean dark = FALSE;
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
  gchar* theme_name = nullptr;
  // g_object_get hands back a copy of the string, which is freed below.
  g_object_get(gtk_settings_get_default(), "gtk-theme-name", &theme_name, nullptr);
  if (theme_name != nullptr && g_str_has_suffix(theme_name, "-dark")) dark = TRUE;
  g_free(theme_name);
  if (const char* env = std::getenv("GTK_THEME"); env != nullptr && g_str_has_suffix(env, ":dark"))
    dark = TRUE;
  return dark;
}

}  // namespace

GtkWidget* new_window(Shell* s, const WindowConfig& config) {
  // The icon is used only at exactly 32×32 RGBA, which is 4096 bytes; any other size leaves the
  // default icon unchanged.
  if (s->app.record.window_icon.size() == 32u * 32u * 4u) {
    // The pixbuf reads the record's bytes in place and has no destroy function, so window_icon
    // must stay alive and unchanged while the icon is shown.
    s->icon = gdk_pixbuf_new_from_data(s->app.record.window_icon.data(), GDK_COLORSPACE_RGB, TRUE, 8, 32, 32,
                                       32 * 4, nullptr, nullptr);
    gtk_window_set_default_icon(s->icon);
  }

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* win = GTK_WINDOW(window);
  gtk_window_set_title(win, config.title.c_str());
  gtk_window_set_default_size(win, static_cast<int>(config.width), static_cast<int>(config.height));
  set_size_limits(win, config);
  if (config.center) gtk_window_set_position(win, GTK_WIN_POS_CENTER);
  gtk_window_set_resizable(win, config.resizable);
  gtk_window_set_decorated(win, config.decorations);
  gtk_window_set_deletable(win, config.closable);
  gtk_window_set_keep_above(win, config.always_on_top);
  gtk_window_set_accept_focus(win, config.focus);
  // Whatever destroys the window, its close button or on_view_close, clears s->window so that
  // later checks see nullptr, and ends gtk_main.
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) noexcept {
                     static_cast<Shell*>(data)->window = nullptr;
                     gtk_main_quit();
                   }),
                   s);
  return window;
}

// Reports geometry in device pixels: GTK's logical sizes are multiplied by the scale factor, so an
// 800×600 window at scale 2 reports 1600×1200.
WindowState window_state(Shell* s) {
  WindowState w;
  GtkWindow* win = GTK_WINDOW(s->window);
  // The title may be null when none was set; an empty string is reported instead.
  w.title = gtk_window_get_title(win) ? gtk_window_get_title(win) : "";
  int scale = gtk_widget_get_scale_factor(s->window);
  w.scale_factor = scale;
  int width = 0, height = 0, x = 0, y = 0;
  gtk_window_get_size(win, &width, &height);
  w.inner_width = static_cast<std::int64_t>(width) * scale;
  w.inner_height = static_cast<std::int64_t>(height) * scale;
  // Until the window has a GdkWindow, the outer size equals the inner size and all positions stay
  // 0.
  w.outer_width = w.inner_width;
  w.outer_height = w.inner_height;
  if (GdkWindow* gdk = gtk_widget_get_window(s->window)) {
    gdk_window_get_origin(gdk, &x, &y);
    w.inner_x = static_cast<std::int64_t>(x) * scale;
    w.inner_y = static_cast<std::int64_t>(y) * scale;
    GdkRectangle frame{};
    // The frame extents include the window manager's decorations, so the outer rectangle can be
    // larger than the inner one.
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
  // These come from the GtkWindow itself, so they are filled in even before the window is
  // realised.
  w.focused = gtk_window_is_active(win);
  w.maximized = gtk_window_is_maximized(win);
  w.visible = gtk_widget_get_visible(s->window);
  w.decorated = gtk_window_get_decorated(win);
  w.resizable = gtk_window_get_resizable(win);
  w.theme = prefers_dark() ? "dark" : "light";
  return w;
}

}  // namespace platform::shell::gtk
