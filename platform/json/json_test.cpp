/*
 * Tests that pin down the JSON module's observable behaviour: parse's exact fault texts with their
 * line and column, its nesting limit, how numbers are typed, string escapes, member order and
 * round trips through write, the phrases of describe_unexpected, and every outcome of the
 * optional-string record reader. Most tests are tables of input and expected output checked in a
 * loop, with the input streamed into the failure message. The helpers fault_of and nested build
 * the inputs and results that several tests share.
 */
#include "json/json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

namespace json = platform::json;
using json::Value;

namespace {

// Turns a parse result into its fault text, so a table can compare plain strings.
std::string fault_of(std::string_view text) {
  auto r = json::parse(text);
  // An input that parses yields "(parsed)", which matches no fault text, so the case fails with a
  // readable mismatch rather than an error access on a value.
  return r ? std::string("(parsed)") : r.error().text();
}

struct FaultCase {
  std::string in;
  std::string fault;
};

// The column counts bytes on the current line up to the one at which the reader stopped. For
// example, "{} {}" stops on the second '{', the fourth byte, so the column is 4. Empty input gives
// column 0. Keyword prefixes ("nul", "tru") are EOF faults, while a wrong byte is "expected
// ident".
TEST(Parse, FaultTextsAndPositions) {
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
  // The input is streamed after the assertion, so a failing row shows which case broke.
  for (const auto& c : cases) EXPECT_EQ(fault_of(c.in), c.fault) << "input: " << c.in;
}

TEST(Parse, FaultFieldsMatchText) {
  auto r = json::parse("[1,\n  x]");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().what, "expected value");
  EXPECT_EQ(r.error().line, 2u);
  EXPECT_EQ(r.error().column, 3u);
}

// Builds depth levels around 1: depth 2 gives "[[1]]" or {"a":{"a":1}}. Each object level adds
// five bytes of prefix, which the column arithmetic in NestingLimit relies on.
std::string nested(int depth, bool objects) {
  std::string s;
  for (int i = 0; i < depth; ++i) s += objects ? "{\"a\":" : "[";
  s += "1";
  for (int i = 0; i < depth; ++i) s += objects ? "}" : "]";
  return s;
}

// 127 levels is the deepest accepted nesting for both kinds of container, and the 128th opening is
// refused.
TEST(Parse, NestingLimit) {
  ASSERT_TRUE(json::parse(nested(127, false)));
  ASSERT_TRUE(json::parse(nested(127, true)));
  EXPECT_EQ(fault_of(nested(128, false)), "recursion limit exceeded at line 1 column 128");
  // 127 object prefixes of five bytes fill 635 columns, so the refused 128th '{' is column 636.
  EXPECT_EQ(fault_of(nested(128, true)), "recursion limit exceeded at line 1 column 636");
  // A run of 100000 brackets still stops at the 128th, so the reader never descends beyond the
  // limit.
  EXPECT_EQ(fault_of(std::string(100000, '[')), "recursion limit exceeded at line 1 column 128");
  // Depth is about nesting, not about how many containers there are.
  std::string wide = "[";
  // A thousand siblings, each 100 deep and alternating arrays with objects, pass because depth is
  // given back each time a container closes.
  for (int i = 0; i < 1000; ++i) wide += nested(100, i % 2 == 0) + ",";
  wide += "1]";
  EXPECT_TRUE(json::parse(wide));
  auto deep = json::parse(nested(127, false));
  // The deepest accepted value also writes back byte for byte.
  EXPECT_EQ(json::write(*deep), nested(127, false));
}

TEST(Parse, Scalars) {
  EXPECT_TRUE(json::parse("null")->is_null());
  EXPECT_EQ(*json::parse(" \t\r\ntrue\n"), Value(true));
  EXPECT_EQ(*json::parse("false"), Value(false));
  EXPECT_EQ(*json::parse("\"\""), Value(""));
}

