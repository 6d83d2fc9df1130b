// How a value is named in the typed record reader's "invalid type: {}, expected {}" texts.
#include <fmt/format.h>
#include <unicode/uchar.h>

#include <charconv>
#include <cmath>

#include "json/json.hpp"
#include "json/reader.hpp"

namespace platform::json {

namespace {

// Shortest digits that read back as the same double, laid out without an exponent (how a value is
// named in type-mismatch texts: 1e20 is "100000000000000000000.0").
std::string plain_decimal(double d) {
  if (!std::isfinite(d)) return std::isnan(d) ? "NaN" : (d < 0 ? "-inf" : "inf");
  char buf[512];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  std::string s(buf, r.ptr);
  if (s.find('.') == std::string::npos) s += ".0";
  return s;
}

}  // namespace

namespace internal {

// How a string value is quoted in type-mismatch texts: escapes for quote, backslash, the usual control
// characters, and \u{hex} for anything that would not print (controls, format characters, unassigned,
// private use, separators other than the plain space, combining marks).
std::string debug_quoted(std::string_view s) {
  std::string out = "\"";
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    std::uint32_t cp = b0;
    std::size_t len = 1;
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
    const auto c = static_cast<UChar32>(cp);
    static constexpr std::string_view debug_bytes("\0\t\r\n\"\\", 6);
    const char letter = cp < 0x80 ? escape_letter(static_cast<char>(cp), debug_bytes, "0trn\"\\") : '\0';
    const auto type = static_cast<UCharCategory>(u_charType(c));
    const bool hidden = type == U_CONTROL_CHAR || type == U_FORMAT_CHAR || type == U_SURROGATE ||
                        type == U_PRIVATE_USE_CHAR || type == U_UNASSIGNED || type == U_LINE_SEPARATOR ||
                        type == U_PARAGRAPH_SEPARATOR || (type == U_SPACE_SEPARATOR && cp != ' ') ||
                        u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND);
    if (letter) {
      out.push_back('\\');
      out.push_back(letter);
    } else if (hidden) {
      out += fmt::format("\\u{{{:x}}}", cp);
    } else {
      out.append(s.substr(i, len));
    }
    i += len;
  }
  out += "\"";
  return out;
}

std::string describe_number(const Number& n) {
  switch (n.kind) {
    case Number::u64:
      return fmt::format("integer `{}`", n.u);
    case Number::i64:
      return fmt::format("integer `{}`", n.i);
    case Number::f64:
      break;
  }
  return fmt::format("floating point `{}`", plain_decimal(n.f));
}

}  // namespace internal

std::string describe_unexpected(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null:
    case Value::value_t::discarded:
      return "null";
    case Value::value_t::boolean:
      return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Value::value_t::number_integer:
      return fmt::format("integer `{}`", v.get<std::int64_t>());
    case Value::value_t::number_unsigned:
      return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case Value::value_t::number_float:
      return fmt::format("floating point `{}`", plain_decimal(v.get<double>()));
    case Value::value_t::string:
      return "string " + internal::debug_quoted(v.get_ref<const std::string&>());
    case Value::value_t::array:
      return "sequence";
    case Value::value_t::object:
      return "map";
    case Value::value_t::binary:
      return "byte array";
  }
  return "null";
}

}  // namespace platform::json
