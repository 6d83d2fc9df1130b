// The opener's native work: a URI opened with its default application, an item shown in the file manager.
#include "shell/gtk/internal.hpp"

namespace platform::shell::gtk {

namespace {

void on_launched(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Boxed<Done>> box(static_cast<Boxed<Done>*>(data));
  GError* err = nullptr;
  const gboolean launched = g_app_info_launch_default_for_uri_finish(result, &err);
  guarded("answering a launch", [&] {
    if (!launched) return box->fn(std::unexpected(error_of(err)));
    box->fn({});
  });
}

struct RevealJob {
  std::string path;
  Done done;
};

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

}  // namespace

// The answer waits for the launch itself: GTK 3's gtk_show_uri_on_window says yes before anything was
// tried, so a link with no application to open it would be reported as opened.
void open_uri(const std::string& uri, Done done) {
  GdkAppLaunchContext* launch = gdk_display_get_app_launch_context(gdk_display_get_default());
  gdk_app_launch_context_set_timestamp(launch, GDK_CURRENT_TIME);
  g_app_info_launch_default_for_uri_async(uri.c_str(), G_APP_LAUNCH_CONTEXT(launch), nullptr, on_launched,
                                          new Boxed<Done>{std::move(done)});
  g_object_unref(launch);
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

}  // namespace platform::shell::gtk
