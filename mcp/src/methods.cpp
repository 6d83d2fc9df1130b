/*
 * Answers the JSON-RPC methods a client sends. dispatch goes by the method name and returns the
 * handshake, an empty object for ping, the cached tool catalogue, or what tools_call gives back;
 * any other name yields -32601, JSON-RPC's method-not-found code.
 */
#include "methods.hpp"

#include <fmt/core.h>

#include "tools.hpp"

namespace recollectar_mcp {

namespace {

using platform::json::Value;

Value string_schema(const char* description) { return {{"description", description}, {"type", "string"}}; }

Value descriptor(const Tool& tool) {
  // A tool with a null argument takes no input: its schema keeps an empty properties object and no
  // required list, and additionalProperties false refuses any argument given.
  Value schema = {{"additionalProperties", false}, {"properties", Value::object()}, {"type", "object"}};
  if (tool.argument != nullptr) {
    schema["properties"][tool.argument] = string_schema(tool.argument_description);
    schema["required"] = Value::array({tool.argument});
  }
  return {{"description", tool.description}, {"inputSchema", std::move(schema)}, {"name", tool.name}};
}

Value handshake() {
  return {{"capabilities", {{"tools", Value::object()}}},
          {"protocolVersion", "2024-11-05"},
          {"serverInfo", {{"name", "recollectar-mcp"}, {"version", "0.1.0"}}}};
}

}  // namespace

const Value& catalogue() {
  // Built from tools() on the first call and kept for the process, so every later call returns
  // this same object.
  static const Value list = [] {
    Value tools_list = Value::array();
    for (const Tool& tool : tools()) tools_list.push_back(descriptor(tool));
    return Value{{"tools", std::move(tools_list)}};
  }();
  return list;
}

Outcome dispatch(std::string_view method, const Value& request) {
  if (method == "initialize") return handshake();
  if (method == "ping") return Value::object();
  if (method == "tools/list") return catalogue();
  if (method == "tools/call") return tools_call(request);
  return std::unexpected(RpcError{-32601, fmt::format("method not found: {}", method)});
}

}  // namespace recollectar_mcp
