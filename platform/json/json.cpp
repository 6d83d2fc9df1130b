#include "json/json.hpp"

#include <fmt/format.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

#include "text/text.hpp"

namespace platform::json {

std::string Fault::text() const { return fmt::format("{} at line {} column {}", what, line, column); }

namespace {

// Faults are either positioned where they are found (syntax) or, for a typed reader's own complaints
// (wrong length, repeated member), positioned later, once the enclosing brackets have been looked at.
struct Pending {
  std::string what;
  bool positioned = false;
  std::size_t index = 0;
};

// A number as the scanner found it: exact when it is an integer that fits, else a double.
struct Number {
  enum Kind { U64, I64, F64 } kind = U64;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
};

bool is_digit(int c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The byte that a one-letter escape stands for, or -1.
int simple_escape(char e) {
  static constexpr std::string_view letters = "\"\\/bfnrt";
  static constexpr std::string_view bytes = "\"\\/\b\f\n\r\t";
  const std::size_t k = letters.find(e);
  return k == std::string_view::npos ? -1 : bytes[k];
}

// The index of the first quote, backslash or control character at or after `from` (or the size), eight
// bytes at a time where none is near; `non_ascii` is set when a byte of 0x80 or more is passed.
std::size_t next_special(std::string_view s, std::size_t from, bool& non_ascii) {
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

// The letter that stands for byte c after a backslash: the one at c's place in `bytes`, or 0.
char escape_letter(char c, std::string_view bytes, std::string_view letters) {
  const std::size_t k = bytes.find(c);
  return k == std::string_view::npos ? 0 : letters[k];
}

void push_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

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

// The shortest round-trip form with the layout of the usual JSON writers: plain up to 16 integer
// digits ("1.0", "100.0", "0.00001"), else an exponent without '+' or leading zeros ("1e20", "1e-7").
void write_double(std::string& out, double d) {
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  if (std::signbit(d)) {
    out.push_back('-');
    d = -d;
  }
  if (d == 0) {
    out += "0.0";
    return;
  }
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  const std::size_t e_at = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_at))
    if (c != '.') digits.push_back(c);
  int exp10 = 0;
  std::string_view e = sci.substr(e_at + 1);
  if (e.front() == '+') e.remove_prefix(1);
  std::from_chars(e.data(), e.data() + e.size(), exp10);
  const int length = static_cast<int>(digits.size());
  const int kk = exp10 + 1;  // 10^(kk-1) <= d < 10^kk
  const int k = kk - length;
  if (k >= 0 && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    out.append(digits, 0, static_cast<std::size_t>(kk));
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    out.push_back(digits[0]);
    if (length > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    out.push_back('e');
    out += std::to_string(kk - 1);
  }
}

}  // namespace

void append_string(std::string& out, std::string_view raw) {
  std::string repaired;
  if (!text::is_valid_utf8(raw)) {
    repaired = text::decode_lossy(raw);
    raw = repaired;
  }
  static constexpr char hex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t run = 0;
  bool non_ascii = false;
  out.reserve(out.size() + raw.size() + 2);
  for (std::size_t i = next_special(raw, 0, non_ascii); i < raw.size();
       i = next_special(raw, i + 1, non_ascii)) {
    const auto c = static_cast<unsigned char>(raw[i]);
    out.append(raw.substr(run, i - run));
    run = i + 1;
    out.push_back('\\');
    if (const char letter = escape_letter(raw[i], "\"\\\b\f\n\r\t", "\"\\bfnrt")) {
      out.push_back(letter);
    } else {
      out += "u00";
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 0xF]);
    }
  }
  out.append(raw.substr(run));
  out.push_back('"');
}

