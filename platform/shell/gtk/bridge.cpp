// The bridge's native half: its page scripts and message handler, the check of who is calling, the
// answers and the long ones' pieces, and the main loop's tasks that carry answers from other threads.
#include "shell/gtk/internal.hpp"

namespace platform::shell::gtk {

namespace {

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

// ---- answers, and long ones in pieces ----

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

// ---- the page's scripts ----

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

// ---- tasks for the main loop ----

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

}  // namespace

WebKitUserContentManager* bridge_content_manager(Shell* s) {
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  std::string allow_pattern = s->local.scheme + "://" + s->local.host +
                              ((s->local.port == 0 || (s->local.scheme == "http" && s->local.port == 80))
                                   ? std::string()
                                   : ":" + std::to_string(s->local.port)) +
                              "/*";
  const char* allow[] = {allow_pattern.c_str(), nullptr};
  g_signal_connect(ucm, (std::string("script-message-with-reply-received::") + bridge_handler).c_str(),
                   G_CALLBACK(on_message), s);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, bridge_handler, bridge_world);
  add_page_script(ucm, relay_script(), bridge_world, allow);
  add_page_script(ucm, page_bridge_script(), nullptr, allow);
  for (const auto& plugin : s->app.plugins)
    for (const auto& script : plugin.page_scripts) add_page_script(ucm, script, nullptr, allow);
  return ucm;
}

// Always through the loop, never run in place: once the loop has ended, the command thread could take the
// idle main context and answer the page from the wrong thread; a task posted after the loop is dropped.
void post(const std::shared_ptr<LoopGate>& gate, std::move_only_function<void()> task) {
  std::lock_guard lock(gate->mutex);
  if (gate->ended) return;
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new Posted{gate, std::move(task)}, drop_posted);
}

}  // namespace platform::shell::gtk
