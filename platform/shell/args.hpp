// The texts with which a call is refused before anything of it runs, and the reading of a string argument
// that gives them. The shell's bridge and plugins use them, and so does the program's command table, so
// that a refusal reads the same whoever refuses.
#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace platform::shell {

// The string argument `key` of `command`; nullopt arguments stand for a raw bytes payload. The error is
// the argument-refusal text.
std::expected<std::string, std::string> string_arg(const std::optional<nlohmann::json>& args,
                                                   std::string_view key, std::string_view command);
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason);
std::string missing_key_reason(std::string_view command, std::string_view key);
std::string bytes_payload_reason(std::string_view command, std::string_view key);
std::string not_found_text(std::string_view command);

}  // namespace platform::shell
