#include "text/text.hpp"

#include <unicode/ucasemap.h>
#include <unicode/uchar.h>

#include <cstdint>
#include <cstring>

namespace platform::text {

namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

// Length of the well-formed sequence at bytes[i], or 0 when the bytes there do not start one. When 0,
// `maximal` receives the length of the maximal subpart of a sequence (at least 1): the bytes that a
// decoder consumes before it finds the fault, each such run becoming one U+FFFD.
std::size_t sequence_at(std::string_view bytes, std::size_t i, std::size_t& maximal, char32_t& cp) {
  const auto b0 = static_cast<unsigned char>(bytes[i]);
  maximal = 1;
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  std::size_t need = 0;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1Fu;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0Fu;
    if (b0 == 0xE0)
      lo = 0xA0;  // overlong
    else if (b0 == 0xED)
      hi = 0x9F;  // surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07u;
    if (b0 == 0xF0)
      lo = 0x90;  // overlong
    else if (b0 == 0xF4)
      hi = 0x8F;  // past U+10FFFF
  } else {
    return 0;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (i + k >= bytes.size()) return 0;
    const auto b = static_cast<unsigned char>(bytes[i + k]);
    const unsigned char l = k == 1 ? lo : 0x80;
    const unsigned char h = k == 1 ? hi : 0xBF;
    if (b < l || b > h) return 0;
    cp = (cp << 6) | (b & 0x3Fu);
    maximal = k + 1;
  }
  return need + 1;
}

// The code point ending just before `end`, with its start; false when the bytes there are not UTF-8.
bool code_point_before(std::string_view text, std::size_t end, std::size_t& start, char32_t& cp) {
  std::size_t s = end;
  for (int k = 0; k < 4 && s > 0; ++k) {
    --s;
    if ((static_cast<unsigned char>(text[s]) & 0xC0u) != 0x80u) break;
  }
  std::size_t maximal = 0;
  if (sequence_at(text, s, maximal, cp) != end - s) return false;
  start = s;
  return true;
}

bool is_white(char32_t cp) { return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_WHITE_SPACE) != 0; }

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  auto cont = [&](std::size_t k) { return (p[k] & 0xC0u) == 0x80u; };
  while (i < n) {
    // Runs of ASCII are the common case: skip them eight bytes at a time.
    while (i + 8 <= n) {
      std::uint64_t word = 0;
      std::memcpy(&word, p + i, 8);
      if (word & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i >= n) break;
    const unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
    } else if (c < 0xC2) {
      return false;  // continuation byte or overlong two-byte lead
    } else if (c < 0xE0) {
      if (i + 1 >= n || !cont(i + 1)) return false;
      i += 2;
    } else if (c < 0xF0) {
      if (i + 2 >= n || !cont(i + 2)) return false;
      const unsigned char b = p[i + 1];
      const unsigned char lo = c == 0xE0 ? 0xA0 : 0x80;  // overlong
      const unsigned char hi = c == 0xED ? 0x9F : 0xBF;  // surrogates
      if (b < lo || b > hi) return false;
      i += 3;
    } else if (c < 0xF5) {
      if (i + 3 >= n || !cont(i + 2) || !cont(i + 3)) return false;
      const unsigned char b = p[i + 1];
      const unsigned char lo = c == 0xF0 ? 0x90 : 0x80;  // overlong
      const unsigned char hi = c == 0xF4 ? 0x8F : 0xBF;  // past U+10FFFF
      if (b < lo || b > hi) return false;
      i += 4;
    } else {
      return false;
    }
  }
  return true;
}