namespace {

template <class J>
void write_value(std::string& out, const J& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
      out += "null";
      break;
    case nlohmann::json::value_t::boolean:
      out += v.template get<bool>() ? "true" : "false";
      break;
    case nlohmann::json::value_t::number_integer:
      out += std::to_string(v.template get<std::int64_t>());
      break;
    case nlohmann::json::value_t::number_unsigned:
      out += std::to_string(v.template get<std::uint64_t>());
      break;
    case nlohmann::json::value_t::number_float:
      write_double(out, v.template get<double>());
      break;
    case nlohmann::json::value_t::string:
      append_string(out, v.template get_ref<const std::string&>());
      break;
    case nlohmann::json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& e : v) {
        if (!first) out.push_back(',');
        first = false;
        write_value(out, e);
      }
      out.push_back(']');
      break;
    }
    case nlohmann::json::value_t::object: {
      out.push_back('{');
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out.push_back(',');
        first = false;
        append_string(out, it.key());
        out.push_back(':');
        write_value(out, it.value());
      }
      out.push_back('}');
      break;
    }
    case nlohmann::json::value_t::binary: {
      out.push_back('[');
      bool first = true;
      for (std::uint8_t b : v.get_binary()) {
        if (!first) out.push_back(',');
        first = false;
        out += std::to_string(b);
      }
      out.push_back(']');
      break;
    }
  }
}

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
    const char letter = cp < 0x80 ? escape_letter(static_cast<char>(cp), debug_bytes, "0trn\"\\") : 0;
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
    case Number::U64:
      return fmt::format("integer `{}`", n.u);
    case Number::I64:
      return fmt::format("integer `{}`", n.i);
    case Number::F64:
      break;
  }
  return fmt::format("floating point `{}`", plain_decimal(n.f));
}

