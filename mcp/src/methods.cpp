#include "methods.hpp"

#include <fmt/core.h>

#include "tools.hpp"

namespace recollectar_mcp {

namespace {

using platform::json::Value;

Value string_argument(const char* description) { return {{"description", description}, {"type", "string"}}; }

Value descriptor(const char* name, const char* description, const char* argument,
                 const char* argument_description) {
  Value schema = {{"additionalProperties", false}, {"properties", Value::object()}, {"type", "object"}};
  if (argument != nullptr) {
    schema["properties"][argument] = string_argument(argument_description);
    schema["required"] = Value::array({argument});
  }
  return {{"description", description}, {"inputSchema", std::move(schema)}, {"name", name}};
}

Value handshake() {
  return {{"capabilities", {{"tools", Value::object()}}},
          {"protocolVersion", "2024-11-05"},
          {"serverInfo", {{"name", "recollectar-mcp"}, {"version", "0.1.0"}}}};
}

}  // namespace

const Value& catalogue() {
  static const Value tools = [] {
    Value list = Value::array();
    list.push_back(descriptor("get_current_state",
                              "Return the vault's current-state.md - the 'answer before the question' "
                              "snapshot of what is true and active right now.",
                              nullptr, nullptr));
    list.push_back(descriptor("list_open_threads",
                              "Return the open threads / loops currently in flight (open-threads.md).",
                              nullptr, nullptr));
    list.push_back(descriptor("search",
                              "Case-insensitive substring search across all markdown notes in the "
                              "vault. Returns matching file paths with the first matching line.",
                              "query", "Text to search for"));
    list.push_back(descriptor("append_daily_log",
                              "Append a timestamped entry to today's daily log (daily/YYYY-MM-DD.md). "
                              "Use this to record what happened so it can be consolidated later.",
                              "text", "The entry to append"));
    return Value{{"tools", std::move(list)}};
  }();
  return tools;
}

Outcome dispatch(std::string_view method, const Value& request) {
  if (method == "initialize") return handshake();
  if (method == "ping") return Value::object();
  if (method == "tools/list") return catalogue();
  if (method == "tools/call") return tools_call(request);
  return std::unexpected(RpcError{-32601, fmt::format("method not found: {}", method)});
}

}  // namespace recollectar_mcp
