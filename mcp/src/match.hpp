// The matcher of the note search: a case-insensitive substring match under full lower-casing, line by
// line, as exact as lowering the whole note and cheaper.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace recollectar_mcp {

// The number (from 1) and trimmed text of the first line of text whose full lower-case form contains
// needle (already lower-cased), or 0 when none does.
struct LineHit {
  std::size_t number = 0;
  std::string_view line;
};
LineHit first_matching_line(std::string_view text, std::string_view needle, std::string& scratch);

// The first hit in a note's bytes as read; none when it has none or is not UTF-8 text (passed over
// silently). A read made while another program appends to the note can end inside a character: bytes
// that only begin a character at the very end are left out. `scratch` is reused from note to note.
LineHit first_hit_in_note(std::string_view bytes, std::string_view needle, std::string& scratch);

}  // namespace recollectar_mcp
