// The desktop core's door to the page: the command table. `dispatch_command` is free of any toolkit so
// that tests call it directly and the shell's command bridge calls the same function.
#pragma once

#include <array>
#include <expected>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace recollectar {

// What the shell lends the commands that need it: the per-user configuration directory and the resource
// directory. Each is asked afresh on every use (the home directory may change between calls).
struct AppHandle {
  std::function<std::expected<std::filesystem::path, std::string>()> app_config_dir;
  std::function<std::expected<std::filesystem::path, std::string>()> resource_dir;
};

// The arguments of one call: a JSON value, or a raw bytes payload (nullopt), which no command accepts.
using CallArgs = std::optional<nlohmann::json>;

// A command's answer: its value as JSON, or the failure text with which the page's call is rejected.
using Answer = std::expected<nlohmann::ordered_json, std::string>;
using Reply = std::function<void(Answer)>;

// The commands that look the agents' programs up through login shells and run them. A login shell may
// take seconds to start, so the shell runs these in a lane of their own, beside the vault's commands.
inline constexpr std::array<std::string_view, 4> agent_commands{"detect_agents", "mcp_status", "connect_mcp",
                                                                "disconnect_mcp"};

// True when `command` names one of the twelve commands; the call has then been answered through `reply`
// exactly once. False when it names none: nothing ran and `reply` was not called.
bool dispatch_command(std::string_view command, const CallArgs& args, const AppHandle& app,
                      const Reply& reply);

// Starts the desktop application (the window, its page and the command bridge); returns the exit status
// once the application ends. Lives beside the shell, outside the toolkit-free core.
int run();

}  // namespace recollectar
