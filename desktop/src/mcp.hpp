// Agent discovery, status and registration of the memory server with Claude Code and Codex, and the
// texts that we keep inside the agents' own files (the managed memory block, the Codex server tables).
#pragma once

#include <array>
#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace recollectar {

// One supported agent: how it is shown, its command-line program and where that program usually lies.
struct AgentProgram {
  std::string_view name;                      // display name, the `name` member of the records
  std::string_view program;                   // the program's file name
  std::array<std::string_view, 3> locations;  // tried in this order before the login shell
};

inline constexpr AgentProgram claude_agent{
    "Claude Code", "claude", {"/opt/homebrew/bin/claude", "/usr/local/bin/claude", "/usr/bin/claude"}};
inline constexpr AgentProgram codex_agent{
    "Codex", "codex", {"/opt/homebrew/bin/codex", "/usr/local/bin/codex", "/usr/bin/codex"}};

// The name under which both agents know the memory server.
inline constexpr std::string_view registration_name = "recollectar";
inline constexpr std::string_view begin_marker = "<!-- BEGIN RECOLLECTAR (managed) -->";
inline constexpr std::string_view end_marker = "<!-- END RECOLLECTAR (managed) -->";

// The first of `locations` that is a regular file (links followed, the location itself returned), else
// what the login shell answers to "command -v {program}" when that names a regular file. Never fails.
std::optional<std::filesystem::path> find_bin(std::string_view program,
                                              std::span<const std::string_view> locations);

// The agents' files below HOME; nothing when HOME is unset or not UTF-8. They never look at the disk.
std::optional<std::filesystem::path> claude_memory_path();  // .claude/CLAUDE.md
std::optional<std::filesystem::path> codex_config_path();   // .codex/config.toml
std::optional<std::filesystem::path> codex_agents_path();   // .codex/AGENTS.md

// The managed memory block for one vault: begin marker to end marker, no line feed after it.
std::string render_managed_block(std::string_view vault);
// The two Codex tables for the server; begins with an empty line, ends with a line feed.
std::string render_codex_tables(std::string_view server, std::string_view vault);
// Puts `block` into the file in place of the old block, or appends it. A file that exists but can't be
// read as UTF-8 is left alone and its read failure comes back.
std::expected<void, std::string> upsert_managed_block(const std::filesystem::path& file,
                                                      std::string_view block);
// Takes the block out; a file that can't be read (or doesn't exist) is success with nothing written.
std::expected<void, std::string> remove_managed_block(const std::filesystem::path& file);
// The Codex configuration without our server tables, with no line feed at its end.
std::string remove_codex_mcp_sections(std::string_view text);

// Where the memory server's executable may lie: beside the running executable (when that can be told),
// then the development build output.
struct ServerLocations {
  std::optional<std::filesystem::path> beside_executable;
  std::filesystem::path development_fallback;
};
ServerLocations server_locations();
// The first location that holds a regular file, else "MCP binary not found: {fallback}. Build it with: ...".
std::expected<std::filesystem::path, std::string> find_server_executable(const ServerLocations& where);

// One element of the answer of detect_agents.
struct AgentAvailability {
  std::string name;
  bool installed = false;  // find_bin found the agent's program
};

// One agent's connection state.
struct AgentWireResult {
  std::string name;
  bool connected = false;  // the memory server is registered with this agent
  std::string message;     // a short outcome text for the user
};

// The answer of mcp_status, connect_mcp and disconnect_mcp.
struct McpStatus {
  bool any_connected = false;             // at least one entry is connected
  std::array<AgentWireResult, 2> agents;  // Claude Code, then Codex
};

std::array<AgentAvailability, 2> detect_agents();  // Claude Code, then Codex; never fails
McpStatus mcp_status();                            // never fails
std::expected<McpStatus, std::string> connect_mcp(const std::string& vault);
std::expected<McpStatus, std::string> connect_mcp(const std::string& vault, const ServerLocations& server);
McpStatus disconnect_mcp(const std::string& vault);

// The page's JSON forms: members in the order of the records above.
nlohmann::ordered_json to_json(const AgentAvailability& agent);
nlohmann::ordered_json to_json(std::span<const AgentAvailability> agents);  // a bare array
nlohmann::ordered_json to_json(const AgentWireResult& result);
nlohmann::ordered_json to_json(const McpStatus& status);

}  // namespace recollectar
