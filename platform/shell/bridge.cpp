// The command bridge: every call from the page comes through `handle_call`.
#include <fmt/format.h>

#include <algorithm>
#include <filesystem>

#include "shell/command_queue.hpp"
#include "shell/shell.hpp"

namespace platform::shell {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;
namespace fs = std::filesystem;

// Calls "plugin:<ns>|..." with one of these namespaces are answered by the shell itself and never
// reach a plugin, and `build` refuses plugins that claim one. Only "app", "path" and "window" have
// queries in `core_query`; the rest answer "not offered".
constexpr std::string_view core_namespaces[] = {"app",       "event", "image",   "menu",  "path",
                                                "resources", "tray",  "webview", "window"};

bool is_core_namespace(std::string_view ns) {
  for (auto n : core_namespaces)
    if (n == ns) return true;
  return false;
}

std::string not_offered(std::string_view command) {
  return fmt::format("command {} is not offered by this shell", command);
}

// Returns a copy of the array. An empty array is accepted; a non-array value, or any element that
// is not a string, is refused with the same text.
std::expected<ordered_json, std::string> string_list_arg(const json& args, std::string_view key,
                                                         std::string_view command) {
  if (!args.is_object() || !args.contains(key))
    return std::unexpected(invalid_args_text(key, command, missing_key_reason(command, key)));
  const json& v = args.at(std::string(key));
  if (!v.is_array())
    return std::unexpected(invalid_args_text(key, command, "invalid type, expected a sequence of strings"));
  for (const auto& e : v)
    if (!e.is_string())
      return std::unexpected(invalid_args_text(key, command, "invalid type, expected a sequence of strings"));
  return ordered_json(v);
}

constexpr std::string_view path_queries[] = {"join",    "resolve",  "normalize", "is_absolute",
                                             "dirname", "basename", "extname"};

// For join, ["a", "../b", "c"] becomes "a/../b/c" and normalizes to "b/c". An absolute element
// replaces everything before it, as std::filesystem's /= does. Resolve starts from the process's
// current directory instead of an empty path.
Answer path_query(std::string_view name, std::string_view full, const json& args) {
  // A query the shell does not offer says so before any argument is looked at.
  if (std::find(std::begin(path_queries), std::end(path_queries), name) == std::end(path_queries))
    return std::unexpected(not_offered(full));
  // Reading is deferred so that join and resolve never require a "path" key.
  auto path = [&]() { return string_arg(args, "path", full); };
  if (name == "join" || name == "resolve") {
    auto parts = string_list_arg(args, "paths", full);
    if (!parts) return std::unexpected(std::move(parts.error()));
    fs::path p = name == "resolve" ? fs::current_path() : fs::path();
    for (const auto& e : *parts) p /= e.get<std::string>();
    return ordered_json(p.lexically_normal().string());
  }
  auto p = path();
  if (!p) return std::unexpected(p.error());
  fs::path fp(*p);
  if (name == "normalize") {
    auto n = fp.lexically_normal().string();
    // Only an empty input normalizes to an empty string, and it is answered as ".".
    return ordered_json(n.empty() ? std::string(".") : n);
  }
  if (name == "is_absolute") return ordered_json(fp.is_absolute());
  if (name == "dirname") {
    auto d = fp.lexically_normal();
    // "/" has no relative part and "a" has no parent, so both fail. "/x/y" gives "/x", and "/x"
    // gives "/".
    if (!d.has_relative_path() || !d.has_parent_path()) return std::unexpected("path has no parent folder");
    auto parent = d.parent_path();
    if (!d.has_filename()) parent = parent.parent_path();  // "a/b/" names b
    return ordered_json(parent.string());
  }
  // A trailing separator leaves an empty filename, so it is dropped: "a/b/" is treated as "a/b",
  // and basename and extname both look at "b".
  auto file = fp.lexically_normal();
  if (!file.has_filename()) file = file.parent_path();
  if (name == "basename") {
    // "/" normalizes to itself, and its parent is "/" again with an empty filename, so it has no
    // file name.
    if (file.filename().empty() || !file.has_relative_path()) return std::unexpected("path has no file name");
    std::string base = file.filename().string();
    // "ext" is optional, and a non-string value is ignored. For example, base "report.tar.gz" with
    // ext "gz" becomes ".gz" and yields "report.tar". A base equal to the suffix is kept whole, so
    // ".gz" stays ".gz".
    if (args.is_object() && args.contains("ext") && args["ext"].is_string()) {
      std::string ext = args["ext"].get<std::string>();
      if (!ext.empty() && ext.front() != '.') ext.insert(ext.begin(), '.');
      if (base.size() > ext.size() && base.ends_with(ext)) base.resize(base.size() - ext.size());
    }
    return ordered_json(base);
  }
  if (name == "extname") {
    auto ext = file.extension().string();
    // "file" has an empty extension and "file." has only ".", and both fail; "a.tar.gz" answers
    // "gz", without the dot.
    if (ext.size() < 2) return std::unexpected("path has no extension");
    return ordered_json(ext.substr(1));
  }
  return std::unexpected(not_offered(full));
}

// The label defaults to the calling window and must name a window in the record. The state comes
// from `host.window_state()`, which takes no label; the matched record entry only supplies the
// closable, maximizable and minimizable answers.
Answer window_query(std::string_view name, std::string_view full, const json& args, Host& host,
                    const AppRecord& record, const Caller& caller) {
  std::string label = caller.window;
  if (args.is_object() && args.contains("label")) {
    if (!args["label"].is_string())
      return std::unexpected(invalid_args_text("label", full, "invalid type, expected a string"));
    label = args["label"].get<std::string>();
  }
  const WindowConfig* config = nullptr;
  // No break: with duplicate labels, the last entry wins.
  for (const auto& w : record.windows)
    if (w.label == label) config = &w;
  if (config == nullptr) return std::unexpected(fmt::format("window not found: {}", label));
  WindowState s = host.window_state();
  auto size = [](std::int64_t w, std::int64_t h) { return ordered_json{{"width", w}, {"height", h}}; };
  auto pos = [](std::int64_t x, std::int64_t y) { return ordered_json{{"x", x}, {"y", y}}; };
  if (name == "title") return ordered_json(s.title);
  if (name == "inner_size") return size(s.inner_width, s.inner_height);
  if (name == "outer_size") return size(s.outer_width, s.outer_height);
  if (name == "inner_position") return pos(s.inner_x, s.inner_y);
  if (name == "outer_position") return pos(s.outer_x, s.outer_y);
  if (name == "scale_factor") return ordered_json(s.scale_factor);
  if (name == "theme") return ordered_json(s.theme);
  if (name == "is_focused") return ordered_json(s.focused);
  if (name == "is_maximized") return ordered_json(s.maximized);
  if (name == "is_minimized") return ordered_json(s.minimized);
  if (name == "is_fullscreen") return ordered_json(s.fullscreen);
  if (name == "is_visible") return ordered_json(s.visible);
  if (name == "is_decorated") return ordered_json(s.decorated);
  if (name == "is_resizable") return ordered_json(s.resizable);
  if (name == "is_always_on_top") return ordered_json(s.always_on_top);
  // This is answered true unconditionally; it is not read from the window state.
  if (name == "is_enabled") return ordered_json(true);
  if (name == "is_closable") return ordered_json(config->closable);
  if (name == "is_maximizable") return ordered_json(config->maximizable);
  if (name == "is_minimizable") return ordered_json(config->minimizable);
  return std::unexpected(not_offered(full));
}

// `full` is the whole command string, kept so that error texts name what the page actually sent.
Answer core_query(std::string_view ns, std::string_view name, std::string_view full, const json& args,
                  Host& host, const AppRecord& record, const Caller& caller) {
  if (ns == "app") {
    if (name == "name") return ordered_json(record.package.name);
    if (name == "version") return ordered_json(record.version);
    if (name == "identifier") return ordered_json(record.identifier);
    if (name == "shell_version") return ordered_json(RECOLLECTAR_SHELL_VERSION);
    return std::unexpected(not_offered(full));
  }
  if (ns == "path") return path_query(name, full, args);
  if (ns == "window") return window_query(name, full, args, host, record, caller);
  return std::unexpected(not_offered(full));
}

// The table's entry for `name` (byte for byte), or null.
const Command* find_command(const App& app, std::string_view name) {
  for (const auto& command : app.commands)
    if (command.name == name) return &command;
  return nullptr;
}

// Yields `lanes.size()` for a name that is not present. `build` adds every command's lane to
// `lanes` in the same order it gives them to the queue, so a table command's index always matches
// its queue lane.
std::size_t lane_index(const App& app, std::string_view lane) {
  return static_cast<std::size_t>(std::ranges::find(app.lanes, lane) - app.lanes.begin());
}

// Runs `command` with the arguments of its call on a lane's thread: the shell refuses what its keys do
// not find as strings, the command answers the rest. A command that throws must not take the window down
// with it: its call fails instead.
void run_command(const Command& command, const json& args, const AppPaths& paths, AnyThreadReply reply) {
  try {
    auto values = string_args(args, command.keys, command.name);
    // Arguments are checked before `command.run`, so a command only sees values for its declared
    // keys.
    if (!values) return std::move(reply).answer(std::unexpected(std::move(values.error())));
    std::move(reply).answer(command.run(*values, paths));
  } catch (const std::exception& e) {
    std::move(reply).answer(std::unexpected(fmt::format("command {} failed: {}", command.name, e.what())));
  } catch (...) {
    std::move(reply).answer(std::unexpected(fmt::format("command {} failed", command.name)));
  }
}

}  // namespace

