// The dialog and opener plugins: argument checks and scope here, the native work in the backend's Host.
#include <fmt/format.h>

#include <filesystem>

#include "json/json.hpp"
#include "shell/page_scripts.hpp"
#include "shell/shell.hpp"
#include "text/text.hpp"

namespace platform::shell {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Gives the command's full name for error texts; "dialog" and "open" become "plugin:dialog|open".
std::string full(std::string_view ns, std::string_view command) {
  return fmt::format("plugin:{}|{}", ns, command);
}

// An optional member of `options` of one JSON type; absent and null both mean "not given".
template <typename T>
std::expected<std::optional<T>, std::string> optional_member(const json& obj, std::string_view key,
                                                             std::string_view command,
                                                             std::string_view wanted) {
  auto it = obj.find(key);
  // Absent and null give a success holding an empty optional, so the caller applies its own
  // default.
  if (it == obj.end() || it->is_null()) return std::optional<T>{};
  bool ok = false;
  // Only bool is checked as a boolean; any other T is checked as a string.
  if constexpr (std::is_same_v<T, bool>)
    ok = it->is_boolean();
  else
    ok = it->is_string();
  if (!ok)
    return std::unexpected(invalid_args_text(
        key, command,
        fmt::format("invalid type: {}, expected {}", platform::json::describe_unexpected(*it), wanted)));
  // The type was checked just above, so get<T> converts without a type error for bool and string.
  return std::optional<T>(it->get<T>());
}

template <typename T>
std::string err_of(const std::expected<T, std::string>& e) {
  // A success becomes an empty string, so several results can be checked in one loop.
  return e ? std::string() : e.error();
}

// Requires args to be an object with an "options" member that is itself an object. A missing key
// and a wrong type produce different error texts.
std::expected<json, std::string> options_arg(const json& args, std::string_view command) {
  if (!args.is_object() || !args.contains("options"))
    return std::unexpected(invalid_args_text("options", command, missing_key_reason(command, "options")));
  const json& o = args["options"];
  if (!o.is_object())
    return std::unexpected(invalid_args_text("options", command,
                                             fmt::format("invalid type: {}, expected struct DialogOptions",
                                                         platform::json::describe_unexpected(o))));
  return o;
}

// Returns true when the command belongs to this plugin and the reply was either answered now or
// handed to the host; returns false for any other command. The comma expressions answer the reply
// and then yield true.
bool dialog_handle(PluginCall call) {
  const std::string cmd = full("dialog", call.command);
  if (call.command == "open" || call.command == "save") {
    auto options = options_arg(call.args, cmd);
    if (!options) return std::move(call.reply).answer(std::unexpected(options.error())), true;
    FolderDialog d;
    auto directory = optional_member<bool>(*options, "directory", cmd, "a boolean");
    auto multiple = optional_member<bool>(*options, "multiple", cmd, "a boolean");
    auto title = optional_member<std::string>(*options, "title", cmd, "a string");
    auto default_path = optional_member<std::string>(*options, "defaultPath", cmd, "a string");
    // All four members are read before any is checked, and the first error in this fixed order is
    // reported. For example, directory "yes" together with a numeric title reports only the
    // directory error.
    for (const std::string& e : {err_of(directory), err_of(multiple), err_of(title), err_of(default_path)})
      if (!e.empty()) return std::move(call.reply).answer(std::unexpected(e)), true;
    d.directory = directory->value_or(false);
    d.multiple = multiple->value_or(false);
    d.title = *title;
    d.default_path = *default_path;
    // The reply moves into the host's callback, which answers once the chooser closes.
    call.host.pick(
        d, call.command == "save", [reply = std::move(call.reply)](std::optional<std::string> path) mutable {
          // A chosen path that is not valid UTF-8 is refused, and its lossy decoding goes into the
          // error text. A cancelled dialog answers null.
          if (path && !platform::text::is_valid_utf8(*path))
            return std::move(reply).answer(std::unexpected(
                fmt::format("the chosen path is not valid UTF-8: {}", platform::text::decode_lossy(*path))));
          std::move(reply).answer(path ? ordered_json(*path) : ordered_json(nullptr));
        });
    return true;
  }
  if (call.command == "message") {
    // Unlike open and save, message reads its fields from args directly, not from an options
    // object.
    auto message = string_arg(call.args, "message", cmd);
    if (!message) return std::move(call.reply).answer(std::unexpected(message.error())), true;
    MessageDialog m;
    m.message = *message;
    auto title = optional_member<std::string>(call.args, "title", cmd, "a string");
    auto kind = optional_member<std::string>(call.args, "kind", cmd, "a string");
    auto buttons = optional_member<std::string>(call.args, "buttons", cmd, "a string");
    for (const std::string& e : {err_of(title), err_of(kind), err_of(buttons)})
      if (!e.empty()) return std::move(call.reply).answer(std::unexpected(e)), true;
    m.title = *title;
    // Defaults are applied before validation, so an omitted kind passes as "info". The comparison
    // is case-sensitive, so "Error" is rejected.
    m.kind = kind->value_or("info");
    m.buttons = buttons->value_or("Ok");
    if (m.kind != "info" && m.kind != "warning" && m.kind != "error")
      return std::move(call.reply)
                 .answer(std::unexpected(invalid_args_text(
                     "kind", cmd,
                     fmt::format("unknown variant `{}`, expected one of `info`, `warning`, `error`",
                                 m.kind)))),
             true;
    if (m.buttons != "Ok" && m.buttons != "OkCancel" && m.buttons != "YesNo")
      return std::move(call.reply)
                 .answer(std::unexpected(invalid_args_text(
                     "buttons", cmd,
                     fmt::format("unknown variant `{}`, expected one of `Ok`, `OkCancel`, `YesNo`",
                                 m.buttons)))),
             true;
    // The answer is true only when the user chose OK or Yes.
    call.host.message(
        m, [reply = std::move(call.reply)](bool yes) mutable { std::move(reply).answer(ordered_json(yes)); });
    return true;
  }
  return false;
}

bool opener_handle(PluginCall call) {
  const std::string cmd = full("opener", call.command);
  // The reply goes into the host's callback only once the call is known to reach the host.
  auto done = [&call]() -> Done {
    return [reply = std::move(call.reply)](std::expected<void, std::string> r) mutable {
      // Success answers null; failure answers the host's error text.
      std::move(reply).answer(r ? Answer(ordered_json(nullptr)) : Answer(std::unexpected(r.error())));
    };
  };
  if (call.command == "open_url") {
    auto url = string_arg(call.args, "url", cmd);
    if (!url) return std::move(call.reply).answer(std::unexpected(url.error())), true;
    // A URL outside the opener's global scope is refused before the host is reached.
    if (!url_in_scope(global_scope(call.authority, "opener"), *url))
      return std::move(call.reply)
                 .answer(std::unexpected(fmt::format("URL not allowed by the opener's scope: {}", *url))),
             true;
    call.host.open_uri(*url, done());
    return true;
  }
  if (call.command == "reveal_item_in_dir") {
    auto path = string_arg(call.args, "path", cmd);
    if (!path) return std::move(call.reply).answer(std::unexpected(path.error())), true;
    std::error_code ec;
    // A relative path and a missing path both get the same message. Passing ec keeps exists from
    // throwing, and an error then counts as absent.
    if (!std::filesystem::path(*path).is_absolute() || !std::filesystem::exists(*path, ec))
      return std::move(call.reply).answer(std::unexpected(fmt::format("path does not exist: {}", *path))),
             true;
    call.host.reveal(*path, done());
    return true;
  }
  return false;
}

}  // namespace

// Its page script (scripts/link_click.js) opens links that ask for a new window with the default
// application: the window itself only ever shows the application's page.
Plugin opener_plugin() { return Plugin{"opener", {std::string(page_scripts::link_click)}, opener_handle}; }

// WebKit already shows alert and confirm as native dialogs, so this plugin adds no page script.
Plugin dialog_plugin() { return Plugin{"dialog", {}, dialog_handle}; }

}  // namespace platform::shell
