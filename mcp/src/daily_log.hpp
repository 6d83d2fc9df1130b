// The daily log: daily/YYYY-MM-DD.md of the local date, one "- HH:MM text" entry per call.
#pragma once

#include <ctime>
#include <filesystem>
#include <functional>
#include <string>

#include "tools.hpp"

namespace recollectar_mcp {

ToolOutcome append_daily_log(const std::string& text);

// The same, with the clock given: it is read once per call.
using Clock = std::function<std::time_t()>;
ToolOutcome append_daily_log(const std::string& text, const Clock& clock);

// The same, for the vault root and local time given (what the tool does after reading them).
ToolOutcome append_entry(const std::filesystem::path& root, const std::tm& local, std::string_view entry);

}  // namespace recollectar_mcp