// Integers within u64, or negative integers down to i64's least value, keep an integer type.
// Anything past those limits, minus zero, a fraction or an exponent becomes a double.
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
  EXPECT_EQ(json::parse("18446744073709551616")->get<double>(), 18446744073709551616.0);
  // "-0" is read as a double so that its sign survives.
  EXPECT_TRUE(std::signbit(json::parse("-0")->get<double>()));
  // An upper-case exponent letter is accepted.
  EXPECT_EQ(json::parse("1E2")->get<double>(), 100.0);
  EXPECT_EQ(json::parse("0.1")->get<double>(), 0.1);
  // Underflow rounds to zero instead of failing, and the next line shows the sign is kept.
  EXPECT_EQ(json::parse("1e-400")->get<double>(), 0.0);
  EXPECT_TRUE(std::signbit(json::parse("-1e-400")->get<double>()));
  // An exponent too big for 32 bits is no range fault when the significand is zero: the value
  // vanishes to 0.
  EXPECT_EQ(json::parse("0e99999999999999")->get<double>(), 0.0);
  // A huge negative exponent also vanishes to zero.
  EXPECT_EQ(json::parse("1e-99999999999999")->get<double>(), 0.0);
  EXPECT_EQ(json::parse("1.7976931348623157e308")->get<double>(), std::numeric_limits<double>::max());
  // Correctly rounded, also where naive digit-by-digit conversion is off by one unit.
  for (const char* s :
       {"2.2250738585072011e-308", "9007199254740993", "0.30000000000000004", "4.9e-324",
        "123456789012345678901234567890e-10", "1.00000000000000011102230246251565404236316680908203125"})
    EXPECT_EQ(json::parse(s)->get<double>(), std::strtod(s, nullptr)) << s;
}

// Covers all eight one-letter escapes, hex escapes in either case, and a surrogate pair joined
// into one four-byte UTF-8 character.
TEST(Parse, StringEscapes) {
  EXPECT_EQ(*json::parse(R"("\"\\\/\b\f\n\r\t")"), Value("\"\\/\b\f\n\r\t"));
  EXPECT_EQ(*json::parse(R"("\u00e9\u00E9\u20ac")"), Value("\xC3\xA9\xC3\xA9\xE2\x82\xAC"));
  EXPECT_EQ(*json::parse(R"("\ud83d\ude00")"), Value("\xF0\x9F\x98\x80"));
  EXPECT_EQ(*json::parse(R"("a\u0000b")"), Value(std::string("a\0b", 3)));
  // Raw multi-byte UTF-8 and the DEL byte pass through unchanged.
  EXPECT_EQ(*json::parse("\"gr\xC3\xBC\xC3\x9F \x7F\""), Value("gr\xC3\xBC\xC3\x9F \x7F"));
}

// White space around every token is accepted. The writer puts members in sorted name order, so "a"
// comes out before "b".
TEST(Parse, ContainersAndRepeatedNames) {
  auto v = json::parse(R"( { "b" : [ 1 , -2 , 2.5 , true , false , null , { } , [ ] ] , "a" : "x" } )");
  ASSERT_TRUE(v);
  EXPECT_EQ(json::write(*v), R"({"a":"x","b":[1,-2,2.5,true,false,null,{},[]]})");
  // The repeated "id" keeps its last value, 2, in its sorted position.
  EXPECT_EQ(json::write(*json::parse(R"({"id":1,"m":"x","id":2})")), R"({"id":2,"m":"x"})");
  // A repeated name replaces the whole earlier object; it does not merge the two.
  EXPECT_EQ(json::write(*json::parse(R"({"a":{"y":1},"a":{"z":2}})")), R"({"a":{"z":2}})");
}

// The string is 50 MiB (52428800 bytes), with a 'b' every 1000 bytes, so a lost or shifted chunk
// changes the result and not only its length.
TEST(Parse, FiftyMegabyteString) {
  std::string big(50u << 20, 'a');
  for (std::size_t i = 0; i < big.size(); i += 1000) big[i] = 'b';
  const std::string doc = "[\"" + big + "\"]";
  auto v = json::parse(doc);
  ASSERT_TRUE(v);
  EXPECT_EQ((*v)[0].get_ref<const std::string&>().size(), big.size());
  EXPECT_EQ(json::write(*v), doc);
}

