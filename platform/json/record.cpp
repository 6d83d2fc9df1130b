// The typed record reader: a record of optional strings read by name, or by position from a sequence,
// with the faults and positions of a typed reader; members it does not know are checked and skipped.
#include <fmt/format.h>

#include <algorithm>

#include "json/json.hpp"
#include "json/reader.hpp"

namespace platform::json {

namespace internal {

bool Reader::record(std::string_view name, const std::vector<std::string>& fields, OptionalStrings& out) {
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

// The value found where `expected` was wanted is read (when it is a scalar) and named.
bool Reader::invalid_type_here(const std::string& expected) {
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
    found = "string " + text::quote_debug(str, text::DebugHidden::unprintable);
  } else if (c == '[' || c == '{') {
    found = c == '[' ? "sequence" : "map";
  } else {
    return peek_fail("expected value");
  }
  return fail(fmt::format("invalid type: {}, expected {}", found, expected));
}

bool Reader::optional_string(std::optional<std::string>& out) {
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

bool Reader::record_elements(std::string_view name, const std::vector<std::string>& fields,
                             OptionalStrings& out) {
  bool first = true;
  for (std::size_t k = 0; k < fields.size(); ++k) {
    int c = 0;
    if (!next_item(first, ']', "expected `,` or `]`", "EOF while parsing a list", c)) return false;
    if (c < 0)
      return fail_unpositioned(fmt::format("invalid length {}, expected struct {} with {} element{}", k, name,
                                           fields.size(), fields.size() == 1 ? "" : "s"));
    if (!optional_string(out[fields[k]])) return false;
  }
  return true;
}

bool Reader::record_members(const std::vector<std::string>& fields, OptionalStrings& out) {
  std::vector<bool> seen(fields.size(), false);
  return each_member([&](std::string name) {
    const auto at = std::find(fields.begin(), fields.end(), name);
    if (at == fields.end()) return colon() && skip_value();
    const auto idx = static_cast<std::size_t>(at - fields.begin());
    if (seen[idx]) return fail_unpositioned(fmt::format("duplicate field `{}`", name));
    seen[idx] = true;
    return colon() && optional_string(out[name]);
  });
}

namespace {

char closing(char open) { return open == '[' ? ']' : '}'; }
const char* eof_inside(char open) {
  return open == '[' ? "EOF while parsing a list" : "EOF while parsing an object";
}
const char* comma_or_closing(char open) {
  return open == '[' ? "expected `,` or `]`" : "expected `,` or `}`";
}

}  // namespace

// A whole value checked for syntax and dropped, without building anything and without a nesting
// limit (it keeps its own stack of open brackets).
bool Reader::skip_value() {
  std::string open;
  while (true) {
    bool opened = false;
    if (!skip_item(open, opened)) return false;
    if (open.empty()) return true;
    bool done = false;
    if (!skip_closings(open, !opened, done)) return false;
    if (done) return true;
    if (open.back() == '{' && !skip_key()) return false;
  }
}

// One scalar, or the opening bracket of a list or map (then `opened`, and pushed on `open`).
bool Reader::skip_item(std::string& open, bool& opened) {
  const int c = skip_ws();
  if (c < 0) return peek_fail("EOF while parsing a value");
  opened = c == '[' || c == '{';
  if (!opened) return skip_scalar(c);
  open.push_back(static_cast<char>(c));
  ++i_;
  return true;
}

bool Reader::skip_scalar(int c) {
  if (c == 'n' || c == 't' || c == 'f') {
    Value v;
    return literal(v);
  }
  if (c == '-' || is_digit(c)) {
    if (c == '-') ++i_;
    return skip_number();
  }
  if (c == '"') {
    ++i_;
    return skip_string();
  }
  return peek_fail("expected value");
}

// Closes what ends here, after an item or right after an opening bracket; stops at a comma (read) or
// before the next item of a bracket just opened, or, `done`, once the outermost bracket is closed.
bool Reader::skip_closings(std::string& open, bool after_item, bool& done) {
  bool accept_comma = after_item;
  while (true) {
    const int c = skip_ws();
    const char frame = open.back();
    if (c == ',' && accept_comma) {
      ++i_;
      return true;
    }
    if (c == closing(frame)) {
      ++i_;
      open.pop_back();
      done = open.empty();
      if (done) return true;
      accept_comma = true;
      continue;
    }
    if (c < 0) return peek_fail(eof_inside(frame));
    if (accept_comma) return peek_fail(comma_or_closing(frame));
    return true;
  }
}

// A member's name and its colon, inside a map.
bool Reader::skip_key() {
  const int c = skip_ws();
  if (c != '"') return peek_fail(c < 0 ? "EOF while parsing an object" : "key must be a string");
  ++i_;
  return skip_string() && colon();
}

bool Reader::skip_number() {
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

}  // namespace internal

std::expected<OptionalStrings, Fault> read_optional_string_record(std::string_view text,
                                                                  std::string_view record_name,
                                                                  const std::vector<std::string>& fields) {
  internal::Reader r(text);
  OptionalStrings out;
  if (!r.record(record_name, fields, out) || !r.end()) return std::unexpected(r.fault());
  return out;
}

}  // namespace platform::json
