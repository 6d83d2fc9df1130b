// The writer: compact JSON text, strings as text::append_json_string writes them, doubles in their shortest
// form, and values that carry JSON text written already.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <utility>

#include "json/json.hpp"
#include "text/escape.hpp"

namespace platform::json {

namespace {

using text::append_json_string;

// The shortest round-trip form with the layout of the usual JSON writers: plain up to 16 integer
// digits ("1.0", "100.0", "0.00001"), else an exponent without '+' or leading zeros ("1e20", "1e-7").
void write_double(std::string& out, double d) {
  // NaN and the infinities have no JSON spelling; null keeps the output valid JSON.
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  // signbit is also set for -0.0, which therefore writes "-0.0"; everything below works on the
  // magnitude.
  if (std::signbit(d)) {
    out.push_back('-');
    d = -d;
  }
  if (d == 0) {
    out += "0.0";
    return;
  }
  char buf[64];
  // Scientific format without a precision gives the shortest digits that read back to the same
  // double, e.g. 123.456 as "1.23456e+02".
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
  // k is how many zeros follow the digits before the point: for 123.456, kk = 3 and length = 6
  // give k = -3.
  const int k = kk - length;
  // A whole number of at most 16 digits: 1e15 gives digits "1", kk = 16, k = 15, so "1" plus 15
  // zeros plus ".0"; 1e16 has kk = 17 and takes the exponent form.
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
    // Exponent form, e.g. 1.5e300: digits "15", kk = 301, written "1.5" then "e300"; to_string
    // adds no '+' or padding.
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

namespace {

// Shared by both write overloads; objects are written in the order the value type iterates its
// members, which the member-order test shows sorted for Value and in insertion order for
// OrderedValue.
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
      append_json_string(out, v.template get_ref<const std::string&>());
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
        append_json_string(out, it.key());
        out.push_back(':');
        write_value(out, it.value());
      }
      out.push_back('}');
      break;
    }
    // Binary data is written as an array of its byte values, each 0 to 255.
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

}  // namespace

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

}  // namespace platform::json