// Doubles always show a point or an exponent. Positional form is used up to 1e15 and from 1e-5 on;
// beyond that, exponent form. NaN and infinity are written as null.
TEST(Write, DoublesInShortestRoundTripForm) {
  const std::pair<double, std::string> cases[] = {
      {2.5, "2.5"},
      {1.0, "1.0"},
      {100.0, "100.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {-1.5, "-1.5"},
      {0.1, "0.1"},
      {0.3, "0.3"},
      {123.456, "123.456"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1e20, "1e20"},
      {1.5e300, "1.5e300"},
      {1.2345678901234568e29, "1.2345678901234568e29"},
      {1e-5, "0.00001"},
      {1.25e-5, "0.0000125"},
      {1e-7, "1e-7"},
      {1.5e-7, "1.5e-7"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& [d, s] : cases) {
    EXPECT_EQ(json::write(Value(d)), s);
    // Only finite values are read back, since "null" parses to null and not to a double.
    if (std::isfinite(d)) {
      EXPECT_EQ(json::parse(s)->get<double>(), d) << s;
    }
  }
}

TEST(Write, IntegersExact) {
  EXPECT_EQ(json::write(Value(std::numeric_limits<std::uint64_t>::max())), "18446744073709551615");
  EXPECT_EQ(json::write(Value(std::numeric_limits<std::int64_t>::min())), "-9223372036854775808");
  // "0" stays an integer and "-0" becomes a double, so the same array writes 0 and -0.0.
  EXPECT_EQ(json::write(*json::parse("[0,-0,7]")), "[0,-0.0,7]");
}

TEST(Write, StringEscaping) {
  // 17 bytes: twelve ASCII bytes, then a two-byte character, then a three-byte one. The explicit
  // length keeps the leading NUL.
  const std::string raw("\x00\x01\x1f\x7f\"\\/\b\f\n\r\t\xC3\xA9\xE2\x80\xA8", 17);
  const std::string want = R"("\u0000\u0001\u001f)"
                           "\x7f"
                           R"(\"\\/\b\f\n\r\t)"
                           "\xC3\xA9\xE2\x80\xA8\"";
  EXPECT_EQ(json::write(Value(raw)), want);
  // Reading the written text gives back the raw bytes exactly.
  EXPECT_EQ(json::parse(want)->get<std::string>(), raw);
  // Invalid bytes never make the writer fail: they become U+FFFD, in keys too.
  Value bad = {{"k\xFF", "v\xC0\x80"}};
  // Each invalid byte is replaced on its own, so the two-byte overlong "\xC0\x80" becomes two
  // U+FFFD, and the key is cleaned the same way.
  EXPECT_EQ(json::write(bad), "{\"k\xEF\xBF\xBD\":\"v\xEF\xBF\xBD\xEF\xBF\xBD\"}");
}

// append_string must add exactly what write gives for the same string, after text already in the
// buffer. Cases include invalid and cut-off UTF-8, the empty string, and a quote after 100 plain
// bytes.
TEST(Write, AppendStringEscapesAsWriteDoes) {
  for (const std::string& raw : {std::string("\x00\x01\x1f\x7f\"\\/\b\f\n\r\t\xC3\xA9\xE2\x80\xA8", 17),
                                 std::string("k\xFF"), std::string("v\xC0\x80\xED\xA0\x80 cut \xE2\x82"),
                                 std::string(), std::string(100, 'a') + "\"" + std::string(9, 'b')}) {
    std::string out = "[1,";
    json::append_string(out, raw);
    EXPECT_EQ(out, "[1," + json::write(Value(raw))) << raw;
  }
}

TEST(Write, MemberOrder) {
  Value sorted = {{"result", Value::object()}, {"jsonrpc", "2.0"}, {"id", 1}, {"Z", 0}};
  // Value sorts member names bytewise, so upper-case "Z" comes before "id".
  EXPECT_EQ(json::write(sorted), R"({"Z":0,"id":1,"jsonrpc":"2.0","result":{}})");
  json::OrderedValue ordered;
  ordered["path"] = "p";
  ordered["name"] = "n";
  ordered["children"] = json::OrderedValue::array();
  // OrderedValue keeps insertion order instead.
  EXPECT_EQ(json::write(ordered), R"({"path":"p","name":"n","children":[]})");
}

// Each document is already in write's form, so parse then write must reproduce it byte for byte.
TEST(Write, RoundTrips) {
  for (const char* doc : {R"({"a":[1,2,{"b":null}],"c":"\u0000\"\n"})", "[]", "{}", "\"\"", "-12",
                          "[1.5,-0.0,1e-7,18446744073709551615,-9223372036854775808]", "[[[[[]]]]]"}) {
    auto v = json::parse(doc);
    ASSERT_TRUE(v) << doc;
    EXPECT_EQ(json::write(*v), doc);
  }
}

