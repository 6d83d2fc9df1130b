// The strict reader: values, their fault texts and positions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "json/json.hpp"

namespace json = platform::json;
using json::Value;

namespace {

// Returns the complete fault text, position included, or "(parsed)" when parsing succeeds, so an
// input that wrongly parses still gives a visible mismatch in EXPECT_EQ.
std::string fault_of(std::string_view text) {
  auto r = json::parse(text);
  return r ? std::string("(parsed)") : r.error().text();
}

// One input and the exact text its fault must have, "at line L column C" included.
struct FaultCase {
  std::string in;
  std::string fault;
};

TEST(Parse, FaultTextsAndPositions) {
  // Columns count bytes from 1 on each line. A fault found at a byte is placed at that byte ("x"
  // gives column 1). A fault at end of input is placed at the last byte read ("" gives column 0, "
  // " gives column 3). A line feed starts a new line at column 0. Out-of-range numbers are placed
  // at their last digit: in "[1.8e308]" the final 8 is byte 8.
  const FaultCase cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
      {"x", "expected value at line 1 column 1"},
      {"NaN", "expected value at line 1 column 1"},
      {".5", "expected value at line 1 column 1"},
      {"+1", "expected value at line 1 column 1"},
      {"[,1]", "expected value at line 1 column 2"},
      {"{} {}", "trailing characters at line 1 column 4"},
      {"\"lol\"a", "trailing characters at line 1 column 6"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"{\"a\":1}\n\nx", "trailing characters at line 3 column 1"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[1,\n2,\n]", "trailing comma at line 3 column 1"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\"", "expected `,` or `}` at line 1 column 8"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{,}", "key must be a string at line 1 column 2"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"fals", "EOF while parsing a value at line 1 column 4"},
      {"trUe", "expected ident at line 1 column 3"},
      // strings
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\", "EOF while parsing a string at line 1 column 2"},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\x1F\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 2"},
      {"\"\n\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\ud800\\n\"", "unexpected end of hex escape at line 1 column 9"},
      {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\uD83C\\uFFFF\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\ud800", "EOF while parsing a string at line 1 column 7"},
      {"\"\\u12", "EOF while parsing a string at line 1 column 5"},
      {"\"\\u12x4\"", "invalid escape at line 1 column 7"},
      {"[\"\xFF\"]", "invalid unicode code point at line 1 column 4"},
      // numbers
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"[-]", "invalid number at line 1 column 3"},
      {"01", "invalid number at line 1 column 2"},
      {"-01", "invalid number at line 1 column 3"},
      {"00", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"[1.]", "invalid number at line 1 column 4"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+", "EOF while parsing a value at line 1 column 3"},
      {"1ex", "invalid number at line 1 column 3"},
      {"1.5e", "EOF while parsing a value at line 1 column 4"},
      {"1e999", "number out of range at line 1 column 5"},
      {"-1e999", "number out of range at line 1 column 6"},
      {"[1.8e308]", "number out of range at line 1 column 8"},
      {"1e2147483648", "number out of range at line 1 column 12"},
      {std::string(400, '9'), "number out of range at line 1 column 400"},
      // only space, tab, line feed and carriage return count as white space
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"\xC2\xA0{}", "expected value at line 1 column 1"},
      {"\f1", "expected value at line 1 column 1"},
      {"{}\xC2\xA0", "trailing characters at line 1 column 3"},
  };
  // The input is streamed after a mismatch so the failing case can be identified among the many.
  for (const auto& c : cases) EXPECT_EQ(fault_of(c.in), c.fault) << "input: " << c.in;
}

TEST(Parse, FaultFieldsMatchText) {
  auto r = json::parse("[1,\n  x]");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().what, "expected value");
  EXPECT_EQ(r.error().line, 2u);
  EXPECT_EQ(r.error().column, 3u);
}

// Builds depth brackets around 1. nested(2, false) is "[[1]]" and nested(2, true) is
// {"a":{"a":1}}.
std::string nested(int depth, bool objects) {
  std::string s;
  for (int i = 0; i < depth; ++i) s += objects ? "{\"a\":" : "[";
  s += "1";
  for (int i = 0; i < depth; ++i) s += objects ? "}" : "]";
  return s;
}

// The reader starts with a depth budget of 128, so 127 levels parse and the 128th opening fails.
TEST(Parse, NestingLimit) {
  ASSERT_TRUE(json::parse(nested(127, false)));
  ASSERT_TRUE(json::parse(nested(127, true)));
  EXPECT_EQ(fault_of(nested(128, false)), "recursion limit exceeded at line 1 column 128");
  // Each object level is the five bytes {"a": so the 128th brace sits at 127 * 5 + 1 = 636.
  EXPECT_EQ(fault_of(nested(128, true)), "recursion limit exceeded at line 1 column 636");
  // The fault comes at the 128th bracket, not at end of input, so the rest of the 100000 brackets
  // is never scanned.
  EXPECT_EQ(fault_of(std::string(100000, '[')), "recursion limit exceeded at line 1 column 128");
  // Depth is about nesting, not about how many containers there are.
  std::string wide = "[";
  // There are 1000 siblings, each 100 deep. This passes only if closing a container gives its
  // level back to the budget.
  for (int i = 0; i < 1000; ++i) wide += nested(100, i % 2 == 0) + ",";
  wide += "1]";
  EXPECT_TRUE(json::parse(wide));
  // The writer accepts the deepest value the reader allows and emits it with no white space, so
  // the text round-trips unchanged.
  auto deep = json::parse(nested(127, false));
  EXPECT_EQ(json::write(*deep), nested(127, false));
}

