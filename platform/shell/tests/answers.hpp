// Answers as the shell's tests read them: the JSON value a command or plugin answered with.
#pragma once

#include <gtest/gtest.h>

#include "shell/shell.hpp"

namespace platform::shell {

using JsonAnswer = std::expected<nlohmann::ordered_json, std::string>;

// The answer's JSON value (or its error text); an answer given as JSON text written already is that text
// parsed.
inline JsonAnswer json_answer(Answer answer) {
  if (!answer) return std::unexpected(std::move(answer.error()));
  if (const auto* written = std::get_if<JsonText>(&*answer))
    return nlohmann::ordered_json::parse(written->text);
  return std::get<nlohmann::ordered_json>(std::move(*answer));
}

}  // namespace platform::shell