TEST(DescribeUnexpected, NamesEachKind) {
  const std::pair<Value, std::string> cases[] = {
      {Value(nullptr), "null"},
      {Value(true), "boolean `true`"},
      {Value(false), "boolean `false`"},
      {Value(5u), "integer `5`"},
      {Value(-5), "integer `-5`"},
      {Value(2.5), "floating point `2.5`"},
      {Value(1.0), "floating point `1.0`"},
      {Value(-0.0), "floating point `-0.0`"},
      {Value(1e20), "floating point `100000000000000000000.0`"},
      {Value(1e-7), "floating point `0.0000001`"},
      {Value("x"), "string \"x\""},
      {Value("a\"b\\c\n\t\r"), R"(string "a\"b\\c\n\t\r")"},
      {Value(std::string("\0\x1b\x7f", 3)), R"(string "\0\u{1b}\u{7f}")"},
      {Value("caf\xC3\xA9 \xE2\x82\xAC '"), "string \"caf\xC3\xA9 \xE2\x82\xAC '\""},
      {Value("e\xCC\x81"), R"(string "e\u{301}")"},
      {Value("\xC2\xA0\xE2\x80\x8B"), R"(string "\u{a0}\u{200b}")"},
      {Value::array(), "sequence"},
      {Value::object(), "map"},
  };
  for (const auto& [v, s] : cases) EXPECT_EQ(json::describe_unexpected(v), s);
}

// ---- the typed record reader --------------------------------------------------------------------------

struct RecordCase {
  // The JSON text handed to the reader.
  std::string doc;
  std::optional<std::string> vault;  // expected value when the read succeeds
  std::string fault;                 // expected fault text, empty when the read succeeds
};