// The strict reader. One pass over the bytes; every fault names the index at which it is reported,
// which becomes line and column only when a fault is actually returned.
class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s) {}

  // ---- values --------------------------------------------------------------------------------------

  bool value(Value& out) {
    const int c = skip_ws();
    if (c < 0) return peek_fail("EOF while parsing a value");
    switch (c) {
      case 'n':
      case 't':
      case 'f':
        return literal(out);
      case '"': {
        ++i_;
        std::string str;
        if (!string(str)) return false;
        out = std::move(str);
        return true;
      }
      case '[':
      case '{': {
        if (--depth_ == 0) return peek_fail("recursion limit exceeded");
        ++i_;
        const bool list = c == '[';
        out = list ? Value::array() : Value::object();
        if (!(list ? elements(out) : members(out))) return false;
        ++depth_;
        return list ? end_seq() : end_map();
      }
      default: {
        if (c != '-' && !is_digit(c)) return peek_fail("expected value");
        Number n;
        if (!number_at(n)) return false;
        out = to_value(n);
        return true;
      }
    }
  }

  // After the one value: nothing but white space.
  bool end() {
    if (skip_ws() >= 0) return peek_fail("trailing characters");
    return true;
  }

  // ---- the typed record reader -----------------------------------------------------------------------

  bool record(std::string_view name, const std::vector<std::string>& fields, OptionalStrings& out) {
    for (const auto& f : fields) out.emplace(f, std::nullopt);
    const int c = skip_ws();
    if (c < 0) return peek_fail("EOF while parsing a value");
    bool ok = false;
    if (c == '[') {
      ++i_;
      ok = record_elements(name, fields, out);
      close_after(ok, [this] { return end_seq(); });
    } else if (c == '{') {
      ++i_;
      ok = record_members(fields, out);
      close_after(ok, [this] { return end_map(); });
    } else {
      return invalid_type_here(fmt::format("struct {}", name));
    }
    if (!ok && !fault_.positioned) {
      fault_.positioned = true;
      fault_.index = i_;
    }
    return ok;
  }

  Fault fault() const {
    Fault f{fault_.what, 1, 0};
    const std::size_t at = std::min(fault_.index, s_.size());
    const std::string_view before = s_.substr(0, at);
    f.line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
    const std::size_t nl = before.rfind('\n');
    f.column = nl == std::string_view::npos ? at : at - nl - 1;
    return f;
  }

 private:
  // ---- faults ------------------------------------------------------------------------------------------

  // At the last byte read.
  bool fail(std::string what) {
    fault_ = {std::move(what), true, i_};
    return false;
  }
  // At the byte looked at but not yet read.
  bool peek_fail(std::string what) {
    fault_ = {std::move(what), true, std::min(i_ + 1, s_.size())};
    return false;
  }
  // Positioned later, by the reader of the enclosing record.
  bool fail_unpositioned(std::string what) {
    fault_ = {std::move(what), false, 0};
    return false;
  }

  // The closing bracket is looked at even when the record's content failed; that fault stands, but the
  // look may move the position at which a not-yet-positioned fault is reported.
  template <class F>
  void close_after(bool& ok, F close) {
    if (ok) {
      ok = close();
      return;
    }
    Pending saved = std::move(fault_);
    close();
    fault_ = std::move(saved);
  }

  // ---- lexical pieces ----------------------------------------------------------------------------------

  int peek() const { return i_ < s_.size() ? static_cast<unsigned char>(s_[i_]) : -1; }

  int skip_ws() {
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return static_cast<unsigned char>(c);
      ++i_;
    }
    return -1;
  }

  // null, true or false, starting at i_.
  bool literal(Value& out) {
    const char c = s_[i_++];
    if (!ident(c == 'n' ? "ull" : c == 't' ? "rue" : "alse")) return false;
    out = c == 'n' ? Value(nullptr) : Value(c == 't');
    return true;
  }

  // A number starting at i_, its sign included.
  bool number_at(Number& out) {
    const bool positive = s_[i_] != '-';
    if (!positive) ++i_;
    return number(positive, out);
  }

  bool ident(std::string_view rest) {
    for (char want : rest) {
      if (i_ >= s_.size()) return fail("EOF while parsing a value");
      if (s_[i_++] != want) return fail("expected ident");
    }
    return true;
  }

  // Digits, fraction and exponent; i_ stands after the '-' of a negative number.
  bool number(bool positive, Number& out) {
    const std::size_t start = positive ? i_ : i_ - 1;
    if (i_ >= s_.size()) return fail("EOF while parsing a value");
    const char first = s_[i_++];
    std::uint64_t significand = 0;
    bool exact = true;     // the integer part still fits in 64 bits
    bool nonzero = false;  // some digit of the significand is not 0
    if (first == '0') {
      if (is_digit(peek())) return peek_fail("invalid number");
    } else if (first >= '1' && first <= '9') {
      significand = static_cast<std::uint64_t>(first - '0');
      nonzero = true;
      while (is_digit(peek())) {
        const auto d = static_cast<std::uint64_t>(s_[i_] - '0');
        if (exact && significand > (std::numeric_limits<std::uint64_t>::max() - d) / 10) exact = false;
        if (exact) significand = significand * 10 + d;
        ++i_;
      }
    } else {
      return fail("invalid number");
    }

    bool integer = true;
    if (peek() == '.') {
      integer = false;
      ++i_;
      std::size_t digits = 0;
      while (is_digit(peek())) {
        if (s_[i_] != '0') nonzero = true;
        ++i_;
        ++digits;
      }
      if (digits == 0) return peek_fail(i_ < s_.size() ? "invalid number" : "EOF while parsing a value");
    }
    if (peek() == 'e' || peek() == 'E') {
      integer = false;
      ++i_;
      bool positive_exp = true;
      if (peek() == '+') {
        ++i_;
      } else if (peek() == '-') {
        ++i_;
        positive_exp = false;
      }
      if (i_ >= s_.size()) return fail("EOF while parsing a value");
      const char e0 = s_[i_++];
      if (!is_digit(e0)) return fail("invalid number");
      std::int32_t exp = e0 - '0';
      while (is_digit(peek())) {
        const int d = s_[i_++] - '0';
        if (exp > (std::numeric_limits<std::int32_t>::max() - d) / 10) {
          // An exponent past 32 bits: out of range when it grows the value, else the value is zero.
          if (nonzero && positive_exp) return fail("number out of range");
          while (is_digit(peek())) ++i_;
          out.kind = Number::F64;
          out.f = positive ? 0.0 : -0.0;
          return true;
        }
        exp = exp * 10 + d;
      }
    }

    if (integer && exact) {
      if (positive) {
        out.kind = Number::U64;
        out.u = significand;
        return true;
      }
      if (significand != 0 && significand <= std::uint64_t{1} << 63) {
        out.kind = Number::I64;
        out.i = significand == std::uint64_t{1} << 63 ? std::numeric_limits<std::int64_t>::min()
                                                      : -static_cast<std::int64_t>(significand);
        return true;
      }
    }
    out.kind = Number::F64;
    const char* b = s_.data() + start;
    const char* e = s_.data() + i_;
    auto r = std::from_chars(b, e, out.f);
    if (r.ec == std::errc::result_out_of_range) {
      if (magnitude_is_large(std::string_view(b, static_cast<std::size_t>(e - b))))
        return fail("number out of range");
      out.f = positive ? 0.0 : -0.0;
    } else if (r.ec != std::errc() || r.ptr != e) {
      return fail("invalid number");
    } else if (std::isinf(out.f)) {
      return fail("number out of range");
    }
    return true;
  }

  // Whether a number that does not fit a double is too large (rather than too small): the power of ten
  // of its first significant digit is positive.
  static bool magnitude_is_large(std::string_view tok) {
    std::int64_t lead = 0;  // power of ten of the first significant digit, before the exponent
    bool found = false;
    bool after_point = false;
    std::int64_t int_digits = 0;
    std::int64_t frac_zeros = 0;
    std::size_t k = tok[0] == '-' ? 1 : 0;
    for (; k < tok.size() && tok[k] != 'e' && tok[k] != 'E'; ++k) {
      const char c = tok[k];
      if (c == '.') {
        after_point = true;
        continue;
      }
      if (!after_point) {
        if (found || c != '0') {
          found = true;
          ++int_digits;
        }
      } else if (!found) {
        if (c != '0')
          found = true;
        else
          ++frac_zeros;
      }
    }
    lead = int_digits > 0 ? int_digits - 1 : -(frac_zeros + 1);
    std::int64_t exp = 0;
    if (k < tok.size()) {
      ++k;
      bool neg = false;
      if (tok[k] == '+' || tok[k] == '-') neg = tok[k++] == '-';
      for (; k < tok.size() && exp < (std::int64_t{1} << 40); ++k) exp = exp * 10 + (tok[k] - '0');
      if (neg) exp = -exp;
    }
    return lead + exp > 0;
  }

  static Value to_value(const Number& n) {
    switch (n.kind) {
      case Number::U64:
        return Value(n.u);
      case Number::I64:
        return Value(n.i);
      case Number::F64:
        break;
    }
    return Value(n.f);
  }

  std::uint32_t hex4(bool& ok) {
    ok = false;
    if (s_.size() - i_ < 4) {
      i_ = s_.size();
      fail("EOF while parsing a string");
      return 0;
    }
    std::uint32_t v = 0;
    bool good = true;
    for (int k = 0; k < 4; ++k) {
      const int h = hex_value(s_[i_ + static_cast<std::size_t>(k)]);
      if (h < 0) good = false;
      v = (v << 4) | static_cast<std::uint32_t>(h < 0 ? 0 : h);
    }
    i_ += 4;
    if (!good) {
      fail("invalid escape");
      return 0;
    }
    ok = true;
    return v;
  }

  bool unicode_escape(std::string& out) {
    bool ok = false;
    const std::uint32_t n1 = hex4(ok);
    if (!ok) return false;
    if (n1 >= 0xDC00 && n1 <= 0xDFFF) return fail("lone leading surrogate in hex escape");
    if (n1 < 0xD800 || n1 > 0xDBFF) {
      push_utf8(out, n1);
      return true;
    }
    for (char want : {'\\', 'u'}) {
      if (i_ >= s_.size()) return fail("EOF while parsing a string");
      if (s_[i_++] != want) return fail("unexpected end of hex escape");
    }
    const std::uint32_t n2 = hex4(ok);
    if (!ok) return false;
    if (n2 < 0xDC00 || n2 > 0xDFFF) return fail("lone leading surrogate in hex escape");
    push_utf8(out, (((n1 - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
    return true;
  }

  // One escape after its backslash; decoded into `out` when the string is kept, only checked when not.
  // A skipped string's \\u escapes are not checked for surrogates, as serde ignores a value.
  bool escape(std::string* out) {
    if (i_ >= s_.size()) return fail("EOF while parsing a string");
    const char e = s_[i_++];
    if (e == 'u') {
      if (out != nullptr) return unicode_escape(*out);
      bool ok = false;
      hex4(ok);
      return ok;
    }
    const int c = simple_escape(e);
    if (c < 0) return fail("invalid escape");
    if (out != nullptr) out->push_back(static_cast<char>(c));
    return true;
  }

  // Moves to the next quote, backslash or control character; notes whether it passed non-ASCII bytes.
  void skip_plain(bool& non_ascii) { i_ = next_special(s_, i_, non_ascii); }

  // The string after its opening quote, up to and including the closing one: its value into `out`, or,
  // without `out`, only checked (a member that is skipped). Both report a fault at the same place.
  bool scan_string(std::string* out) {
    const std::size_t begin = i_;
    std::size_t run = i_;
    bool non_ascii = false;
    while (true) {
      skip_plain(non_ascii);
      if (i_ >= s_.size()) return fail("EOF while parsing a string");
      const char c = s_[i_];
      if (c == '"') {
        if (out != nullptr) out->append(s_.substr(run, i_ - run));
        // Escapes are ASCII and always decode to whole characters, so the raw text decides.
        const bool valid = out == nullptr || !non_ascii || text::is_valid_utf8(s_.substr(begin, i_ - begin));
        ++i_;
        if (!valid) return fail("invalid unicode code point");
        return true;
      }
      if (c == '\\') {
        if (out != nullptr) out->append(s_.substr(run, i_ - run));
        ++i_;
        if (!escape(out)) return false;
        run = i_;
        continue;
      }
      // The position is the one after the control character, as for every fault met on a byte read.
      ++i_;
      return fail("control character (\\u0000-\\u001F) found while parsing a string");
    }
  }

  bool string(std::string& out) { return scan_string(&out); }
  bool skip_string() { return scan_string(nullptr); }

  // ---- containers of values ------------------------------------------------------------------------------

  // Before each element: a comma unless it is the first; the bracket ends the list (not consumed).
  // Gives the byte that starts the next element, or -1 once the closing bracket is in view.
  bool next_item(bool& first, char close, const char* comma_or_end, const char* eof, int& c) {
    c = skip_ws();
    if (c == close) {
      c = -1;
      return true;
    }
    if (c == ',' && !first) {
      ++i_;
      c = skip_ws();
    } else if (c >= 0) {
      if (!first) return peek_fail(comma_or_end);
      first = false;
    } else {
      return peek_fail(eof);
    }
    if (c == close) return peek_fail("trailing comma");
    if (c < 0) return peek_fail("EOF while parsing a value");
    return true;
  }

  bool elements(Value& arr) {
    bool first = true;
    while (true) {
      int c = 0;
      if (!next_item(first, ']', "expected `,` or `]`", "EOF while parsing a list", c)) return false;
      if (c < 0) return true;
      Value v;
      if (!value(v)) return false;
      arr.get_ref<Value::array_t&>().push_back(std::move(v));
    }
  }

  // The next member's name, or `done` once the closing brace is in view.
  bool next_key(bool& first, std::string& out, bool& done) {
    int c = 0;
    if (!next_item(first, '}', "expected `,` or `}`", "EOF while parsing an object", c)) return false;
    done = c < 0;
    if (done) return true;
    if (c != '"') return peek_fail("key must be a string");
    ++i_;
    return string(out);
  }

  bool colon() {
    const int c = skip_ws();
    if (c == ':') {
      ++i_;
      return true;
    }
    return peek_fail(c < 0 ? "EOF while parsing an object" : "expected `:`");
  }

  bool members(Value& obj) {
    auto& map = obj.get_ref<Value::object_t&>();
    bool first = true;
    while (true) {
      std::string k;
      bool done = false;
      if (!next_key(first, k, done)) return false;
      if (done) return true;
      if (!colon()) return false;
      Value v;
      if (!value(v)) return false;
      map.insert_or_assign(std::move(k), std::move(v));
    }
  }

  bool end_seq() {
    const int c = skip_ws();
    if (c == ']') {
      ++i_;
      return true;
    }
    if (c == ',') {
      ++i_;
      return peek_fail(skip_ws() == ']' ? "trailing comma" : "trailing characters");
    }
    return peek_fail(c < 0 ? "EOF while parsing a list" : "trailing characters");
  }

  bool end_map() {
    const int c = skip_ws();
    if (c == '}') {
      ++i_;
      return true;
    }
    if (c == ',') return peek_fail("trailing comma");
    return peek_fail(c < 0 ? "EOF while parsing an object" : "trailing characters");
  }

  // ---- the typed record --------------------------------------------------------------------------------

  // The value found where `expected` was wanted is read (when it is a scalar) and named.
  bool invalid_type_here(const std::string& expected) {
    std::string found;
    const int c = peek();
    if (c == 'n' || c == 't' || c == 'f') {
      Value v;
      if (!literal(v)) return false;
      found = describe_unexpected(v);
    } else if (c == '-' || is_digit(c)) {
      Number n;
      if (!number_at(n)) return false;
      found = describe_number(n);
    } else if (c == '"') {
      ++i_;
      std::string str;
      if (!string(str)) return false;
      found = "string " + debug_quoted(str);
    } else if (c == '[' || c == '{') {
      found = c == '[' ? "sequence" : "map";
    } else {
      return peek_fail("expected value");
    }
    return fail(fmt::format("invalid type: {}, expected {}", found, expected));
  }

  bool optional_string(std::optional<std::string>& out) {
    int c = skip_ws();
    if (c == 'n') {
      ++i_;
      if (!ident("ull")) return false;
      out.reset();
      return true;
    }
    c = skip_ws();
    if (c < 0) return peek_fail("EOF while parsing a value");
    if (c != '"') return invalid_type_here("a string");
    ++i_;
    std::string str;
    if (!string(str)) return false;
    out = std::move(str);
    return true;
  }

  bool record_elements(std::string_view name, const std::vector<std::string>& fields, OptionalStrings& out) {
    bool first = true;
    for (std::size_t k = 0; k < fields.size(); ++k) {
      int c = 0;
      if (!next_item(first, ']', "expected `,` or `]`", "EOF while parsing a list", c)) return false;
      if (c < 0)
        return fail_unpositioned(fmt::format("invalid length {}, expected struct {} with {} element{}", k,
                                             name, fields.size(), fields.size() == 1 ? "" : "s"));
      if (!optional_string(out[fields[k]])) return false;
    }
    return true;
  }

  bool record_members(const std::vector<std::string>& fields, OptionalStrings& out) {
    std::vector<bool> seen(fields.size(), false);
    bool first = true;
    while (true) {
      std::string k;
      bool done = false;
      if (!next_key(first, k, done)) return false;
      if (done) return true;
      const auto at = std::find(fields.begin(), fields.end(), k);
      if (at == fields.end()) {
        if (!colon() || !skip_value()) return false;
        continue;
      }
      const auto idx = static_cast<std::size_t>(at - fields.begin());
      if (seen[idx]) return fail_unpositioned(fmt::format("duplicate field `{}`", k));
      seen[idx] = true;
      if (!colon() || !optional_string(out[k])) return false;
    }
  }

  // A whole value checked for syntax and dropped, without building anything and without a nesting
  // limit (it keeps its own stack of open brackets).
  bool skip_value() {
    std::string open;
    while (true) {
      int c = skip_ws();
      if (c < 0) return peek_fail("EOF while parsing a value");
      const bool opened = c == '[' || c == '{';
      if (opened) {
        open.push_back(static_cast<char>(c));
        ++i_;
      } else if (c == 'n' || c == 't' || c == 'f') {
        Value v;
        if (!literal(v)) return false;
      } else if (c == '-' || is_digit(c)) {
        if (c == '-') ++i_;
        if (!skip_number()) return false;
      } else if (c == '"') {
        ++i_;
        if (!skip_string()) return false;
      } else {
        return peek_fail("expected value");
      }
      if (open.empty()) return true;
      bool accept_comma = !opened;
      // Close what ends here; stop at a comma (or right after an opening bracket) to read the next item.
      while (true) {
        c = skip_ws();
        const char frame = open.back();
        if (c == ',' && accept_comma) {
          ++i_;
          break;
        }
        if ((c == ']' && frame == '[') || (c == '}' && frame == '{')) {
          ++i_;
          open.pop_back();
          if (open.empty()) return true;
          accept_comma = true;
          continue;
        }
        if (c < 0)
          return peek_fail(frame == '[' ? "EOF while parsing a list" : "EOF while parsing an object");
        if (accept_comma) return peek_fail(frame == '[' ? "expected `,` or `]`" : "expected `,` or `}`");
        break;
      }
      if (open.back() == '{') {
        c = skip_ws();
        if (c != '"') return peek_fail(c < 0 ? "EOF while parsing an object" : "key must be a string");
        ++i_;
        if (!skip_string() || !colon()) return false;
      }
    }
  }

  bool skip_number() {
    const int first = i_ < s_.size() ? static_cast<unsigned char>(s_[i_++]) : 0;
    if (first == '0') {
      if (is_digit(peek())) return peek_fail("invalid number");
    } else if (first >= '1' && first <= '9') {
      while (is_digit(peek())) ++i_;
    } else {
      return fail("invalid number");
    }
    if (peek() == '.') {
      ++i_;
      bool any = false;
      while (is_digit(peek())) {
        ++i_;
        any = true;
      }
      if (!any) return peek_fail("invalid number");
    }
    if (peek() == 'e' || peek() == 'E') {
      ++i_;
      if (peek() == '+' || peek() == '-') ++i_;
      const int d = i_ < s_.size() ? static_cast<unsigned char>(s_[i_++]) : 0;
      if (!is_digit(d)) return fail("invalid number");
      while (is_digit(peek())) ++i_;
    }
    return true;
  }

  std::string_view s_;
  std::size_t i_ = 0;
  int depth_ = 128;
  Pending fault_;
};

}  // namespace

std::expected<Value, Fault> parse(std::string_view text) {
  Reader r(text);
  Value v;
  if (!r.value(v) || !r.end()) return std::unexpected(r.fault());
  return v;
}

std::string write(const Value& v) {
  std::string out;
  write_value(out, v);
  return out;
}

std::string write(const OrderedValue& v) {
  std::string out;
  write_value(out, v);
  return out;
}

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
      return "string " + debug_quoted(v.get_ref<const std::string&>());
    case Value::value_t::array:
      return "sequence";
    case Value::value_t::object:
      return "map";
    case Value::value_t::binary:
      return "byte array";
  }
  return "null";
}

std::expected<OptionalStrings, Fault> read_optional_string_record(std::string_view text,
                                                                  std::string_view record_name,
                                                                  const std::vector<std::string>& fields) {
  Reader r(text);
  OptionalStrings out;
  if (!r.record(record_name, fields, out) || !r.end()) return std::unexpected(r.fault());
  return out;
}

}  // namespace platform::json
