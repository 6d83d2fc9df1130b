// The texts with which a call is refused before anything of it runs, and the reading of string arguments
// that gives them. The shell's bridge and plugins use them; a program that runs its command table without
// the bridge (a command-line door, tests) reads the arguments through the same check.
#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform::shell {

// The string argument `key` of `command`; nullopt arguments stand for a raw bytes payload. The error is
// the argument-refusal text.
std::expected<std::string, std::string> string_arg(const std::optional<nlohmann::json>& args,
                                                   std::string_view key, std::string_view command);
// The string arguments `keys` of `command`, in that order. The first key that is missing or holds no
// string refuses the whole call with its text, and the keys after it are not looked at.
std::expected<std::vector<std::string>, std::string> string_args(const std::optional<nlohmann::json>& args,
                                                                 std::span<const std::string> keys,
                                                                 std::string_view command);
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason);
std::string missing_key_reason(std::string_view command, std::string_view key);
std::string bytes_payload_reason(std::string_view command, std::string_view key);
std::string not_found_text(std::string_view command);

}  // namespace platform::shell