// Every case reads a record named "Config" with the single field "vault". Unknown members are
// skipped even when parse-level checks would reject them, such as 1e999 or a lone surrogate
// escape. An escaped key that decodes to "vault" still matches it.
TEST(ReadRecord, ConfigOutcomes) {
  const std::vector<RecordCase> cases = {
      {R"({"vault":"/Users/a/Vault"})", "/Users/a/Vault", ""},
      {R"({"vault":null})", std::nullopt, ""},
      {R"({})", std::nullopt, ""},
      {" \t\r\n{ \"vault\" : \" padded \" }\n", " padded ", ""},
      {R"({"other":[1,{"x":null}],"vault":"a","n":-1.5e3,"t":true,"s":"\ud800"})", "a", ""},
      {R"({"deep":[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]})",
       std::nullopt, ""},
      {R"({"x":1e999,"vault":"a\"b\\c"})", "a\"b\\c", ""},
      {R"({"va\u0075lt":"escaped key"})", "escaped key", ""},
      {R"({"vault":"a\u0000b"})", std::string("a\0b", 3), ""},
      {R"(["a"])", "a", ""},
      {R"([null])", std::nullopt, ""},
      {R"([ "a" ] )", "a", ""},
      // wrong types
      {R"({"vault":1})", std::nullopt, "invalid type: integer `1`, expected a string at line 1 column 10"},
      {R"({"vault":-1})", std::nullopt, "invalid type: integer `-1`, expected a string at line 1 column 11"},
      {R"({"vault":2.5})", std::nullopt,
       "invalid type: floating point `2.5`, expected a string at line 1 column 12"},
      {R"({"vault":true})", std::nullopt,
       "invalid type: boolean `true`, expected a string at line 1 column 13"},
      {R"({"vault":false})", std::nullopt,
       "invalid type: boolean `false`, expected a string at line 1 column 14"},
      {R"({"vault":[]})", std::nullopt, "invalid type: sequence, expected a string at line 1 column 9"},
      {R"({"vault":{}})", std::nullopt, "invalid type: map, expected a string at line 1 column 9"},
      {R"({"vault":})", std::nullopt, "expected value at line 1 column 10"},
      {R"([1])", std::nullopt, "invalid type: integer `1`, expected a string at line 1 column 2"},
      {R"("x")", std::nullopt, "invalid type: string \"x\", expected struct Config at line 1 column 3"},
      {R"(null)", std::nullopt, "invalid type: null, expected struct Config at line 1 column 4"},
      {R"(5)", std::nullopt, "invalid type: integer `5`, expected struct Config at line 1 column 1"},
      {R"(-0)", std::nullopt,
       "invalid type: floating point `-0.0`, expected struct Config at line 1 column 2"},
      {R"(true)", std::nullopt, "invalid type: boolean `true`, expected struct Config at line 1 column 4"},
      // repeated member: reported once the second name has been read
      {R"({"vault":"a","vault":"b"})", std::nullopt, "duplicate field `vault` at line 1 column 20"},
      {R"({"vault":"a","vault" :"b"})", std::nullopt, "duplicate field `vault` at line 1 column 21"},
      {R"({"vault":null,"vault":"b"})", std::nullopt, "duplicate field `vault` at line 1 column 21"},
      // by position
      {R"([])", std::nullopt, "invalid length 0, expected struct Config with 1 element at line 1 column 2"},
      {R"([ ])", std::nullopt, "invalid length 0, expected struct Config with 1 element at line 1 column 3"},
      {R"(["a","b"])", std::nullopt, "trailing characters at line 1 column 6"},
      {R"(["a",null,3])", std::nullopt, "trailing characters at line 1 column 6"},
      {R"(["a",])", std::nullopt, "trailing comma at line 1 column 6"},
      {R"(["a" "b"])", std::nullopt, "trailing characters at line 1 column 6"},
      {R"(["a")", std::nullopt, "EOF while parsing a list at line 1 column 4"},
      // empty text and what follows the value
      {"", std::nullopt, "EOF while parsing a value at line 1 column 0"},
      {"  \n ", std::nullopt, "EOF while parsing a value at line 2 column 1"},
      {"{} x", std::nullopt, "trailing characters at line 1 column 4"},
      {R"({"vault":"a"} {})", std::nullopt, "trailing characters at line 1 column 15"},
      // syntax
      {"{", std::nullopt, "EOF while parsing an object at line 1 column 1"},
      {"[", std::nullopt, "EOF while parsing a list at line 1 column 1"},
      {R"({"vault":"a",})", std::nullopt, "trailing comma at line 1 column 14"},
      {R"({"vault"})", std::nullopt, "expected `:` at line 1 column 9"},
      {R"({"vault":nul})", std::nullopt, "expected ident at line 1 column 13"},
      {"{\"vault\":\"a\x01\"}", std::nullopt,
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 12"},
      {R"({"vault":"\ud800"})", std::nullopt, "unexpected end of hex escape at line 1 column 17"},
      // a raw tab: the same place whether the string is kept or skipped
      {"{\"vault\":\"a\tb\"}", std::nullopt,
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 12"},
      {"{\"other\":\"a\tb\"}", std::nullopt,
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 12"},
      {"{\"other\":[\"\\u12\"],\"vault\":\"a\"}", std::nullopt, "invalid escape at line 1 column 17"},
      {R"({1:"a"})", std::nullopt, "key must be a string at line 1 column 2"},
      {"\xEF\xBB\xBF{}", std::nullopt, "expected value at line 1 column 1"},
      // skipped members are still checked
      {R"({"x":[1,]})", std::nullopt, "expected value at line 1 column 9"},
      {R"({"x":[1 2]})", std::nullopt, "expected `,` or `]` at line 1 column 9"},
      {R"({"x":{"a":1,}})", std::nullopt, "key must be a string at line 1 column 13"},
      {R"({"x":{"a" 1}})", std::nullopt, "expected `:` at line 1 column 11"},
      {R"({"x":[})", std::nullopt, "expected value at line 1 column 7"},
      {R"({"x":[1)", std::nullopt, "EOF while parsing a list at line 1 column 7"},
      {R"({"x":"\q"})", std::nullopt, "invalid escape at line 1 column 8"},
      {R"({"x":01})", std::nullopt, "invalid number at line 1 column 7"},
      {R"({"x":1.})", std::nullopt, "invalid number at line 1 column 8"},
      {R"({"x":-})", std::nullopt, "invalid number at line 1 column 7"},
      {R"({"x":1e})", std::nullopt, "invalid number at line 1 column 8"},
      {R"({"x":tru})", std::nullopt, "expected ident at line 1 column 9"},
      {R"({"x":"abc)", std::nullopt, "EOF while parsing a string at line 1 column 9"},
  };
  for (const auto& c : cases) {
    auto r = json::read_optional_string_record(c.doc, "Config", {"vault"});
    if (c.fault.empty()) {
      ASSERT_TRUE(r) << c.doc << ": " << r.error().text();
      // A successful read always holds the field, as nullopt when it is absent or null.
      ASSERT_EQ(r->count("vault"), 1u) << c.doc;
      EXPECT_EQ(r->at("vault"), c.vault) << c.doc;
    } else {
      ASSERT_FALSE(r) << c.doc;
      // Comparing the full text checks the message and the position together.
      EXPECT_EQ(r.error().text(), c.fault) << c.doc;
    }
  }
}

// A 5000-deep array inside a skipped member is accepted, even though parse refuses anything past
// 127 levels.
TEST(ReadRecord, SkippedMembersHaveNoNestingLimit) {
  const std::string doc = "{\"x\":" + nested(5000, false) + ",\"vault\":\"v\"}";
  auto r = json::read_optional_string_record(doc, "Config", {"vault"});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->at("vault"), "v");
}

