// The escapes of escape.hpp: one letter after a backslash where the format has one, else a hex escape
// in the format's own spelling.
#include "text/escape.hpp"

#include <unicode/uchar.h>

#include <charconv>

#include "text/text.hpp"

namespace platform::text {

namespace {

// The letter that stands for byte c after a backslash: the one at c's place in `bytes`, or 0.
char escape_letter(char c, std::string_view bytes, std::string_view letters) {
  const std::size_t k = bytes.find(c);
  return k == std::string_view::npos ? '\0' : letters[k];
}

constexpr std::string_view json_bytes = "\"\\\b\f\n\r\t";
constexpr std::string_view json_letters = "\"\\bfnrt";
constexpr std::string_view debug_bytes("\0\t\r\n\"\\", 6);
constexpr std::string_view debug_letters = "0trn\"\\";
constexpr std::string_view toml_bytes = "\"\\\b\t\n\f\r";
constexpr std::string_view toml_letters = "\"\\btnfr";

bool is_ascii_control(std::uint32_t c) { return c < 0x20 || c == 0x7F; }

// "\u" and four hex digits, as JSON and TOML spell an escape.
void append_u4(std::string& out, std::uint32_t c, bool upper) {
  static constexpr char lower_digits[] = "0123456789abcdef";
  static constexpr char upper_digits[] = "0123456789ABCDEF";
  const char* digits = upper ? upper_digits : lower_digits;
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out.push_back(digits[(c >> shift) & 0xFu]);
}

// "\u{" and the hex digits without leading zeros, as a Debug-style quote spells an escape.
void append_u_braces(std::string& out, std::uint32_t c) {
  char buf[8];
  const auto r = std::to_chars(buf, buf + sizeof buf, c, 16);
  out += "\\u{";
  out.append(buf, r.ptr);
  out.push_back('}');
}

// Whether a Debug-style quote hides the character rather than showing it.
bool is_unprintable(std::uint32_t cp) {
  const auto c = static_cast<UChar32>(cp);
  const auto type = static_cast<UCharCategory>(u_charType(c));
  return type == U_CONTROL_CHAR || type == U_FORMAT_CHAR || type == U_SURROGATE ||
         type == U_PRIVATE_USE_CHAR || type == U_UNASSIGNED || type == U_LINE_SEPARATOR ||
         type == U_PARAGRAPH_SEPARATOR || (type == U_SPACE_SEPARATOR && cp != ' ') ||
         u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND);
}

// The character that starts at s[i] and its length in bytes, read from its lead byte's form.
std::uint32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  std::uint32_t cp = b0;
  len = 1;
  if (b0 >= 0xF0) {
    len = 4;
    cp = b0 & 0x07u;
  } else if (b0 >= 0xE0) {
    len = 3;
    cp = b0 & 0x0Fu;
  } else if (b0 >= 0xC0) {
    len = 2;
    cp = b0 & 0x1Fu;
  }
  if (i + len > s.size()) len = s.size() - i;
  for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3Fu);
  return cp;
}

}  // namespace

void append_json_string(std::string& out, std::string_view raw) {
  std::string repaired;
  if (!is_valid_utf8(raw)) {
    repaired = decode_lossy(raw);
    raw = repaired;
  }
  out.push_back('"');
  std::size_t run = 0;
  bool non_ascii = false;
  out.reserve(out.size() + raw.size() + 2);
  for (std::size_t i = next_json_special(raw, 0, non_ascii); i < raw.size();
       i = next_json_special(raw, i + 1, non_ascii)) {
    out.append(raw.substr(run, i - run));
    run = i + 1;
    if (const char letter = escape_letter(raw[i], json_bytes, json_letters)) {
      out.push_back('\\');
      out.push_back(letter);
    } else {
      append_u4(out, static_cast<unsigned char>(raw[i]), false);
    }
  }
  out.append(raw.substr(run));
  out.push_back('"');
}

std::string quote_debug(std::string_view s, DebugHidden hidden) {
  std::string out = "\"";
  std::size_t i = 0;
  while (i < s.size()) {
    // Only the wider rule looks at characters beyond ASCII; the narrower one passes every such byte.
    std::size_t len = 1;
    const std::uint32_t cp =
        hidden == DebugHidden::unprintable ? decode_at(s, i, len) : static_cast<unsigned char>(s[i]);
    const char letter = cp < 0x80 ? escape_letter(static_cast<char>(cp), debug_bytes, debug_letters) : '\0';
    if (letter) {
      out.push_back('\\');
      out.push_back(letter);
    } else if (hidden == DebugHidden::unprintable ? is_unprintable(cp) : is_ascii_control(cp)) {
      append_u_braces(out, cp);
    } else {
      out.append(s.substr(i, len));
    }
    i += len;
  }
  out.push_back('"');
  return out;
}

std::string quote_toml(std::string_view s) {
  std::string out = "\"";
  for (const char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (const char letter = escape_letter(c, toml_bytes, toml_letters)) {
      out.push_back('\\');
      out.push_back(letter);
    } else if (is_ascii_control(u)) {
      append_u4(out, u, true);
    } else {
      out.push_back(c);
    }
  }
  out.push_back('"');
  return out;
}

std::string escape_log_text(std::string_view s) {
  static constexpr std::string_view log_bytes = "\n\r\t";
  static constexpr std::string_view log_letters = "nrt";
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    const bool c1 = c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(s[i + 1]) <= 0x9F;
    if (const char letter = escape_letter(s[i], log_bytes, log_letters)) {
      out.push_back('\\');
      out.push_back(letter);
    } else if (is_ascii_control(c)) {
      append_u4(out, c, false);
    } else if (c1) {
      append_u4(out, static_cast<unsigned char>(s[++i]), false);
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

}  // namespace platform::text
