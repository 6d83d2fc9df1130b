/*
 * Builds the texts that refuse a call whose arguments or name are wrong, and reads string
 * arguments with checks in a fixed order. The order is a bytes payload, then arguments that are
 * not an object, then a missing key, then a value that is not a string. string_args runs
 * string_arg once per key, in the order given.
 */
#include "shell/args.hpp"

#include <fmt/format.h>

#include "json/json.hpp"

namespace platform::shell {

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

std::string missing_key_reason(std::string_view command, std::string_view key) {
  return fmt::format("command {} missing required key {}", command, key);
}

std::string bytes_payload_reason(std::string_view command, std::string_view key) {
  return fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command,
                     key);
}

std::string not_found_text(std::string_view command) { return fmt::format("Command {} not found", command); }

std::expected<std::string, std::string> string_arg(const std::optional<nlohmann::json>& args,
                                                   std::string_view key, std::string_view command) {
  // Nullopt arguments stand for a raw bytes payload, which has no keys to read.
  if (!args) return std::unexpected(invalid_args_text(key, command, bytes_payload_reason(command, key)));
  // An array or a scalar gets the same missing-key text as an object that lacks the key.
  if (!args->is_object())
    return std::unexpected(invalid_args_text(key, command, missing_key_reason(command, key)));
  auto it = args->find(key);
  if (it == args->end())
    return std::unexpected(invalid_args_text(key, command, missing_key_reason(command, key)));
  // A present value of the wrong type gets its own reason, naming the type that was found.
  if (!it->is_string())
    return std::unexpected(invalid_args_text(
        key, command,
        fmt::format("invalid type: {}, expected a string", platform::json::describe_unexpected(*it))));
  return it->get<std::string>();
}

std::expected<std::vector<std::string>, std::string> string_args(const std::optional<nlohmann::json>& args,
                                                                 std::span<const std::string> keys,
                                                                 std::string_view command) {
  std::vector<std::string> values;
  // Reserving space for one value per key means a call that succeeds never reallocates the vector.
  values.reserve(keys.size());
  for (const std::string& key : keys) {
    auto value = string_arg(args, key, command);
    // The first failing key ends the call, later keys are not read, and any values already read
    // are dropped.
    if (!value) return std::unexpected(std::move(value.error()));
    values.push_back(std::move(*value));
  }
  return values;
}

}  // namespace platform::shell
