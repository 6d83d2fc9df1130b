// The web-view desktop shell: a builder with plugins and the program's command table, the command bridge
// between the page and the program, and the running application. Free of any toolkit: a backend (gtk/ here)
// lends the bridge a `Host` with the native operations, and runs the window and the event loop.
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
#include "shell/answer.hpp"
#include "shell/args.hpp"
#include "shell/record.hpp"
#include "shell/reply.hpp"

namespace platform::shell {

// The per-user configuration directory and the resource directory, asked afresh on every use.
struct AppPaths {
  std::function<std::expected<std::string, std::string>()> app_config_dir;
  std::function<std::expected<std::string, std::string>()> resource_dir;
};

// One of the program's own commands: its name, the keys of its string arguments, the lane it runs in and
// its operation. The bridge refuses a call that lacks one of the keys or holds something other than a
// string under it, with the texts of `string_args`, and the operation never sees it; otherwise the
// operation gets the strings in the order of the keys, on its lane's thread.
struct Command {
  std::string name;
  std::vector<std::string> keys;
  std::string lane;
  std::function<Answer(const std::vector<std::string>& values, const AppPaths& paths)> run;
};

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
using Done = std::move_only_function<void(std::expected<void, std::string>)>;
struct Host {
  std::function<void(const std::string& uri, Done)> open_uri;
  std::function<void(const std::string& path, Done)> reveal;
  std::function<void(const FolderDialog&, bool save,
                     std::move_only_function<void(std::optional<std::string>)>)>
      pick;
  std::function<void(const MessageDialog&, std::move_only_function<void(bool)>)> message;
  std::function<WindowState()> window_state;
  Post post;
};

struct PluginCall {
  std::string_view command;  // the name after "|"
  const nlohmann::json& args;
  Host& host;
  const AccessAuthority& authority;
  MainReply& reply;  // the call's, left open when `handle` answers false
};

// A plugin: its namespace, the scripts it adds to the application's page, and its commands. `handle`
// answers true when it knows the command (it then takes the call's reply), false otherwise.
struct Plugin {
  std::string ns;
  std::vector<std::string> page_scripts;
  std::function<bool(PluginCall)> handle;
};

// The two plugins of this shell, with their default options (the opener's link-click script is on).
Plugin opener_plugin();
Plugin dialog_plugin();

struct App;

struct Builder {
  std::vector<Plugin> plugins;
  std::vector<Command> commands;

  Builder& plugin(Plugin p);
  // Adds one entry to the program's command table; a name given twice is refused by `build`.
  Builder& command(Command c);
  std::expected<App, std::string> build(AppRecord record) &&;
};

class CommandQueue;

// The lane that runs the calls of names outside the command table (each is answered "not found"), and the
// commands that name it.
inline constexpr std::string_view first_lane = "commands";

// The running application: the record, the plugins, the command table and the lanes its commands run in.
// Owned by the backend's event loop for the life of the process.
struct App {
  AppRecord record;
  std::vector<Plugin> plugins;
  std::vector<Command> commands;
  AppPaths paths;
  // The queue's lanes by index: the first lane, then every other lane of the table in order of first
  // mention. Commands of one lane run one at a time, in arrival order, beside (never behind) the others'.
  std::vector<std::string> lanes;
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
// program's command, which answers `reply` on the main thread.
void handle_call(App& app, Host& host, const Caller& caller, std::string_view message, MainReply reply);

// The scripts the bridge adds: the relay of the isolated world and the page world's invoke object.
extern const char* const bridge_world;    // the isolated script world's name
extern const char* const bridge_handler;  // the message handler's name in that world
std::string relay_script();
std::string page_bridge_script();

// The text a successful answer crosses to the page as: "s" and the string itself for a string of valid
// UTF-8, else "j" and the value's JSON text, stray bytes replaced by U+FFFD. The relay and the page's
// bridge read it back to the very value the page would get from the JSON text alone. JSON text written
// already crosses as "j" and that text, unchanged: a command with a large answer writes it on its own
// thread, and the main thread, which runs this, neither writes nor copies it.
std::string reply_text(AnswerValue value);

// A reply text longer than this crosses in pieces, one message each, so that taking it in never
// holds the page for long: the web view's own hand-over of one message grows with its size.
inline constexpr std::size_t reply_piece_bytes = std::size_t{4} << 20;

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
                                std::size_t piece = reply_piece_bytes);
// The next message of transfer `token`: "p" and a piece with more to follow, or "l" and the last piece
// (which ends the transfer); nothing for a token that names no open transfer.
std::optional<std::string> next_reply_message(ReplyTransfers& transfers, std::uint64_t token,
                                              std::size_t piece = reply_piece_bytes);

}  // namespace platform::shell
