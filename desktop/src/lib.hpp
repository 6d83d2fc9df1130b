// The desktop core's door to the page: the command table, free of any toolkit. The shell's command bridge
// reads it (names, argument keys, lanes) and runs its operations; `dispatch_command` runs one command the
// same way without a window, for tests and the command-line door.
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

#include "shell/answer.hpp"

namespace recollectar {

// What the shell lends the commands that need it: the per-user configuration directory and the resource
// directory. Each is asked afresh on every use (the home directory may change between calls).
struct AppHandle {
  std::function<std::expected<std::filesystem::path, std::string>()> app_config_dir;
  std::function<std::expected<std::filesystem::path, std::string>()> resource_dir;
};

// The arguments of one call: a JSON value, or a raw bytes payload (nullopt), which no command accepts.
using CallArgs = std::optional<nlohmann::json>;

// A command's answer: its value as JSON or as JSON text written already, or the failure text with which
// the page's call is rejected.
using Answer = platform::shell::Answer;
using Reply = std::function<void(Answer)>;

// The lanes the commands run in, beside one another (see command_table).
namespace lanes {
inline constexpr std::string_view settings = "settings";
inline constexpr std::string_view vault_reads = "vault-reads";
inline constexpr std::string_view vault_writes = "vault-writes";
inline constexpr std::string_view agents = "agents";
}  // namespace lanes

// One of the twelve commands: its name, the keys of its string arguments in the order the shell checks
// them, its lane, and its operation, which gets the arguments' values (strings, checked already) in the
// order of the keys.
struct Command {
  std::string_view name;
  std::vector<std::string> keys;
  std::string_view lane;
  std::function<Answer(const std::vector<std::string>& values, const AppHandle& app)> run;
};

// The command table: every command once.
const std::vector<Command>& command_table();
// The command named `name` exactly (byte for byte), or null.
const Command* find_command(std::string_view name);

// True when `command` names one of the twelve commands; the call has then been answered through `reply`
// exactly once, refused with the shell's texts when its arguments do not hold what the keys name. False
// when it names none: nothing ran and `reply` was not called.
bool dispatch_command(std::string_view command, const CallArgs& args, const AppHandle& app,
                      const Reply& reply);

// Starts the desktop application (the window, its page and the command bridge); returns the exit status
// once the application ends. Lives beside the shell, outside the toolkit-free core.
int run();

}  // namespace recollectar
