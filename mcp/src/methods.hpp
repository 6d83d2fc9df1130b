// The method router: the handshake, the liveness check, the tool catalogue and tool calls.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "json/json.hpp"

namespace recollectar_mcp {

struct RpcError {
  std::int64_t code;
  std::string message;
};

using Outcome = std::expected<platform::json::Value, RpcError>;

// The outcome for one parsed request; method is empty when the request names none as a string.
Outcome dispatch(std::string_view method, const platform::json::Value& request);

// The result of "tools/list": the same four descriptors on every call.
const platform::json::Value& catalogue();

}  // namespace recollectar_mcp
