// The note search: a case-insensitive substring search over every Markdown note of the vault, one
// hit line (the first) per file, 50 files at most, in path order.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "tools.hpp"

namespace recollectar_mcp {

// The number (from 1) and trimmed text of the first line of text whose full lower-case form contains
// needle (already lower-cased), or 0 when none does.
struct LineHit {
  std::size_t number = 0;
  std::string_view line;
};
LineHit first_matching_line(std::string_view text, std::string_view needle, std::string& scratch);

// The reader threads a search uses on this machine: one per core, a few at most; 0 on one core.
unsigned default_readers();

// The hit lines ("path:number: text") of the first `limit` notes below root that hold needle (already
// lower-cased), in path order: paths compared part by part, each part by its bytes. Notes are the
// regular files named *.md below root, hidden names skipped, links to folders followed without
// looping. `readers` threads read and match beside the walk (0: the walk reads by itself); the
// answer is the same for any number. Whatever cannot be listed, read, or is not UTF-8 text is passed
// over.
std::vector<std::string> find_hits(const std::string& root, const std::string& needle, std::size_t limit,
                                   unsigned readers);

ToolOutcome search(const std::string& query);

}  // namespace recollectar_mcp