std::string decode_lossy(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  std::size_t good_from = 0;
  while (i < bytes.size()) {
    std::size_t maximal = 0;
    char32_t cp = 0;
    const std::size_t len = sequence_at(bytes, i, maximal, cp);
    if (len != 0) {
      i += len;
      continue;
    }
    out.append(bytes.substr(good_from, i - good_from));
    out.append(replacement);
    i += maximal;
    good_from = i;
  }
  out.append(bytes.substr(good_from));
  return out;
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t maximal = 0;
    char32_t cp = 0;
    const std::size_t len = sequence_at(text, begin, maximal, cp);
    if (len == 0 || !is_white(cp)) break;
    begin += len;
  }
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = 0;
    char32_t cp = 0;
    if (!code_point_before(text, end, start, cp) || !is_white(cp)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

bool is_blank(std::string_view text) { return trim_white_space(text).empty(); }

namespace {

// For ASCII text the full mapping changes exactly A-Z, to a-z.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; }

// Root locale, shared by every thread: ICU maps through a const case map without locking.
const UCaseMap* root_case_map() {
  static UCaseMap* const map = [] {
    UErrorCode err = U_ZERO_ERROR;
    UCaseMap* m = ucasemap_open("", 0, &err);
    return U_SUCCESS(err) ? m : nullptr;
  }();
  return map;
}

// Appends the lower-case form of one piece of valid UTF-8 that ICU's 32-bit lengths can hold, mapped
// from UTF-8 to UTF-8 without a trip through UTF-16. Should ICU fail (it can only run out of memory
// here), the piece is kept as it is rather than lost.
void lower_piece(std::string_view text, std::string& out) {
  if (is_ascii(text)) return append_ascii_lower(text, out);
  const std::size_t base = out.size();
  const UCaseMap* map = root_case_map();
  // Lower-casing may lengthen the text (U+0130 becomes three bytes); ask for the size when it does.
  std::size_t room = text.size() + 16;
  for (int attempt = 0; map != nullptr && attempt < 2; ++attempt) {
    out.resize(base + room);
    UErrorCode err = U_ZERO_ERROR;
    const int32_t n = ucasemap_utf8ToLower(map, out.data() + base, static_cast<int32_t>(room), text.data(),
                                           static_cast<int32_t>(text.size()), &err);
    if (U_SUCCESS(err) && n >= 0 && static_cast<std::size_t>(n) <= room) {
      out.resize(base + static_cast<std::size_t>(n));
      return;
    }
    if (err != U_BUFFER_OVERFLOW_ERROR || n < 0) break;
    room = static_cast<std::size_t>(n);
  }
  out.resize(base);
  out.append(text);
}

// ICU counts in 32 bits, so a huge text is lowered piece by piece, cut after a line feed or a space:
// neither is cased nor case-ignorable, so no context-sensitive mapping (final sigma) looks across a cut.
constexpr std::size_t piece_limit = std::size_t{1} << 26;

std::size_t cut_before(std::string_view text, std::size_t limit) {
  const std::size_t at = text.find_last_of("\n ", limit - 1);
  if (at != std::string_view::npos && at > 0) return at + 1;
  std::size_t cut = limit;  // no safe cut: at least keep characters whole
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0u) == 0x80u) --cut;
  return cut;
}

}  // namespace

bool is_ascii(std::string_view s) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, p + i, 8);
    if ((word & 0x8080808080808080ULL) != 0) return false;
  }
  for (; i < n; ++i) {
    if (p[i] & 0x80) return false;
  }
  return true;
}

void append_ascii_lower(std::string_view text, std::string& out) {
  const std::size_t base = out.size();
  out.resize_and_overwrite(base + text.size(), [text, base](char* p, std::size_t n) {
    for (std::size_t i = 0; i < text.size(); ++i) p[base + i] = ascii_lower(text[i]);
    return n;
  });
}

void append_lower_full(std::string_view input, std::string& out) {
  if (is_ascii(input)) return append_ascii_lower(input, out);
  // Invalid bytes become U+FFFD first, so that nothing is silently dropped or kept unmapped.
  std::string valid;
  std::string_view text = input;
  if (!is_valid_utf8(text)) {
    valid = decode_lossy(text);
    text = valid;
  }
  while (text.size() > piece_limit) {
    const std::size_t cut = cut_before(text, piece_limit);
    lower_piece(text.substr(0, cut), out);
    text.remove_prefix(cut);
  }
  lower_piece(text, out);
}

std::string to_lower_full(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_lower_full(text, out);
  return out;
}

}  // namespace platform::text
