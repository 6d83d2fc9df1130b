// How a value is named in the typed record reader's "invalid type: {}, expected {}" texts.
#include <fmt/format.h>

#include <charconv>
#include <cmath>

#include "json/json.hpp"
#include "json/reader.hpp"
#include "text/escape.hpp"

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
      return "string " + text::quote_debug(v.get_ref<const std::string&>(), text::DebugHidden::unprintable);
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
