// Matching: whether a note holds the needle, and on which line first, under full lower-casing.
#include "match.hpp"

#include <unicode/uchar.h>
#include <unicode/uset.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "text/text.hpp"

namespace recollectar_mcp {

namespace {

// The UTF-8 forms of the characters outside ASCII whose full lower-case form holds an ASCII
// character (such as the Kelvin sign, which becomes "k"), taken from the Unicode data in use; nullopt
// when that data cannot be asked.
const std::optional<std::vector<std::string>>& ascii_producers() {
  static const std::optional<std::vector<std::string>> producers =
      []() -> std::optional<std::vector<std::string>> {
    UErrorCode err = U_ZERO_ERROR;
    USet* set = uset_openEmpty();
    uset_applyIntPropertyValue(set, UCHAR_CHANGES_WHEN_LOWERCASED, 1, &err);
    if (U_FAILURE(err)) {
      uset_close(set);
      return std::nullopt;
    }
    std::vector<std::string> out;
    std::string lowered;
    for (int32_t i = 0, items = uset_getItemCount(set); i < items; ++i) {
      UChar32 first = 0, last = 0;
      if (uset_getItem(set, i, &first, &last, nullptr, 0, &err) != 0 || U_FAILURE(err)) {
        uset_close(set);
        return std::nullopt;
      }
      for (UChar32 c = std::max<UChar32>(first, 0x80); c <= last; ++c) {
        char utf8[4];
        int32_t n = 0;
        U8_APPEND_UNSAFE(utf8, n, c);
        std::string_view encoded(utf8, static_cast<std::size_t>(n));
        lowered.clear();
        platform::text::append_lower_full(encoded, lowered);
        if (std::any_of(lowered.begin(), lowered.end(), [](char b) { return (b & 0x80) == 0; })) {
          out.emplace_back(encoded);
        }
      }
    }
    uset_close(set);
    return out;
  }();
  return producers;
}

// Whether text holds the bytes of seq, found by their lead byte, which is rare in most notes: a
// memchr pass over the text costs less than memmem for such short sequences.
bool contains_sequence(std::string_view text, std::string_view seq) {
  const char* p = text.data();
  const char* end = text.data() + text.size();
  while (end - p >= static_cast<std::ptrdiff_t>(seq.size())) {
    p = static_cast<const char*>(std::memchr(p, seq[0], static_cast<std::size_t>(end - p)));
    if (p == nullptr || end - p < static_cast<std::ptrdiff_t>(seq.size())) return false;
    if (std::memcmp(p, seq.data(), seq.size()) == 0) return true;
    ++p;
  }
  return false;
}

// For an ASCII needle, a note whose characters outside ASCII all lower-case to characters outside
// ASCII can be searched by table: such characters can never be part of a match, and every ASCII
// character lower-cases alone. Exactly the same hits as the full mapping, without its cost.
bool ascii_table_is_exact(std::string_view text, std::string_view needle) {
  if (!platform::text::is_ascii(needle)) return false;
  const auto& producers = ascii_producers();
  if (!producers || producers->size() > 16) return false;
  for (const std::string& p : *producers) {
    if (contains_sequence(text, p)) return false;
  }
  return true;
}

// The note lower-cased line by line (line breaks kept), ASCII lines by table and the others by the
// full mapping. Line by line is exact: the only context the mapping looks at (for a final sigma)
// never reaches past a CR or LF.
void lower_full_into(std::string_view text, std::string& out) {
  out.clear();
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t end = text.find('\n', begin);
    end = end == std::string_view::npos ? text.size() : end + 1;
    platform::text::append_lower_full(text.substr(begin, end - begin), out);
    begin = end;
  }
}

// The content of the line that ends at index end (a line feed, or the end of text), without the
// carriage return that a line feed takes with it.
std::string_view line_at(std::string_view text, std::size_t begin, std::size_t end) {
  std::string_view line = text.substr(begin, end - begin);
  if (end < text.size() && !line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// The first occurrence of needle in lowered that lies inside one line's content, so a needle never
// matches across a line break or into the CR of a CRLF. Lower-casing never makes or removes a line
// feed or a carriage return, so lowered has the note's lines in the same order.
LineHit first_match_in_lowered(std::string_view text, std::string_view lowered, std::string_view needle) {
  std::size_t from = 0;
  while (from + needle.size() <= lowered.size()) {
    const void* found = ::memmem(lowered.data() + from, lowered.size() - from, needle.data(), needle.size());
    if (found == nullptr) return {};
    std::size_t at = static_cast<std::size_t>(static_cast<const char*>(found) - lowered.data());
    std::size_t begin = 0;
    if (at > 0) {
      std::size_t feed = lowered.rfind('\n', at - 1);
      if (feed != std::string_view::npos) begin = feed + 1;
    }
    std::size_t end = lowered.find('\n', at);
    if (end == std::string_view::npos) end = lowered.size();
    if (at + needle.size() <= begin + line_at(lowered, begin, end).size()) {
      auto feeds = std::count(lowered.begin(), lowered.begin() + static_cast<std::ptrdiff_t>(begin), '\n');
      // The same line in the note as written.
      std::size_t line_begin = 0;
      for (auto n = feeds; n > 0; --n) line_begin = text.find('\n', line_begin) + 1;
      std::size_t line_end = text.find('\n', line_begin);
      if (line_end == std::string_view::npos) line_end = text.size();
      return {static_cast<std::size_t>(feeds) + 1, line_at(text, line_begin, line_end)};
    }
    from = at + 1;
  }
  return {};
}

// A note is lowered and searched a piece at a time: whole lines of about this many bytes together (a
// longer line is a piece alone), so that a reader holds the note and the lowered copy of one piece of
// it, never a second copy of a large note. Whole lines keep it exact: a match never spans a line feed.
constexpr std::size_t lower_piece = 64 * 1024;

enum class Fold { ascii_table, full };

LineHit first_match_by_pieces(std::string_view text, std::string_view needle, Fold fold,
                              std::string& scratch) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t end = text.size();
    if (end - begin > lower_piece) {
      end = text.find('\n', begin + lower_piece - 1);
      end = end == std::string_view::npos ? text.size() : end + 1;
    }
    const std::string_view piece = text.substr(begin, end - begin);
    if (fold == Fold::ascii_table) {
      scratch.clear();
      platform::text::append_ascii_lower(piece, scratch);
    } else {
      lower_full_into(piece, scratch);
    }
    LineHit hit = first_match_in_lowered(piece, scratch, needle);
    if (hit.number != 0) {
      hit.number += static_cast<std::size_t>(
          std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(begin), '\n'));
      return hit;
    }
    begin = end;
  }
  return {};
}