TEST(Parse, Scalars) {
  EXPECT_TRUE(json::parse("null")->is_null());
  // Space, tab, carriage return and line feed are allowed on both sides of the value.
  EXPECT_EQ(*json::parse(" \t\r\ntrue\n"), Value(true));
  EXPECT_EQ(*json::parse("false"), Value(false));
  EXPECT_EQ(*json::parse("\"\""), Value(""));
}

// A non-negative integer up to 2^64-1 stays unsigned, a negative integer down to -2^63 stays
// signed, and anything beyond those or with a fraction or exponent becomes a double. "-0" is also
// a double, because an integer could not keep its sign.
TEST(Parse, IntegersStayExactOthersBecomeDoubles) {
  struct Case {
    std::string in;
    Value::value_t type;
  };
  const Case cases[] = {
      {"0", Value::value_t::number_unsigned},
      {"18446744073709551615", Value::value_t::number_unsigned},
      {"-1", Value::value_t::number_integer},
      {"-9223372036854775808", Value::value_t::number_integer},
      {"18446744073709551616", Value::value_t::number_float},
      {"-9223372036854775809", Value::value_t::number_float},
      {"-0", Value::value_t::number_float},
      {"1.0", Value::value_t::number_float},
      {"1e2", Value::value_t::number_float},
  };
  for (const auto& c : cases) EXPECT_EQ(json::parse(c.in)->type(), c.type) << c.in;

  EXPECT_EQ(json::parse("18446744073709551615")->get<std::uint64_t>(),
            std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(json::parse("-9223372036854775808")->get<std::int64_t>(),
            std::numeric_limits<std::int64_t>::min());
  // 2^64 is exactly representable as a double, so exact equality holds even though it no longer
  // fits an integer.
  EXPECT_EQ(json::parse("18446744073709551616")->get<double>(), 18446744073709551616.0);
  EXPECT_TRUE(std::signbit(json::parse("-0")->get<double>()));
  EXPECT_EQ(json::parse("1E2")->get<double>(), 100.0);
  EXPECT_EQ(json::parse("0.1")->get<double>(), 0.1);
  // Underflow quietly gives zero, with its sign kept, whereas overflow faults as "number out of
  // range".
  EXPECT_EQ(json::parse("1e-400")->get<double>(), 0.0);
  EXPECT_TRUE(std::signbit(json::parse("-1e-400")->get<double>()));
  // A zero significand with a huge exponent, or a huge negative exponent, must give 0. Exponents
  // this long must neither overflow nor be reported as out of range.
  EXPECT_EQ(json::parse("0e99999999999999")->get<double>(), 0.0);
  EXPECT_EQ(json::parse("1e-99999999999999")->get<double>(), 0.0);
  EXPECT_EQ(json::parse("1.7976931348623157e308")->get<double>(), std::numeric_limits<double>::max());
  // Correctly rounded, also where naive digit-by-digit conversion is off by one unit.
  for (const char* s :
       {"2.2250738585072011e-308", "9007199254740993", "0.30000000000000004", "4.9e-324",
        "123456789012345678901234567890e-10", "1.00000000000000011102230246251565404236316680908203125"})
    EXPECT_EQ(json::parse(s)->get<double>(), std::strtod(s, nullptr)) << s;
}

TEST(Parse, StringEscapes) {
  EXPECT_EQ(*json::parse(R"("\"\\\/\b\f\n\r\t")"), Value("\"\\/\b\f\n\r\t"));
  EXPECT_EQ(*json::parse(R"("\u00e9\u00E9\u20ac")"), Value("\xC3\xA9\xC3\xA9\xE2\x82\xAC"));
  EXPECT_EQ(*json::parse(R"("\ud83d\ude00")"), Value("\xF0\x9F\x98\x80"));
  EXPECT_EQ(*json::parse(R"("a\u0000b")"), Value(std::string("a\0b", 3)));
  // Raw multi-byte UTF-8 and DEL (0x7F) pass through unchanged, since only bytes 0x00 to 0x1F are
  // rejected inside strings.
  EXPECT_EQ(*json::parse("\"gr\xC3\xBC\xC3\x9F \x7F\""), Value("gr\xC3\xBC\xC3\x9F \x7F"));
}

TEST(Parse, ContainersAndRepeatedNames) {
  auto v = json::parse(R"( { "b" : [ 1 , -2 , 2.5 , true , false , null , { } , [ ] ] , "a" : "x" } )");
  ASSERT_TRUE(v);
  // The writer emits members in name order, "a" before "b", and drops all white space.
  EXPECT_EQ(json::write(*v), R"({"a":"x","b":[1,-2,2.5,true,false,null,{},[]]})");
  // A repeated name keeps only its last value.
  EXPECT_EQ(json::write(*json::parse(R"({"id":1,"m":"x","id":2})")), R"({"id":2,"m":"x"})");
  // A repeated name whose value is an object replaces that object whole, with no merging.
  EXPECT_EQ(json::write(*json::parse(R"({"a":{"y":1},"a":{"z":2}})")), R"({"a":{"z":2}})");
}

TEST(Parse, FiftyMegabyteString) {
  // 50u << 20 is 52,428,800 bytes. Every 1000th byte is set to 'b' so the content is not uniform.
  std::string big(50u << 20, 'a');
  for (std::size_t i = 0; i < big.size(); i += 1000) big[i] = 'b';
  const std::string doc = "[\"" + big + "\"]";
  auto v = json::parse(doc);
  ASSERT_TRUE(v);
  // The size check proves the string was neither truncated nor split, and the write check proves
  // the round trip is byte-exact.
  EXPECT_EQ((*v)[0].get_ref<const std::string&>().size(), big.size());
  EXPECT_EQ(json::write(*v), doc);
}

}  // namespace