// Registration order is kept, and the first plugin with a given namespace is the one that
// `take_call` uses; conflicts are checked only in `build`.
Builder& Builder::plugin(Plugin p) {
  plugins.push_back(std::move(p));
  return *this;
}

Builder& Builder::command(Command c) {
  commands.push_back(std::move(c));
  return *this;
}

// Consumes the builder. A thread that cannot be started makes the `CommandQueue` constructor throw
// `std::system_error`, which leaves here as an exception rather than as an unexpected value.
std::expected<App, std::string> Builder::build(AppRecord record) && {
  if (record.windows.empty()) return std::unexpected("the application record names no window");
  for (const auto& p : plugins)
    if (is_core_namespace(p.ns))
      return std::unexpected(fmt::format("plugin namespace {} is the shell's own", p.ns));
  // `first_lane` is always index 0, even when no command uses it, so that unknown names have a
  // lane. Other lanes follow in order of first appearance: commands in "git", "io", "git" give
  // {first_lane, "git", "io"}.
  std::vector<std::string> lane_names{std::string(first_lane)};
  for (std::size_t i = 0; i < commands.size(); ++i) {
    const Command& command = commands[i];
    // Each command is compared with every earlier one, and the first clash is reported. The text
    // says whether the duplicate sits in the same lane or in different lanes.
    for (std::size_t j = 0; j < i; ++j)
      if (commands[j].name == command.name)
        return std::unexpected(commands[j].lane == command.lane
                                   ? fmt::format("command {} is in the table twice", command.name)
                                   : fmt::format("command {} is in two lanes", command.name));
    if (std::ranges::find(lane_names, command.lane) == lane_names.end()) lane_names.push_back(command.lane);
  }
  App app;
  // Copies are captured so that the path lambdas do not depend on `record`, which is moved away
  // below.
  std::string identifier = record.identifier;
  std::string package = record.package.crate_name;
  app.paths.app_config_dir = [identifier] { return app_config_dir(identifier); };
  app.paths.resource_dir = [package] { return resource_dir(package); };
  app.record = std::move(record);
  app.plugins = std::move(plugins);
  app.commands = std::move(commands);
  // This is copied before `lane_names` is moved into the queue; swapping the two lines would leave
  // `app.lanes` empty.
  app.lanes = lane_names;
  app.queue = std::make_shared<CommandQueue>(std::move(lane_names));
  return app;
}

