#include "mcp.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <csignal>
#include <utility>
#include <vector>

#include "codex_config.hpp"
#include "config.hpp"
#include "json/json.hpp"
#include "os/os.hpp"
#include "text/escape.hpp"
#include "text/text.hpp"

namespace recollectar {

namespace fs = std::filesystem;
namespace os = platform::os;
using nlohmann::ordered_json;

namespace {

constexpr std::string_view table_prefix = "[mcp_servers.recollectar";
constexpr std::string_view server_table_header = "[mcp_servers.recollectar]";

// The text with the White_Space characters at its end removed.
std::string_view trim_end(std::string_view text) {
  const std::string_view both = platform::text::trim_white_space(text);
  if (both.empty()) return {};
  return text.substr(0, static_cast<std::size_t>(both.data() - text.data()) + both.size());
}

std::string trimmed_lossy(std::string_view bytes) {
  return std::string(platform::text::trim_white_space(platform::text::decode_lossy(bytes)));
}

std::optional<fs::path> below_home(std::initializer_list<const char*> parts) {
  auto home = os::home_dir();
  if (!home) return std::nullopt;
  for (const char* part : parts) *home /= part;
  return home;
}

// A path as UTF-8 text for the agents' files; a path that isn't UTF-8 can't be written there at all.
std::string path_text(const fs::path& p) {
  std::string s = p.string();
  return platform::text::is_valid_utf8(s) ? s : std::string();
}

// The file's text, or the empty text when it does not exist. A file that is there but can't be read
// as UTF-8 gives the read failure, so that it is never rewritten from a wrong idea of its content.
std::expected<std::string, std::string> read_text_or_empty(const fs::path& file) {
  auto text = os::read_text(file);
  if (text) return std::move(*text);
  if (!os::exists(file)) return std::string();
  return std::unexpected(text.error());
}

// The agents' files are often links into a dotfile repository: the replacement writes through the
// link and keeps the file's mode, and a crash leaves the old or the new file. A link that leads into the
// canonical vault is refused like any other write there.
std::expected<void, std::string> rewrite(const fs::path& file, std::string_view data) {
  if (auto guarded = guard_not_zorvik(file.string()); !guarded) return guarded;
  return os::replace_file(file, data);
}

// A header line of a TOML table: "[...]" once trimmed, or such a header followed by a comment. The
// comment sign counts only outside quoted keys.
bool is_table_header(std::string_view trimmed) {
  if (trimmed.empty() || trimmed.front() != '[') return false;
  if (trimmed.back() == ']') return true;
  char quote = 0;
  for (std::size_t i = 0; i < trimmed.size(); ++i) {
    const char c = trimmed[i];
    if (quote != 0) {
      if (quote == '"' && c == '\\')
        ++i;
      else if (c == quote)
        quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '#') {
      const std::string_view head = trim_end(trimmed.substr(0, i));
      return !head.empty() && head.back() == ']';
    }
  }
  return false;
}

// A path as a TOML basic string, every backslash written as "/" first: no backslash then reaches the
// file other than those of the escapes.
std::string toml_basic_string(std::string_view value) {
  std::string slashed(value);
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  return platform::text::quote_toml(slashed);
}

// Where our block lies: from a begin marker to the first end marker. Of several begin markers ahead
// of that end marker the last one counts; an earlier one lost its end marker to an edit of the user's,
// and the text after it is theirs, not ours to replace or take out.
struct BlockSpan {
  std::size_t begin;
  std::size_t end;  // just past the end marker
};
std::optional<BlockSpan> find_block(std::string_view text) {
  const std::size_t e = text.find(end_marker);
  if (e == std::string_view::npos) return std::nullopt;
  const std::size_t s = text.rfind(begin_marker, e);
  if (s == std::string_view::npos) return std::nullopt;
  return BlockSpan{s, e + end_marker.size()};
}

AgentWireResult wire_result(std::string_view name, bool connected, std::string message) {
  return {std::string(name), connected, std::move(message)};
}

McpStatus status_record(AgentWireResult claude, AgentWireResult codex) {
  const bool any = claude.connected || codex.connected;
  return {any, {std::move(claude), std::move(codex)}};
}

std::optional<fs::path> find_agent(const AgentProgram& agent) {
  return find_bin(agent.program, agent.locations);
}

bool claude_json_registers_us() {
  auto home = os::home_dir();
  if (!home) return false;
  auto text = os::read_text(*home / ".claude.json");
  if (!text) return false;
  auto value = platform::json::parse(*text);
  if (!value || !value->is_object()) return false;
  auto servers = value->find("mcpServers");
  if (servers == value->end() || !servers->is_object()) return false;
  return servers->contains(std::string(registration_name));
}

// Our header, in a file that Codex can load and that defines the server there (not in a comment).
bool codex_config_registers_us() {
  auto config = codex_config_path();
  if (!config) return false;
  auto text = os::read_text(*config);
  return text && text->find(server_table_header) != std::string::npos && codex_config_defines_server(*text);
}

// The login shell may answer a path relative to our working folder: it names that file, not one on the
// search path (a bare name), and not one below the vault (the local-scope removal runs there).
std::string program_argument(const fs::path& program) {
  std::error_code ec;
  fs::path absolute = fs::absolute(program, ec);
  return (ec ? program : absolute).string();
}

struct ClaudeRun {
  bool ok = false;
  std::string message;  // why it failed
};

// Enough of an explanation to read; the rest of a flood is not kept (nor, past the capture, read in).
constexpr std::size_t message_limit = 4096;
constexpr std::size_t capture_limit = 64 * 1024;

std::string_view signal_name(int signal) {
  static constexpr std::pair<int, std::string_view> names[] = {
      {SIGHUP, "SIGHUP"},   {SIGINT, "SIGINT"},   {SIGQUIT, "SIGQUIT"}, {SIGILL, "SIGILL"},
      {SIGABRT, "SIGABRT"}, {SIGBUS, "SIGBUS"},   {SIGFPE, "SIGFPE"},   {SIGKILL, "SIGKILL"},
      {SIGSEGV, "SIGSEGV"}, {SIGPIPE, "SIGPIPE"}, {SIGALRM, "SIGALRM"}, {SIGTERM, "SIGTERM"}};
  for (const auto& [number, name] : names)
    if (number == signal) return name;
  return {};
}

// What the user is told when claude failed: its standard error, cut on a character boundary when long,
// or, when it said nothing, how it ended.
std::string claude_failure(const os::ChildOutput& out) {
  const std::string text = trimmed_lossy(out.err);
  if (text.empty()) {
    if (out.exited) return fmt::format("claude exited with status {} and gave no reason", out.status);
    const std::string_view name = signal_name(out.signal);
    return name.empty() ? fmt::format("claude was ended by signal {}", out.signal)
                        : fmt::format("claude was ended by signal {} ({})", out.signal, name);
  }
  if (text.size() <= message_limit && out.err.size() < capture_limit) return text;
  std::size_t cut = std::min(text.size(), message_limit);
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string(trim_end(std::string_view(text).substr(0, cut))) + " [… cut]";
}

ClaudeRun run_claude(const fs::path& claude, std::vector<std::string> args, std::optional<fs::path> cwd) {
  os::ChildSpec invocation;
  invocation.argv.push_back(program_argument(claude));
  for (auto& a : args) invocation.argv.push_back(std::move(a));
  invocation.cwd = std::move(cwd);
  invocation.capture_limit = capture_limit;
  // An empty or relative HOME names no home for the program either: it would take a folder below its
  // working folder for one.
  if (auto home = os::env("HOME"); home && !fs::path(*home).is_absolute())
    invocation.env.emplace_back("HOME", std::nullopt);
  auto out = os::run(invocation);
  if (!out) return {false, "failed to run claude: " + out.error()};
  if (!out->success()) return {false, claude_failure(*out)};
  return {true, {}};
}

std::vector<std::string> remove_args(std::string_view scope) {
  return {"mcp", "remove", std::string(registration_name), "-s", std::string(scope)};
}

AgentWireResult connect_claude(const std::string& vault, const fs::path& server) {
  auto claude = find_agent(claude_agent);
  if (!claude) return wire_result(claude_agent.name, false, "not installed");
  // A stale registration in either scope would make the add fail or shadow the new one.
  run_claude(*claude, remove_args("user"), std::nullopt);
  run_claude(*claude, remove_args("local"), fs::path(vault));
  auto added = run_claude(*claude,
                          {"mcp", "add", std::string(registration_name), "-s", "user", "--env",
                           "RECOLLECTAR_VAULT=" + vault, "--", path_text(server)},
                          std::nullopt);
  if (!added.ok) return wire_result(claude_agent.name, false, std::move(added.message));
  auto memory = claude_memory_path();
  auto written = memory ? upsert_managed_block(*memory, render_managed_block(vault))
                        : std::expected<void, std::string>(std::unexpect, "HOME not set");
  if (!written)
    return wire_result(claude_agent.name, true, "connected (user scope); preload failed: " + written.error());
  return wire_result(claude_agent.name, true, "connected (user scope), memory preloaded");
}

// The file is edited only when the edit checks out; otherwise it stays exactly as it is.
std::string config_refusal(const fs::path& config, const std::string& reason) {
  return fmt::format("failed to write config: {} left unchanged: {}", config.string(), reason);
}

AgentWireResult connect_codex(const std::string& vault, const fs::path& server) {
  if (!find_agent(codex_agent)) return wire_result(codex_agent.name, false, "not installed");
  auto config = codex_config_path();
  if (!config) return wire_result(codex_agent.name, false, "could not determine ~/.codex path");
  auto current = read_text_or_empty(*config);
  if (!current) return wire_result(codex_agent.name, false, "failed to write config: " + current.error());
  auto next = codex_config_with_server(*current, path_text(server), vault);
  if (!next) return wire_result(codex_agent.name, false, config_refusal(*config, next.error()));
  if (config->has_parent_path()) (void)os::create_dirs(config->parent_path());
  if (auto w = rewrite(*config, *next); !w)
    return wire_result(codex_agent.name, false, "failed to write config: " + w.error());
  auto agents = codex_agents_path();
  auto written = agents ? upsert_managed_block(*agents, render_managed_block(vault))
                        : std::expected<void, std::string>(std::unexpect, "HOME not set");
  if (!written)
    return wire_result(codex_agent.name, true,
                       "connected (global config); preload failed: " + written.error());
  return wire_result(codex_agent.name, true, "connected (global config), memory preloaded");
}

AgentWireResult disconnect_claude(const std::string& vault) {
  auto claude = find_agent(claude_agent);
  if (!claude) return wire_result(claude_agent.name, false, "not installed");
  auto removed = run_claude(*claude, remove_args("user"), std::nullopt);
  // A folder named with a NUL doesn't exist; the removal would run in the folder before the NUL. The
  // canonical vault, under any name, is no folder to run anything in.
  if (!os::holds_nul(vault) && guard_not_zorvik(vault))
    run_claude(*claude, remove_args("local"), fs::path(vault));
  if (auto memory = claude_memory_path()) (void)remove_managed_block(*memory);
  return wire_result(claude_agent.name, false, removed.ok ? "disconnected" : std::move(removed.message));
}

AgentWireResult disconnect_codex() {
  auto config = codex_config_path();
  if (!config) return wire_result(codex_agent.name, false, "not installed");
  if (!os::exists(*config)) return wire_result(codex_agent.name, false, "config not found");
  auto text = os::read_text(*config);
  if (auto agents = codex_agents_path()) (void)remove_managed_block(*agents);
  if (!text) return wire_result(codex_agent.name, false, "failed to write config: " + text.error());
  auto next = codex_config_without_server(*text);
  if (!next) return wire_result(codex_agent.name, false, config_refusal(*config, next.error()));
  if (auto w = rewrite(*config, *next); !w)
    return wire_result(codex_agent.name, false, "failed to write config: " + w.error());
  return wire_result(codex_agent.name, false, "disconnected");
}

}  // namespace

std::optional<fs::path> find_bin(std::string_view program, std::span<const std::string_view> locations) {
  for (std::string_view location : locations) {
    if (os::is_regular_file(fs::path(location))) return fs::path(location);
  }
  std::string shell = "/bin/zsh";
  if (auto value = os::env("SHELL"); value && platform::text::is_valid_utf8(*value)) shell = *value;
  os::ChildSpec invocation;
  invocation.argv = {shell, "-lic", fmt::format("command -v {}", program)};
  auto out = os::run(invocation);
  if (!out || !out->success()) return std::nullopt;
  const std::string answer = trimmed_lossy(out->out);
  if (answer.empty() || !os::is_regular_file(fs::path(answer))) return std::nullopt;
  return fs::path(answer);
}

std::optional<fs::path> claude_memory_path() { return below_home({".claude", "CLAUDE.md"}); }
std::optional<fs::path> codex_config_path() { return below_home({".codex", "config.toml"}); }
std::optional<fs::path> codex_agents_path() { return below_home({".codex", "AGENTS.md"}); }

std::string render_managed_block(std::string_view vault) {
  return fmt::format(
      "{begin}\n"
      "## Recollectar memory\n"
      "\n"
      "You have a durable, always-on memory vault at: {v}\n"
      "\n"
      "At the start of every session, before anything else:\n"
      "- Read `{v}/current-state.md` - the snapshot of what is true now.\n"
      "- If work is in flight, also read `{v}/open-threads.md`.\n"
      "- For the full conventions, read `{v}/AGENTS.md` and follow it.\n"
      "\n"
      "When something durable is decided, learned, or changed, append one line to "
      "`{v}/daily/YYYY-MM-DD.md` (create it if missing): `HH:MM -- what happened`.\n"
      "\n"
      "You also have the `recollectar` MCP tools (get_current_state, list_open_threads, search, "
      "append_daily_log) to read and update this memory from any folder.\n"
      "\n"
      "Keep it lightweight: do not narrate this, and do not record trivia. The memory is the user's, in "
      "plain markdown, on their machine.\n"
      "{end}",
      fmt::arg("begin", begin_marker), fmt::arg("end", end_marker), fmt::arg("v", vault));
}

std::string render_codex_tables(std::string_view server, std::string_view vault) {
  return fmt::format(
      "\n"
      "[mcp_servers.recollectar]\n"
      "args = []\n"
      "command = {}\n"
      "startup_timeout_sec = 30\n"
      "\n"
      "[mcp_servers.recollectar.env]\n"
      "RECOLLECTAR_VAULT = {}\n",
      toml_basic_string(server), toml_basic_string(vault));
}

std::string remove_codex_mcp_sections(std::string_view text) {
  std::vector<std::string_view> kept;
  bool skipping = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t lf = text.find('\n', pos);
    std::string_view line = lf == std::string_view::npos ? text.substr(pos) : text.substr(pos, lf - pos);
    pos = lf == std::string_view::npos ? text.size() : lf + 1;
    if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::string_view trimmed = platform::text::trim_white_space(line);
    if (is_table_header(trimmed)) {
      skipping = trimmed.starts_with(table_prefix);
      if (!skipping) kept.push_back(line);
    } else if (!skipping) {
      kept.push_back(line);
    }
  }
  while (!kept.empty() && platform::text::is_blank(kept.back())) kept.pop_back();
  std::string out;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i != 0) out += '\n';
    out += kept[i];
  }
  return out;
}

