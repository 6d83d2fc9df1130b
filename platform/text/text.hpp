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

// The full (context-sensitive, locale-independent) lower-case form of a UTF-8 text.
std::string to_lower_full(std::string_view text);

}  // namespace platform::text
