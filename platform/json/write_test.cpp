// The writer: compact text, escapes, doubles, pre-written JSON text.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "json/json.hpp"
#include "text/escape.hpp"

namespace json = platform::json;
using json::Value;

namespace {

// Each case checks both the text and that parsing it gives the same double back, so the form is
// exact as well as short; 1e15 and 1e16 sit on the 16-digit boundary, 1e-5 and 1e-7 on the small
// one.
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
    // Values that are not finite write null, which cannot parse back to them.
    if (std::isfinite(d)) {
      EXPECT_EQ(json::parse(s)->get<double>(), d) << s;
    }
  }
}

TEST(Write, IntegersExact) {
  EXPECT_EQ(json::write(Value(std::numeric_limits<std::uint64_t>::max())), "18446744073709551615");
  EXPECT_EQ(json::write(Value(std::numeric_limits<std::int64_t>::min())), "-9223372036854775808");
  // "-0" parses as a floating negative zero, written "-0.0", while 0 and 7 stay integers.
  EXPECT_EQ(json::write(*json::parse("[0,-0,7]")), "[0,-0.0,7]");
}

TEST(Write, StringEscaping) {
  // The length 17 is given because the text begins with a NUL byte, which would otherwise end it
  // at once.
  const std::string raw("\x00\x01\x1f\x7f\"\\/\b\f\n\r\t\xC3\xA9\xE2\x80\xA8", 17);
  const std::string want = R"("\u0000\u0001\u001f)"
                           "\x7f"
                           R"(\"\\/\b\f\n\r\t)"
                           "\xC3\xA9\xE2\x80\xA8\"";
  EXPECT_EQ(json::write(Value(raw)), want);
  EXPECT_EQ(json::parse(want)->get<std::string>(), raw);
  // Invalid bytes never make the writer fail: they become U+FFFD, in keys too.
  Value bad = {{"k\xFF", "v\xC0\x80"}};
  EXPECT_EQ(json::write(bad), "{\"k\xEF\xBF\xBD\":\"v\xEF\xBF\xBD\xEF\xBF\xBD\"}");
}

TEST(Write, AppendStringEscapesAsWriteDoes) {
  // Writing after "[1," shows append_json_string keeps what the string held; the inputs include an
  // empty string, invalid and cut-off byte sequences, and a quote after 100 characters.
  for (const std::string& raw : {std::string("\x00\x01\x1f\x7f\"\\/\b\f\n\r\t\xC3\xA9\xE2\x80\xA8", 17),
                                 std::string("k\xFF"), std::string("v\xC0\x80\xED\xA0\x80 cut \xE2\x82"),
                                 std::string(), std::string(100, 'a') + "\"" + std::string(9, 'b')}) {
    std::string out = "[1,";
    platform::text::append_json_string(out, raw);
    EXPECT_EQ(out, "[1," + json::write(Value(raw))) << raw;
  }
}

TEST(Write, MemberOrder) {
  // Value orders member names bytewise, so "Z" comes before the lowercase names whatever order
  // they were given in.
  Value sorted = {{"result", Value::object()}, {"jsonrpc", "2.0"}, {"id", 1}, {"Z", 0}};
  EXPECT_EQ(json::write(sorted), R"({"Z":0,"id":1,"jsonrpc":"2.0","result":{}})");
  json::OrderedValue ordered;
  ordered["path"] = "p";
  ordered["name"] = "n";
  ordered["children"] = json::OrderedValue::array();
  EXPECT_EQ(json::write(ordered), R"({"path":"p","name":"n","children":[]})");
}

TEST(Write, RoundTrips) {
  // Each document is already compact, so equal output shows the writer spells escapes, -0.0, 1e-7
  // and the 64-bit extremes as the parser's input did.
  for (const char* doc : {R"({"a":[1,2,{"b":null}],"c":"\u0000\"\n"})", "[]", "{}", "\"\"", "-12",
                          "[1.5,-0.0,1e-7,18446744073709551615,-9223372036854775808]", "[[[[[]]]]]"}) {
    auto v = json::parse(doc);
    ASSERT_TRUE(v) << doc;
    EXPECT_EQ(json::write(*v), doc);
  }
}

}  // namespace