std::expected<void, std::string> upsert_managed_block(const fs::path& file, std::string_view block) {
  if (file.has_parent_path()) (void)os::create_dirs(file.parent_path());
  auto current = read_text_or_empty(file);
  if (!current) return std::unexpected(current.error());
  const std::string_view text = *current;
  std::string next;
  if (auto old = find_block(text)) {
    next.append(text.substr(0, old->begin)).append(block).append(text.substr(old->end));
  } else if (!platform::text::is_blank(text)) {
    next.append(trim_end(text)).append("\n\n").append(block).append("\n");
  } else {
    next.append(block).append("\n");
  }
  return rewrite(file, next);
}

std::expected<void, std::string> remove_managed_block(const fs::path& file) {
  auto current = os::read_text(file);
  if (!current) return {};
  const std::string_view text = *current;
  auto old = find_block(text);
  if (!old) return {};
  std::string joined(trim_end(text.substr(0, old->begin)));
  joined.append(text.substr(old->end));
  std::string next(trim_end(joined));
  if (!next.empty()) next += '\n';
  return rewrite(file, next);
}

ServerLocations server_locations() {
  ServerLocations where;
  if (auto exe = os::executable_path(); exe && exe->has_parent_path())
    where.beside_executable = exe->parent_path() / "recollectar-mcp";
  where.development_fallback =
      fs::path(RECOLLECTAR_SOURCE_DIR) / "build" / "release" / "mcp" / "recollectar-mcp";
  return where;
}

