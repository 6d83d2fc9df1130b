// The note search: a case-insensitive substring search over every Markdown note of the vault, one
// hit line (the first) per file, 50 files at most, in path order. Kept apart as a matcher (match.hpp),
// a searcher that walks and reads (searcher.hpp) and the tool that reports.
#pragma once

#include <string>

#include "match.hpp"
#include "searcher.hpp"
#include "tools.hpp"

namespace recollectar_mcp {

ToolOutcome search(const std::string& query);

}  // namespace recollectar_mcp
