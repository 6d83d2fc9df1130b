// The web-view desktop shell: a builder with plugins and a command handler, the command bridge between the
// page and the program, and the running application. Free of any toolkit: a backend (gtk/ here) lends the
// bridge a `Host` with the native operations, and runs the window and the event loop.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/access.hpp"
#include "shell/args.hpp"
#include "shell/record.hpp"

namespace platform::shell {

// A call's answer: its JSON value, or the error text with which the page's promise is rejected.
using Answer = std::expected<nlohmann::ordered_json, std::string>;
using Respond = std::function<void(Answer)>;

// The per-user configuration directory and the resource directory, asked afresh on every use.
struct AppPaths {
  std::function<std::expected<std::string, std::string>()> app_config_dir;
  std::function<std::expected<std::string, std::string>()> resource_dir;
};

// The program's own commands: true when `command` is one of them (then `respond` is called exactly once,
// from any thread), false when it is not (then `respond` is never called).
using CommandHandler = std::function<bool(std::string_view command, const nlohmann::json& args,
                                          const AppPaths& paths, const Respond& respond)>;

struct WindowState {
  std::string title;
  std::int64_t inner_width = 0, inner_height = 0, outer_width = 0, outer_height = 0;
  std::int64_t inner_x = 0, inner_y = 0, outer_x = 0, outer_y = 0;
  double scale_factor = 1;
  bool focused = false, maximized = false, minimized = false, fullscreen = false, visible = false;
  bool decorated = true, resizable = true, always_on_top = false;
  std::string theme;  // "light" or "dark"
};

struct FolderDialog {
  bool directory = false;
  bool multiple = false;
  std::optional<std::string> title;
  std::optional<std::string> default_path;
};

struct MessageDialog {
  std::string message;
  std::optional<std::string> title;
  std::string kind = "info";   // "info", "warning" or "error"
  std::string buttons = "Ok";  // "Ok", "OkCancel" or "YesNo"
};

// The native operations a backend lends; each answers through its callback on the main thread.
struct Host {
  std::function<void(const std::string& uri, std::function<void(std::expected<void, std::string>)>)> open_uri;
  std::function<void(const std::string& path, std::function<void(std::expected<void, std::string>)>)> reveal;
  std::function<void(const FolderDialog&, bool save, std::function<void(std::optional<std::string>)>)> pick;
  std::function<void(const MessageDialog&, std::function<void(bool)>)> message;
  std::function<WindowState()> window_state;
  // Runs `task` on the main loop (from any thread).
  std::function<void(std::function<void()>)> post;
};

struct PluginCall {
  std::string_view command;  // the name after "|"
  const nlohmann::json& args;
  Host& host;
  const AccessAuthority& authority;
  Respond respond;
};

// A plugin: its namespace, the scripts it adds to the application's page, and its commands. `handle`
// answers true when it knows the command (and responds exactly once), false otherwise.
struct Plugin {
  std::string ns;
  std::vector<std::string> page_scripts;
  std::function<bool(PluginCall)> handle;
};

// The two plugins of this shell, with their default options (the opener's link-click script is on).
Plugin opener_plugin();
Plugin dialog_plugin();

// A lane of the program's commands: the commands it names run one at a time, in arrival order, on a
// thread of its own, beside (never behind) those of the other lanes. Every command that no lane names
// runs in the shell's first lane, "commands".
struct CommandLane {
  std::string name;
  std::vector<std::string> commands;
};

struct App;

struct Builder {
  std::vector<Plugin> plugins;
  CommandHandler handler;
  std::vector<CommandLane> lanes;

  Builder& plugin(Plugin p);
  Builder& invoke_handler(CommandHandler h);
  Builder& command_lane(std::string name, std::vector<std::string> commands);
  std::expected<App, std::string> build(AppRecord record) &&;
};

class CommandQueue;

// The running application: the record, the plugins, the command handler and the lanes the program's
// commands run in. Owned by the backend's event loop for the life of the process.
struct App {
  AppRecord record;
  std::vector<Plugin> plugins;
  CommandHandler handler;
  AppPaths paths;
  std::vector<CommandLane> lanes;  // the builder's; the queue's lane i + 1 is lanes[i]
  std::shared_ptr<CommandQueue> queue;
};

// Where the application's page lives: the asset table's origin, or the development server's.
std::string local_origin_url(const AppRecord& record);  // the URL the window loads
bool is_local_origin(const AppRecord& record, std::string_view uri);

// The per-user configuration directory named after `identifier`, and the resource directory of the
// install tree around the executable.
std::expected<std::string, std::string> app_config_dir(std::string_view identifier);
std::expected<std::string, std::string> resource_dir(std::string_view product_name);

// One call from the page: `message` is the JSON text {"cmd": NAME, "args": OBJECT} that the page's bridge
// posts. Checks the caller and the access table, then runs a shell query, a plugin command or the
// program's command; `respond` is called exactly once, on the main thread.
void handle_call(App& app, Host& host, const Caller& caller, std::string_view message, Respond respond);

// The scripts the bridge adds: the relay of the isolated world and the page world's invoke object.
extern const char* const kBridgeWorld;    // the isolated script world's name
extern const char* const kBridgeHandler;  // the message handler's name in that world
std::string relay_script();
std::string page_bridge_script();

// The text a successful answer crosses to the page as: "s" and the string itself for a string of valid
// UTF-8, else "j" and the value's JSON text, stray bytes replaced by U+FFFD. The relay and the page's
// bridge read it back to the very value the page would get from the JSON text alone. An answer that is
// a pre-written JSON text (platform::json::json_text_value) crosses as "j" and that text, unchanged: a
// command with a large answer writes it on its own thread, and the main thread, which runs this, neither
// writes nor copies it. Only the answer as a whole is recognized so; nested inside another value it is not.
std::string reply_text(nlohmann::ordered_json value);

// A reply text longer than this crosses in pieces, one message each, so that taking it in never
// holds the page for long: the web view's own hand-over of one message costs about 7 ms a megabyte.
inline constexpr std::size_t kReplyPieceBytes = std::size_t{4} << 20;

// Reply texts that are crossing in pieces, by token; the relay asks for each next piece in turn.
struct ReplyTransfers {
  struct Open {
    std::string text;
    std::size_t sent = 0;
  };
  std::map<std::uint64_t, Open> open;
  std::uint64_t next = 1;
};

// The first message for a reply text (valid UTF-8): the text itself when it is short, else "p", a new
// transfer's token, ":" and the first piece.
std::string first_reply_message(ReplyTransfers& transfers, std::string text,
                                std::size_t piece = kReplyPieceBytes);
// The next message of transfer `token`: "p" and a piece with more to follow, or "l" and the last piece
// (which ends the transfer); nothing for a token that names no open transfer.
std::optional<std::string> next_reply_message(ReplyTransfers& transfers, std::uint64_t token,
                                              std::size_t piece = kReplyPieceBytes);

}  // namespace platform::shell