std::expected<fs::path, std::string> find_server_executable(const ServerLocations& where) {
  if (where.beside_executable && os::is_regular_file(*where.beside_executable))
    return *where.beside_executable;
  if (os::is_regular_file(where.development_fallback)) return where.development_fallback;
  return std::unexpected(fmt::format(
      "MCP binary not found: {}. Build it with: (cd {} && cmake --preset release && cmake --build --preset "
      "release --target recollectar-mcp)",
      where.development_fallback.string(), RECOLLECTAR_SOURCE_DIR));
}

std::array<AgentAvailability, 2> detect_agents() {
  // Claude Code's search ends before Codex's begins.
  AgentAvailability claude{std::string(claude_agent.name), find_agent(claude_agent).has_value()};
  AgentAvailability codex{std::string(codex_agent.name), find_agent(codex_agent).has_value()};
  return {std::move(claude), std::move(codex)};
}

McpStatus mcp_status() {
  AgentWireResult claude;
  if (!find_agent(claude_agent))
    claude = wire_result(claude_agent.name, false, "not installed");
  else if (claude_json_registers_us())
    claude = wire_result(claude_agent.name, true, "connected (user scope)");
  else
    claude = wire_result(claude_agent.name, false, "installed, not connected");

  AgentWireResult codex;
  if (!find_agent(codex_agent))
    codex = wire_result(codex_agent.name, false, "not installed");
  else if (codex_config_registers_us())
    codex = wire_result(codex_agent.name, true, "connected (global config)");
  else
    codex = wire_result(codex_agent.name, false, "installed, not connected");
  return status_record(std::move(claude), std::move(codex));
}

