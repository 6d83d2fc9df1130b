// The note search: a case-insensitive substring search over every Markdown note of the vault, one
// hit line (the first) per file, 50 files at most.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tools.hpp"

namespace recollectar_mcp {

// A collected note: its path below the folder the walk began in, parts joined by '/', as the bytes
// of the file system's names.
struct NotePath {
  std::string relative;
};

// The path to open: the walk's folder joined with the relative path.
std::string join_path(const std::string& folder, std::string_view relative);

// Appends every Markdown file (extension exactly "md") below folder, in listing order, skipping hidden
// names. Links to folders are followed, but a folder already being walked on the current path is not
// entered again, so a link cycle cannot make the walk endless. Never fails: whatever cannot be listed
// or examined is passed over.
void collect_md(const std::string& folder, std::vector<NotePath>& out);

// Sorts by the relative paths, part by part, each part by its bytes (as the names are on disk).
void sort_paths(std::vector<NotePath>& paths);

// The number (from 1) and trimmed text of the first line of text whose full lower-case form contains
// needle (already lower-cased), or 0 when none does.
struct LineHit {
  std::size_t number = 0;
  std::string_view line;
};
LineHit first_matching_line(std::string_view text, std::string_view needle, std::string& scratch);

ToolOutcome search(const std::string& query);

}  // namespace recollectar_mcp
