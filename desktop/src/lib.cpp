#include "lib.hpp"

#include <array>
#include <initializer_list>

#include "config.hpp"
#include "consolidate.hpp"
#include "json/json.hpp"
#include "mcp.hpp"
#include "shell/args.hpp"
#include "vault.hpp"
#include "vaultinit.hpp"

namespace recollectar {

namespace {

using Json = nlohmann::ordered_json;

// Reads the string arguments by key, in order; the first one that is missing or not a string refuses the
// whole call with the bridge's text, and later keys are not looked at.
std::expected<std::vector<std::string>, std::string> read_args(std::string_view command, const CallArgs& args,
                                                               std::initializer_list<std::string_view> keys) {
  std::vector<std::string> values;
  for (const std::string_view key : keys) {
    auto value = platform::shell::string_arg(args, key, command);
    if (!value) return std::unexpected(std::move(value.error()));
    values.push_back(std::move(*value));
  }
  return values;
}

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
  return platform::json::json_text_value(to_json_text(*result));
}

// Runs one command; nullopt when the name is none of the twelve.
std::optional<Answer> run_command(std::string_view command, const CallArgs& args, const AppHandle& app) {
  // Names match whole and byte for byte: no case folding, no trimming, no prefixes.
  const auto with = [&](std::initializer_list<std::string_view> keys, auto&& op) -> Answer {
    auto values = read_args(command, args, keys);
    if (!values) return std::unexpected(std::move(values.error()));
    return op(*values);
  };
  using Args = std::vector<std::string>;
  if (command == "get_vault_config") return as_answer(get_vault_config(app));
  if (command == "set_vault_config")
    return with({"path"}, [&](const Args& a) { return as_answer(set_vault_config(app, a[0])); });
  if (command == "default_vault_root") return as_answer(default_vault_root());
  if (command == "read_vault_tree")
    return with({"root"}, [&](const Args& a) { return as_answer(read_vault_tree(a[0])); });
  if (command == "read_vault_file")
    return with({"root", "path"}, [&](const Args& a) { return as_answer(read_vault_file(a[0], a[1])); });
  if (command == "create_vault")
    return with({"path"}, [&](const Args& a) { return as_answer(create_vault(a[0])); });
  if (command == "adopt_vault")
    return with({"path"}, [&](const Args& a) { return as_answer(adopt_vault(a[0])); });
  if (command == "run_consolidation")
    return with({"vault"}, [&](const Args& a) { return as_answer(run_consolidation(app, a[0])); });
  if (command == "detect_agents") return Answer(to_json(detect_agents()));
  if (command == "mcp_status") return Answer(to_json(mcp_status()));
  if (command == "connect_mcp")
    return with({"vault"}, [&](const Args& a) -> Answer {
      auto status = connect_mcp(a[0]);
      if (!status) return std::unexpected(std::move(status.error()));
      return to_json(*status);
    });
  if (command == "disconnect_mcp")
    return with({"vault"}, [&](const Args& a) { return Answer(to_json(disconnect_mcp(a[0]))); });
  return std::nullopt;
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