std::expected<McpStatus, std::string> connect_mcp(const std::string& vault) {
  return connect_mcp(vault, server_locations());
}

std::expected<McpStatus, std::string> connect_mcp(const std::string& vault, const ServerLocations& where) {
  if (auto guarded = guard_not_zorvik(vault); !guarded) return std::unexpected(guarded.error());
  if (os::holds_nul(vault) || !os::is_dir(fs::path(vault)))
    return std::unexpected("vault not found: " + vault);
  auto server = find_server_executable(where);
  if (!server) return std::unexpected(server.error());

  AgentWireResult claude = connect_claude(vault, *server);
  AgentWireResult codex = connect_codex(vault, *server);
  if (!claude.connected && !codex.connected && claude.message == "not installed" &&
      codex.message == "not installed")
    return std::unexpected(std::string("No AI agents found. Install Claude Code or Codex to connect."));
  return status_record(std::move(claude), std::move(codex));
}

McpStatus disconnect_mcp(const std::string& vault) {
  AgentWireResult claude = disconnect_claude(vault);
  AgentWireResult codex = disconnect_codex();
  return status_record(std::move(claude), std::move(codex));
}

ordered_json to_json(const AgentAvailability& agent) {
  ordered_json entry = ordered_json::object();
  entry["name"] = agent.name;
  entry["installed"] = agent.installed;
  return entry;
}

ordered_json to_json(std::span<const AgentAvailability> agents) {
  ordered_json list = ordered_json::array();
  for (const auto& agent : agents) list.push_back(to_json(agent));
  return list;
}

ordered_json to_json(const AgentWireResult& result) {
  ordered_json entry = ordered_json::object();
  entry["name"] = result.name;
  entry["connected"] = result.connected;
  entry["message"] = result.message;
  return entry;
}

ordered_json to_json(const McpStatus& status) {
  ordered_json out = ordered_json::object();
  out["any_connected"] = status.any_connected;
  ordered_json agents = ordered_json::array();
  for (const auto& agent : status.agents) agents.push_back(to_json(agent));
  out["agents"] = std::move(agents);
  return out;
}

}  // namespace recollectar