TEST(ReadRecord, SeveralFields) {
  const std::vector<std::string> fields = {"a", "b"};
  auto both = json::read_optional_string_record(R"({"b":"y","a":"x"})", "Pair", fields);
  ASSERT_TRUE(both);
  EXPECT_EQ(both->at("a"), "x");
  EXPECT_EQ(both->at("b"), "y");
  // A sequence fills the fields in the order given, so "x" goes to "a" and null to "b".
  auto by_position = json::read_optional_string_record(R"(["x",null])", "Pair", fields);
  ASSERT_TRUE(by_position);
  EXPECT_EQ(by_position->at("a"), "x");
  EXPECT_EQ(by_position->at("b"), std::nullopt);
  // One element for two fields gives "invalid length 1", with "elements" in the plural, placed
  // after the closing bracket at column 5.
  EXPECT_EQ(json::read_optional_string_record(R"(["x"])", "Pair", fields).error().text(),
            "invalid length 1, expected struct Pair with 2 elements at line 1 column 5");
  EXPECT_EQ(json::read_optional_string_record(R"({"b":"y","b":"z"})", "Pair", fields).error().text(),
            "duplicate field `b` at line 1 column 12");
  EXPECT_EQ(json::read_optional_string_record("{\"a\":\"x\",\n\"b\":7}", "Pair", fields).error().text(),
            "invalid type: integer `7`, expected a string at line 2 column 5");
}

}  // namespace
