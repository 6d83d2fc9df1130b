// Text written as a string of another format. Each escape is named for the format it writes; the rules
// differ as those formats do, and where two callers want the same format with different rules, the
// difference is a parameter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace platform::text {

// A JSON string (RFC 8259), quotes included, appended to `out`: '"' and '\' after a backslash, control
// characters below U+0020 as \b \t \n \f \r or \u00xx (lower-case hex), everything else (DEL and
// non-ASCII included) as its UTF-8 bytes. Invalid UTF-8 first becomes U+FFFD, one for each maximal
// invalid sequence.
void append_json_string(std::string& out, std::string_view raw);

// Which characters a Debug-style quote writes as \u{hex} rather than as themselves.
enum class DebugHidden {
  ascii_controls,  // U+0000 to U+001F and U+007F; other bytes, stray ones too, pass as they are
  unprintable,     // also whatever would not print: format characters, unassigned, private use,
                   // separators other than the plain space, combining marks (input must be UTF-8)
};

// A Debug-style quote: between double quotes, '"' and '\' after a backslash, NUL, tab, carriage return
// and line feed as \0 \t \r \n, a hidden character as \u{hex} (lower-case, no leading zeros).
std::string quote_debug(std::string_view s, DebugHidden hidden);

// A TOML basic string: between double quotes, '"' and '\' after a backslash, backspace, tab, line feed,
// form feed and carriage return as \b \t \n \f \r, other controls and DEL as \uXXXX (upper-case hex),
// everything else as it is.
std::string quote_toml(std::string_view s);

// A text for a log line that a terminal shows: no quotes; line feed, carriage return and tab as \n \r \t,
// other C0 controls, DEL and the C1 controls (U+0080 to U+009F) as \u00xx (lower-case hex); everything
// else, '"' and '\' included, as it is.
std::string escape_log_text(std::string_view s);

// The index of the first byte that a JSON string escapes or ends at ('"', '\' or a control character)
// at or after `from` (or the size), eight bytes at a time where none is near; `non_ascii` is set when a
// byte of 0x80 or more is passed. The JSON reader scans strings with it too.
inline std::size_t next_json_special(std::string_view s, std::size_t from, bool& non_ascii) {
  constexpr std::uint64_t ones = 0x0101010101010101ull;
  constexpr std::uint64_t highs = 0x8080808080808080ull;
  std::size_t i = from;
  const std::size_t n = s.size();
  while (i + 8 <= n) {
    std::uint64_t w = 0;
    std::memcpy(&w, s.data() + i, 8);
    const std::uint64_t quote = w ^ (ones * '"');
    const std::uint64_t backslash = w ^ (ones * '\\');
    // A byte below 0x20, or one equal to 0x22 or 0x5C, sets its high bit here (the first such byte
    // exactly; later ones may be marked falsely, which only ends the fast path early).
    const std::uint64_t special =
        ((w - ones * 0x20) & ~w) | ((quote - ones) & ~quote) | ((backslash - ones) & ~backslash);
    if (w & highs) non_ascii = true;
    if (special & highs) break;
    i += 8;
  }
  for (; i < n; ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '"' || c == '\\' || c < 0x20) return i;
    if (c >= 0x80) non_ascii = true;
  }
  return n;
}

}  // namespace platform::text
