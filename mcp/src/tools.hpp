// The tools: the one table that both the catalogue and "tools/call" read, picking the tool out of a
// request, the tool result, the vault root and the two state tools.
#pragma once

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "json/json.hpp"

namespace recollectar_mcp {

// A tool ends with a success text or a failure message.
using ToolOutcome = std::expected<std::string, std::string>;

// One tool, as the catalogue describes it and as a call runs it. A tool takes no argument or one string
// argument, which its schema requires.
struct Tool {
  const char* name;
  const char* description;
  const char* argument;                             // the argument's name, or null when the tool takes none
  const char* argument_description;                 // null when the tool takes none
  ToolOutcome (*run)(const std::string& argument);  // "" when absent or not a string
};

// Every tool, in the catalogue's order.
std::span<const Tool> tools();

// Always a tool result ({content:[{text,type}], isError}); a tool's failure is a result, not an error.
platform::json::Value tools_call(const platform::json::Value& request);

// The value of RECOLLECTAR_VAULT, unchanged, read afresh on every call.
std::expected<std::filesystem::path, std::string> vault_root();

// A string argument: the member of the arguments when both are of the right type, else empty.
std::string string_argument(const platform::json::Value& arguments, const char* name);

ToolOutcome get_current_state();
ToolOutcome list_open_threads();

}  // namespace recollectar_mcp
