#include "mcp.hpp"

namespace recollectar {

nlohmann::ordered_json detect_agents() { return nlohmann::ordered_json::array(); }
nlohmann::ordered_json mcp_status() { return nlohmann::ordered_json::object(); }
std::expected<nlohmann::ordered_json, std::string> connect_mcp(const std::string&) {
  return std::unexpected(std::string("not built yet"));
}
nlohmann::ordered_json disconnect_mcp(const std::string&) { return nlohmann::ordered_json::object(); }

}  // namespace recollectar
