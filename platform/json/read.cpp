// The strict reader of JSON values: bytes to a Value, or the fault with its line and column.
#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <limits>

#include "json/json.hpp"
#include "json/reader.hpp"
#include "text/text.hpp"

namespace platform::json {

std::string Fault::text() const { return fmt::format("{} at line {} column {}", what, line, column); }

namespace internal {

namespace {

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

}  // namespace

bool Reader::value(Value& out) {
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

bool Reader::end() {
  if (skip_ws() >= 0) return peek_fail("trailing characters");
  return true;
}

Fault Reader::fault() const {
  Fault f{fault_.what, 1, 0};
  const std::size_t at = std::min(fault_.index, s_.size());
  const std::string_view before = s_.substr(0, at);
  f.line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  const std::size_t nl = before.rfind('\n');
  f.column = nl == std::string_view::npos ? at : at - nl - 1;
  return f;
}

// null, true or false, starting at i_.
bool Reader::literal(Value& out) {
  const char c = s_[i_++];
  if (!ident(c == 'n' ? "ull" : c == 't' ? "rue" : "alse")) return false;
  out = c == 'n' ? Value(nullptr) : Value(c == 't');
  return true;
}

// A number starting at i_, its sign included.
bool Reader::number_at(Number& out) {
  const bool positive = s_[i_] != '-';
  if (!positive) ++i_;
  return number(positive, out);
}

bool Reader::ident(std::string_view rest) {
  for (char want : rest) {
    if (i_ >= s_.size()) return fail("EOF while parsing a value");
    if (s_[i_++] != want) return fail("expected ident");
  }
  return true;
}

// Digits, fraction and exponent; i_ stands after the '-' of a negative number.
bool Reader::number(bool positive, Number& out) {
  const std::size_t start = positive ? i_ : i_ - 1;
  Significand sig;
  if (!integer_part(sig)) return false;
  bool integer = true;
  if (peek() == '.') {
    integer = false;
    if (!fraction(sig)) return false;
  }
  if (peek() == 'e' || peek() == 'E') {
    integer = false;
    bool vanishes = false;
    if (!exponent(sig, vanishes)) return false;
    if (vanishes) {
      out.kind = Number::f64;
      out.f = positive ? 0.0 : -0.0;
      return true;
    }
  }
  if (integer && sig.exact && exact_integer(positive, sig.value, out)) return true;
  return as_double(start, positive, out);
}

// The first digit and those after it, up to a point, an exponent or the number's end.
bool Reader::integer_part(Significand& sig) {
  if (i_ >= s_.size()) return fail("EOF while parsing a value");
  const char first = s_[i_++];
  if (first == '0') {
    if (is_digit(peek())) return peek_fail("invalid number");
    return true;
  }
  if (first < '1' || first > '9') return fail("invalid number");
  sig.value = static_cast<std::uint64_t>(first - '0');
  sig.nonzero = true;
  while (is_digit(peek())) {
    const auto d = static_cast<std::uint64_t>(s_[i_] - '0');
    if (sig.exact && sig.value > (std::numeric_limits<std::uint64_t>::max() - d) / 10) sig.exact = false;
    if (sig.exact) sig.value = sig.value * 10 + d;
    ++i_;
  }
  return true;
}

// The point and at least one digit after it.
bool Reader::fraction(Significand& sig) {
  ++i_;
  std::size_t digits = 0;
  while (is_digit(peek())) {
    if (s_[i_] != '0') sig.nonzero = true;
    ++i_;
    ++digits;
  }
  if (digits == 0) return peek_fail(i_ < s_.size() ? "invalid number" : "EOF while parsing a value");
  return true;
}

// The 'e' or 'E', a sign and at least one digit. An exponent past 32 bits is out of range when it grows
// a value that is not zero; otherwise the value `vanishes` (it is zero).
bool Reader::exponent(const Significand& sig, bool& vanishes) {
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
      if (sig.nonzero && positive_exp) return fail("number out of range");
      while (is_digit(peek())) ++i_;
      vanishes = true;
      return true;
    }
    exp = exp * 10 + d;
  }
  return true;
}

// An integer kept exact: any that fits u64, a negative one down to i64's least; false for the others
// (minus zero among them), which become doubles.
bool Reader::exact_integer(bool positive, std::uint64_t significand, Number& out) {
  if (positive) {
    out.kind = Number::u64;
    out.u = significand;
    return true;
  }
  if (significand == 0 || significand > std::uint64_t{1} << 63) return false;
  out.kind = Number::i64;
  out.i = significand == std::uint64_t{1} << 63 ? std::numeric_limits<std::int64_t>::min()
                                                : -static_cast<std::int64_t>(significand);
  return true;
}

// The number read from `start` to here, as the nearest double; too small for one is zero.
bool Reader::as_double(std::size_t start, bool positive, Number& out) {
  out.kind = Number::f64;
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
bool Reader::magnitude_is_large(std::string_view tok) {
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

Value Reader::to_value(const Number& n) {
  switch (n.kind) {
    case Number::u64:
      return Value(n.u);
    case Number::i64:
      return Value(n.i);
    case Number::f64:
      break;
  }
  return Value(n.f);
}

std::uint32_t Reader::hex4(bool& ok) {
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

bool Reader::unicode_escape(std::string& out) {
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
bool Reader::escape(std::string* out) {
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

// The string after its opening quote, up to and including the closing one: its value into `out`, or,
// without `out`, only checked (a member that is skipped). Both report a fault at the same place.
bool Reader::scan_string(std::string* out) {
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

// Before each element: a comma unless it is the first; the bracket ends the list (not consumed).
// Gives the byte that starts the next element, or -1 once the closing bracket is in view.
bool Reader::next_item(bool& first, char close, const char* comma_or_end, const char* eof, int& c) {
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

bool Reader::elements(Value& arr) {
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
bool Reader::next_key(bool& first, std::string& out, bool& done) {
  int c = 0;
  if (!next_item(first, '}', "expected `,` or `}`", "EOF while parsing an object", c)) return false;
  done = c < 0;
  if (done) return true;
  if (c != '"') return peek_fail("key must be a string");
  ++i_;
  return string(out);
}

bool Reader::colon() {
  const int c = skip_ws();
  if (c == ':') {
    ++i_;
    return true;
  }
  return peek_fail(c < 0 ? "EOF while parsing an object" : "expected `:`");
}

bool Reader::members(Value& obj) {
  auto& map = obj.get_ref<Value::object_t&>();
  return each_member([&](std::string name) {
    if (!colon()) return false;
    Value v;
    if (!value(v)) return false;
    map.insert_or_assign(std::move(name), std::move(v));
    return true;
  });
}

bool Reader::end_seq() {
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

bool Reader::end_map() {
  const int c = skip_ws();
  if (c == '}') {
    ++i_;
    return true;
  }
  if (c == ',') return peek_fail("trailing comma");
  return peek_fail(c < 0 ? "EOF while parsing an object" : "trailing characters");
}

}  // namespace internal

std::expected<Value, Fault> parse(std::string_view text) {
  internal::Reader r(text);
  Value v;
  if (!r.value(v) || !r.end()) return std::unexpected(r.fault());
  return v;
}

}  // namespace platform::json