LineHit first_match_ascii(std::string_view text, std::string_view needle, std::string& scratch) {
  if (!platform::text::is_ascii(needle)) return {};  // lower-cased ASCII holds no other byte
  return first_match_by_pieces(text, needle, Fold::ascii_table, scratch);
}

LineHit first_match_unicode(std::string_view text, std::string_view needle, std::string& scratch) {
  return first_match_by_pieces(text, needle,
                               ascii_table_is_exact(text, needle) ? Fold::ascii_table : Fold::full, scratch);
}

// The number of bytes at the end of text that begin a character without completing it: a lead byte
// followed by fewer continuation bytes than it needs, each in the range allowed where it stands.
// 0 when text ends otherwise.
std::size_t incomplete_tail(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  for (std::size_t back = 1; back <= 3 && back <= n; ++back) {
    const unsigned char lead = p[n - back];
    if ((lead & 0xC0u) == 0x80u) continue;  // a continuation byte: its lead stands further back
    const std::size_t needs = lead >= 0xC2 && lead < 0xE0   ? 2
                              : lead >= 0xE0 && lead < 0xF0 ? 3
                              : lead >= 0xF0 && lead < 0xF5 ? 4
                                                            : 0;
    if (back >= needs) return 0;  // complete, or not a lead byte at all
    if (back >= 2) {
      const unsigned char second = p[n - back + 1];
      const unsigned char lo = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;  // overlong forms
      const unsigned char hi = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;  // surrogates, > U+10FFFF
      if (second < lo || second > hi) return 0;
    }
    return back;
  }
  return 0;
}

// The text of a note as read: all of it when it is UTF-8. A read made while another program appends
// to the note can end inside a character; what was read before that character is the note, so bytes
// that only begin a character at the very end are left out. Anything else that is not UTF-8 is not
// text: nullopt.
std::optional<std::string_view> note_text(std::string_view bytes, bool& ascii) {
  ascii = platform::text::is_ascii(bytes);
  if (ascii || platform::text::is_valid_utf8(bytes)) return bytes;
  const std::size_t tail = incomplete_tail(bytes);
  if (tail == 0) return std::nullopt;
  bytes.remove_suffix(tail);
  if (!platform::text::is_valid_utf8(bytes)) return std::nullopt;
  ascii = platform::text::is_ascii(bytes);
  return bytes;
}

}  // namespace

LineHit first_matching_line(std::string_view text, std::string_view needle, std::string& scratch) {
  return platform::text::is_ascii(text) ? first_match_ascii(text, needle, scratch)
                                        : first_match_unicode(text, needle, scratch);
}

// Checking the bytes costs a pass over the note: where the match is made by table, which
// needs no valid text (an ASCII needle never matches a byte outside ASCII), only a note with a hit
// is checked.
LineHit first_hit_in_note(std::string_view bytes, std::string_view needle, std::string& scratch) {
  if (platform::text::is_ascii(bytes)) return first_match_ascii(bytes, needle, scratch);
  if (ascii_table_is_exact(bytes, needle)) {
    const LineHit hit = first_match_by_pieces(bytes, needle, Fold::ascii_table, scratch);
    if (hit.number == 0 || platform::text::is_valid_utf8(bytes)) return hit;
  }
  bool ascii = false;
  const std::optional<std::string_view> text = note_text(bytes, ascii);
  if (!text) return {};
  return ascii ? first_match_ascii(*text, needle, scratch) : first_match_unicode(*text, needle, scratch);
}

}  // namespace recollectar_mcp
