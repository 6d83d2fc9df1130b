// The web view: it shows the application's page and nothing else, downloads nothing, and lets a
// WebDriver session drive it when automation is on.
#include "shell/gtk/internal.hpp"

namespace platform::shell::gtk {

namespace {

// ---- navigation ----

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

}  // namespace

void watch_context(WebKitWebContext* context, Shell* s) {
  g_signal_connect(context, "download-started", G_CALLBACK(on_download), s);
  if (s->automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), s);
  }
}

WebKitWebView* new_view(Shell* s, WebKitWebContext* context, WebKitUserContentManager* ucm) {
  WebKitSettings* settings = webkit_settings_new();
  if (!s->options.hardware_acceleration)
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
#ifndef NDEBUG
  webkit_settings_set_enable_developer_extras(settings, TRUE);
#endif
  if (s->automation) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);

  WebKitWebView* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                                     "user-content-manager", ucm, "settings", settings,
                                                     "is-controlled-by-automation", s->automation, nullptr));
  g_object_unref(settings);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), s);
  g_signal_connect(view, "close", G_CALLBACK(on_view_close), s);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), s);
  return view;
}

}  // namespace platform::shell::gtk