std::string local_origin_url(const AppRecord& record) {
  if (record.dev_build) {
    const Url& u = record.dev_url;
    return fmt::format("{}://{}:{}{}", u.scheme, u.host, u.port, u.path);
  }
  std::string page = record.windows.empty() ? "index.html" : record.windows.front().url;
  if (!page.empty() && page.front() == '/') page.erase(page.begin());
  return "app://localhost/" + page;
}

// Only scheme, host and port are compared; the path is ignored, and a URI that cannot be parsed is
// never local.
bool is_local_origin(const AppRecord& record, std::string_view uri) {
  auto u = parse_url(uri);
  if (!u) return false;
  if (record.dev_build) {
    const Url& d = record.dev_url;
    return u->scheme == d.scheme && u->host == d.host && u->port == d.port;
  }
  return u->scheme == "app" && u->host == "localhost" && u->port == 0;
}

namespace {

// The steps run in order: parse, validate, admit, route. The reply is taken by reference so that
// `handle_call` still holds it if anything here throws.
void take_call(App& app, Host& host, const Caller& caller, std::string_view message, MainReply& reply) {
  json call;
  try {
    call = json::parse(message);
  } catch (const json::exception&) {
    return std::move(reply).answer(std::unexpected("malformed call: not JSON"));
  }
  if (!call.is_object() || !call.contains("cmd") || !call["cmd"].is_string())
    return std::move(reply).answer(std::unexpected("malformed call: no command name"));
  const std::string cmd = call["cmd"].get<std::string>();
  // A missing "args" becomes an empty object; a present one may have any JSON type, and the
  // argument helpers check it themselves.
  const json args = call.contains("args") ? call["args"] : json::object();

  // Admission sees the full command string before any routing, so it applies alike to core
  // queries, plugins and table commands.
  if (auto admitted = admit(app.record.authority, cmd, caller); !admitted)
    return std::move(reply).answer(std::unexpected(admitted.error()));

  if (cmd.starts_with("plugin:")) {
    auto bar = cmd.find('|');
    if (bar == std::string::npos) return std::move(reply).answer(std::unexpected(not_offered(cmd)));
    // Seven is the length of "plugin:"; for example, "plugin:window|title" splits into ns "window"
    // and name "title". Only the first '|' splits, so the name may hold more.
    std::string_view ns = std::string_view(cmd).substr(7, bar - 7);
    std::string_view name = std::string_view(cmd).substr(bar + 1);
    if (is_core_namespace(ns))
      return std::move(reply).answer(core_query(ns, name, cmd, args, host, app.record, caller));
    for (auto& p : app.plugins) {
      if (p.ns != ns) continue;
      // Only the first plugin with the namespace is tried. Without a handler, or when the handler
      // returns false, the call is answered "not offered"; either way the search stops here.
      if (!p.handle || !p.handle(PluginCall{name, args, host, app.record.authority, reply}))
        std::move(reply).answer(std::unexpected(not_offered(cmd)));
      return;
    }
    return std::move(reply).answer(std::unexpected(not_offered(cmd)));
  }

  // The program's own command: off the main thread, one at a time within its lane, the answer posted back.
  // The job holds its own copy of the entry: a lane let go at the quit may still run it after the table is
  // gone. A name outside the table is answered in the first lane, behind the calls before it there.
  const Command* command = find_command(app, cmd);
  // Wraps the main-thread reply so that a lane's thread can answer it; the answer travels back
  // through `host.post`.
  AnyThreadReply back = on_any_thread(std::move(reply), host.post);
  if (command == nullptr) {
    // Lane 0 keeps the order of earlier calls queued there, so the "not found" answer arrives
    // behind them.
    app.queue->submit(0, [cmd, back = std::move(back)]() mutable {
      std::move(back).answer(std::unexpected(not_found_text(cmd)));
    });
    return;
  }
  app.queue->submit(lane_index(app, command->lane),
                    [command = *command, args, paths = app.paths, back = std::move(back)]() mutable {
                      run_command(command, args, paths, std::move(back));
                    });
}

}  // namespace

// A call that throws fails with the exception's text; one answered already keeps its answer.
void handle_call(App& app, Host& host, const Caller& caller, std::string_view message, MainReply reply) {
  // The reply is passed by reference into `take_call`, so these handlers answer through the same
  // object that `take_call` may already have used.
  try {
    take_call(app, host, caller, message, reply);
  } catch (const std::exception& e) {
    std::move(reply).answer(std::unexpected(std::string(e.what())));
  } catch (...) {
    std::move(reply).answer(std::unexpected(std::string("unknown exception")));
  }
}

}  // namespace platform::shell
