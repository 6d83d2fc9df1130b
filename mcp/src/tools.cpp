/*
 * Answers "tools/call" requests and holds the table of tools that both the catalogue and the calls
 * read. tools_call takes the tool name and arguments from the request's params, finds the matching
 * table entry, runs it with its one string argument or an empty string, and wraps the outcome in a
 * tool result. The two state tools read RECOLLECTAR_VAULT afresh on every call, then read a
 * markdown file below that root.
 */
#include "tools.hpp"

#include <fmt/core.h>

#include <optional>
#include <utility>

#include "daily_log.hpp"
#include "os/os.hpp"
#include "search.hpp"
#include "text/text.hpp"

namespace recollectar_mcp {

namespace {

using platform::json::Value;

Value tool_result(const ToolOutcome& outcome) {
  // A failure becomes text with an "Error: " prefix and isError true, e.g. "unknown tool: x" gives
  // "Error: unknown tool: x".
  std::string text = outcome ? *outcome : fmt::format("Error: {}", outcome.error());
  return {{"content", Value::array({Value{{"text", std::move(text)}, {"type", "text"}}})},
          {"isError", !outcome.has_value()}};
}

// The vault's own file first; a vault laid out by hand may keep it under agents/memory/ instead. A file
// that cannot be read as text (missing, not a regular file, too large, not UTF-8) counts as absent.
std::optional<std::string> read_state_file(const std::filesystem::path& root, const char* name) {
  // The file at the root wins; agents/memory/ is tried only when that read gives nothing.
  if (auto text = platform::os::read_text(root / name)) return std::move(*text);
  if (auto text = platform::os::read_text(root / "agents" / "memory" / name)) return std::move(*text);
  return std::nullopt;
}

// An entry's argument name decides whether tools_call looks in the arguments at all: a null name
// means the tool always gets "".
constexpr Tool tool_table[] = {
    {"get_current_state",
     "Return the vault's current-state.md - the 'answer before the question' snapshot of what is true and "
     "active right now.",
     nullptr, nullptr, [](const std::string&) { return get_current_state(); }},
    {"list_open_threads", "Return the open threads / loops currently in flight (open-threads.md).", nullptr,
     nullptr, [](const std::string&) { return list_open_threads(); }},
    {"search",
     "Case-insensitive substring search across all markdown notes in the vault. Returns matching file "
     "paths with the first matching line.",
     "query", "Text to search for", [](const std::string& query) { return search(query); }},
    {"append_daily_log",
     "Append a timestamped entry to today's daily log (daily/YYYY-MM-DD.md). Use this to record what "
     "happened so it can be consolidated later.",
     "text", "The entry to append", [](const std::string& text) { return append_daily_log(text); }},
};

}  // namespace

std::span<const Tool> tools() { return tool_table; }

std::expected<std::filesystem::path, std::string> vault_root() {
  auto value = platform::os::env("RECOLLECTAR_VAULT");
  // A value that is not valid UTF-8 gets the same message as a missing one.
  if (!value || !platform::text::is_valid_utf8(*value)) {
    return std::unexpected("RECOLLECTAR_VAULT env var is not set");
  }
  return std::filesystem::path(*value);
}

std::string string_argument(const Value& arguments, const char* name) {
  // Wrong types give "" rather than an error, so each tool decides what an empty argument means.
  if (!arguments.is_object()) return {};
  auto it = arguments.find(name);
  if (it == arguments.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

ToolOutcome get_current_state() {
  auto root = vault_root();
  if (!root) return std::unexpected(root.error());
  if (auto text = read_state_file(*root, "current-state.md")) return std::move(*text);
  return std::unexpected("no current-state.md found in vault");
}

ToolOutcome list_open_threads() {
  auto root = vault_root();
  if (!root) return std::unexpected(root.error());
  if (auto text = read_state_file(*root, "open-threads.md")) return std::move(*text);
  // Unlike a missing current-state.md, a missing open-threads.md is a success.
  return "(no open-threads.md yet)";
}

Value tools_call(const Value& request) {
  // Static defaults give the pointers a target that outlives the call; no_params is not an object,
  // so a request without params leaves the name empty.
  static const Value no_params;
  static const Value no_arguments = Value::object();
  const Value* params = &no_params;
  if (auto it = request.find("params"); request.is_object() && it != request.end()) params = &*it;

  std::string name;
  const Value* arguments = &no_arguments;
  if (params->is_object()) {
    if (auto it = params->find("name"); it != params->end() && it->is_string()) {
      name = it->get<std::string>();
    }
    if (auto it = params->find("arguments"); it != params->end()) arguments = &*it;
  }

  // Exact, case-sensitive match; no table name is empty, so a missing name falls through to
  // "unknown tool: ".
  for (const Tool& tool : tools()) {
    if (name == tool.name) {
      return tool_result(
          tool.run(tool.argument != nullptr ? string_argument(*arguments, tool.argument) : std::string()));
    }
  }
  return tool_result(std::unexpected(fmt::format("unknown tool: {}", name)));
}

}  // namespace recollectar_mcp
