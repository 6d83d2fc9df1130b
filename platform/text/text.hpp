// Unicode text facilities shared by both programs: UTF-8 checks and lossy decoding, the White_Space
// property for trimming and blankness, and the full lower-case mapping (final sigma included).
#pragma once

#include <string>
#include <string_view>

namespace platform::text {

// True when the bytes are well-formed UTF-8 (no surrogates, no overlong forms, nothing past U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// The bytes as UTF-8 text, each maximal invalid subsequence replaced by U+FFFD.
std::string decode_lossy(std::string_view bytes);

// The text without the characters of the White_Space property at both ends. Input must be UTF-8.
std::string_view trim_white_space(std::string_view text);

// True when nothing remains once White_Space is trimmed from both ends.
bool is_blank(std::string_view text);

// True when every byte is ASCII.
bool is_ascii(std::string_view bytes);

// The full (context-sensitive, locale-independent) lower-case form of a UTF-8 text, final sigma
// included; bytes that are not UTF-8 become U+FFFD first. ASCII text is mapped by table.
std::string to_lower_full(std::string_view text);
// The same, appended to `out`: for callers that lower a text a line or a piece at a time into one
// buffer. A piece must not end inside the context of a final sigma: cut after a line feed, say.
void append_lower_full(std::string_view text, std::string& out);

// A-Z to a-z and every other byte as it is, appended to `out`: the full mapping's form for ASCII text.
void append_ascii_lower(std::string_view text, std::string& out);

}  // namespace platform::text
