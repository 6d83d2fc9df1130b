#include "lib.hpp"

#include <array>
#include <initializer_list>

#include "config.hpp"
#include "consolidate.hpp"
#include "mcp.hpp"
#include "shell/args.hpp"
#include "vault.hpp"
#include "vaultinit.hpp"

namespace recollectar {

namespace {

using Json = nlohmann::ordered_json;

template <typename T>
Answer as_answer(std::expected<T, std::string> result) {
  if (!result) return std::unexpected(std::move(result.error()));
  if constexpr (std::is_void_v<T>) {
    return Json(nullptr);
  } else {
    return Json(std::move(*result));
  }
}

Answer as_answer(std::expected<std::optional<std::string>, std::string> result) {
  if (!result) return std::unexpected(std::move(result.error()));
  if (!*result) return Json(nullptr);
  return Json(std::move(**result));
}

// A large vault's tree is laid out as JSON text here, on the command's thread, rather than built as a
// value that the main thread would then have to write out.
Answer as_answer(std::expected<VaultTree, std::string> result) {
  if (!result) return std::unexpected(std::move(result.error()));
  return platform::shell::JsonText{to_json_text(*result)};
}

using Args = std::vector<std::string>;

}  // namespace

// The twelve commands, each once: its name, the string arguments it reads (in this order), the lane it
// runs in and its operation. Lanes go by what the commands touch: the settings, reads of the vault, the
// vault's writes (the scaffold's and the consolidation's git steps, which may wait on a hook), and the
// agents' programs (login shells, `claude`) and files. A read of the tree, a note or the settings
// therefore never waits behind a write, and the commands that write the same files stay one at a time.
const std::vector<Command>& command_table() {
  static const std::vector<Command> table = {
      {"get_vault_config",
       {},
       lanes::settings,
       [](const Args&, const AppHandle& app) { return as_answer(get_vault_config(app)); }},
      {"set_vault_config",
       {"path"},
       lanes::settings,
       [](const Args& a, const AppHandle& app) { return as_answer(set_vault_config(app, a[0])); }},
      {"default_vault_root",
       {},
       lanes::settings,
       [](const Args&, const AppHandle&) { return as_answer(default_vault_root()); }},
      {"read_vault_tree",
       {"root"},
       lanes::vault_reads,
       [](const Args& a, const AppHandle&) { return as_answer(read_vault_tree(a[0])); }},
      {"read_vault_file",
       {"root", "path"},
       lanes::vault_reads,
       [](const Args& a, const AppHandle&) { return as_answer(read_vault_file(a[0], a[1])); }},
      {"create_vault",
       {"path"},
       lanes::vault_writes,
       [](const Args& a, const AppHandle&) { return as_answer(create_vault(a[0])); }},
      {"adopt_vault",
       {"path"},
       lanes::vault_writes,
       [](const Args& a, const AppHandle&) { return as_answer(adopt_vault(a[0])); }},
      {"run_consolidation",
       {"vault"},
       lanes::vault_writes,
       [](const Args& a, const AppHandle& app) { return as_answer(run_consolidation(app, a[0])); }},
      {"detect_agents",
       {},
       lanes::agents,
       [](const Args&, const AppHandle&) { return Answer(to_json(detect_agents())); }},
      {"mcp_status",
       {},
       lanes::agents,
       [](const Args&, const AppHandle&) { return Answer(to_json(mcp_status())); }},
      {"connect_mcp",
       {"vault"},
       lanes::agents,
       [](const Args& a, const AppHandle&) -> Answer {
         auto status = connect_mcp(a[0]);
         if (!status) return std::unexpected(std::move(status.error()));
         return to_json(*status);
       }},
      {"disconnect_mcp",
       {"vault"},
       lanes::agents,
       [](const Args& a, const AppHandle&) { return Answer(to_json(disconnect_mcp(a[0]))); }},
  };
  return table;
}

const Command* find_command(std::string_view name) {
  // Names match whole and byte for byte: no case folding, no trimming, no prefixes.
  for (const auto& command : command_table())
    if (command.name == name) return &command;
  return nullptr;
}

namespace {

// Runs one command; nullopt when the name is none of the twelve.
std::optional<Answer> run_command(std::string_view name, const CallArgs& args, const AppHandle& app) {
  const Command* command = find_command(name);
  if (command == nullptr) return std::nullopt;
  auto values = platform::shell::string_args(args, command->keys, command->name);
  if (!values) return Answer(std::unexpected(std::move(values.error())));
  return command->run(*values, app);
}

}  // namespace

bool dispatch_command(std::string_view command, const CallArgs& args, const AppHandle& app,
                      const Reply& reply) {
  auto answer = run_command(command, args, app);
  if (!answer) return false;
  reply(std::move(*answer));
  return true;
}

}  // namespace recollectar
