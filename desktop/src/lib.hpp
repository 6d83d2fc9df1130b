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
#include <vector>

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

// The lanes the commands run in, beside one another (see command_table).
namespace lanes {
inline constexpr std::string_view settings = "settings";
inline constexpr std::string_view vault_reads = "vault-reads";
inline constexpr std::string_view vault_writes = "vault-writes";
inline constexpr std::string_view agents = "agents";
}  // namespace lanes

// One of the twelve commands: its name, the keys of its string arguments in the order they are read,
// its lane, and its operation, which gets the arguments' values in the order of the keys.
struct Command {
  std::string_view name;
  std::vector<std::string_view> keys;
  std::string_view lane;
  std::function<Answer(const std::vector<std::string>& values, const AppHandle& app)> run;
};

// The command table: every command once.
const std::vector<Command>& command_table();
// The command named `name` exactly (byte for byte), or null.
const Command* find_command(std::string_view name);

// True when `command` names one of the twelve commands; the call has then been answered through `reply`
// exactly once. False when it names none: nothing ran and `reply` was not called.
bool dispatch_command(std::string_view command, const CallArgs& args, const AppHandle& app,
                      const Reply& reply);

// Starts the desktop application (the window, its page and the command bridge); returns the exit status
// once the application ends. Lives beside the shell, outside the toolkit-free core.
int run();

}  // namespace recollectar
