// Agent discovery, status and registration of the memory server with Claude Code and Codex.
#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <string>

namespace recollectar {

nlohmann::ordered_json detect_agents();   // list of AgentAvailability; never fails
nlohmann::ordered_json mcp_status();      // McpStatus; never fails
std::expected<nlohmann::ordered_json, std::string> connect_mcp(const std::string& vault);  // McpStatus
nlohmann::ordered_json disconnect_mcp(const std::string& vault);                          // McpStatus

}  // namespace recollectar
