// The start-up sequence: build the record on a thread of its own with an explicit stack, hand it to the
// shell, run the event loop. Every failure before the loop runs ends the process with status 101.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>

#include "shell/shell.hpp"

namespace platform::shell {

inline constexpr std::size_t record_stack_size = 8u * 1024u * 1024u;
inline constexpr int fatal_exit = 101;

struct Launch {
  Builder builder;
  std::function<AssetTable()> assets;
  std::function<AppRecord(AssetTable)> inner;  // may throw: the record thread then ends abnormally
  std::function<std::expected<int, std::string>(App)> run_app;  // the backend's event loop
  std::size_t stack_size = record_stack_size;
};

// Returns the event loop's exit status; never returns from a fatal start-up failure.
int launch(Launch invocation);

}  // namespace platform::shell
