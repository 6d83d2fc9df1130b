// JSON for both programs: values are nlohmann's (objects as maps sorted by member name, which is the
// memory server's wire order; ordered_json where a record's own member order matters), read by our own
// strict reader whose fault texts and positions follow the usual "{fault} at line {l} column {c}" form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::json {

using Value = nlohmann::json;
using OrderedValue = nlohmann::ordered_json;

struct Fault {
  std::string what;          // e.g. "expected value", "trailing characters", "recursion limit exceeded"
  std::size_t line;          // 1-based
  std::size_t column;        // of the last byte read (0 before the first byte of a line)
  std::string text() const;  // "{what} at line {line} column {column}"
};

// Exactly one JSON value with only space, tab, line feed and carriage return around it; nesting deeper
// than 127 levels is "recursion limit exceeded"; a repeated member name keeps the last value; integers
// that fit i64/u64 stay exact, other numbers become doubles. Input must be UTF-8.
std::expected<Value, Fault> parse(std::string_view text);

// Compact JSON: no white space, strings (member names too) as platform::text::append_json_string writes
// them: '"' and '\' escaped, control characters as \b \t \n \f \r or \u00xx (lower-case hex), everything
// else (DEL and non-ASCII included) as its UTF-8 bytes, invalid UTF-8 as U+FFFD. Integers exact, other
// numbers in the shortest form that reads back as the same double, with no '+' in an exponent ("1e20").
std::string write(const Value& v);
std::string write(const OrderedValue& v);

// How a value that has the wrong type is named in "invalid type: {}, expected {}" texts:
// "null", "boolean `true`", "integer `5`", "floating point `2.5`", "string \"x\"", "sequence", "map".
std::string describe_unexpected(const Value& v);

// Reads a record whose members are all optional strings (a string or null), by name, the way a typed
// reader does: unknown members are skipped whatever their values; a repeated known member fails with
// "duplicate field `{}`"; a known member of another type fails with "invalid type: {}, expected a string";
// a sequence is read by position ("invalid length 0, expected struct {name} with N element(s)", extra
// elements are "trailing characters", one followed by a comma and the bracket "trailing comma"); any
// other value is "invalid type: {}, expected struct {name}"; empty input "EOF while parsing a value".
// Each fault carries the position at which the reader stopped.
using OptionalStrings = std::map<std::string, std::optional<std::string>, std::less<>>;
std::expected<OptionalStrings, Fault> read_optional_string_record(std::string_view text,
                                                                  std::string_view record_name,
                                                                  const std::vector<std::string>& fields);

}  // namespace platform::json
