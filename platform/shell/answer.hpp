// What a call is answered with. Shared by the shell and the program's commands, which may write a large
// answer's JSON text themselves on their own thread.
#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <variant>

namespace platform::shell {

// JSON text written already: one JSON value, compact and valid UTF-8, as platform::json::write gives it.
// The bridge passes it to the page as it stands, neither parsing nor writing it again.
struct JsonText {
  std::string text;
};

// A successful answer: a JSON value, or JSON text written already.
using AnswerValue = std::variant<nlohmann::ordered_json, JsonText>;

// A call's answer: its value, or the error text with which the page's promise is rejected.
using Answer = std::expected<AnswerValue, std::string>;

}  // namespace platform::shell
