// The searcher of the note search: the vault's notes walked, read and matched, hits in path order.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace recollectar_mcp {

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

}  // namespace recollectar_mcp
