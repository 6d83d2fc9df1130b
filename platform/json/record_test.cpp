// The typed record reader and how it names a value of the wrong type.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "json/json.hpp"

namespace json = platform::json;
using json::Value;

namespace {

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
  // EXPECT rather than ASSERT, so a mismatch in one case still lets every later case run and be
  // reported.
  for (const auto& [v, s] : cases) EXPECT_EQ(json::describe_unexpected(v), s);
}

// ---- the typed record reader --------------------------------------------------------------------------

struct RecordCase {
  std::string doc;
  // Compared with std::optional equality, so nullopt stands both for a null member and for an
  // absent one; it is not checked when fault is set.
  std::optional<std::string> vault;  // expected value when the read succeeds
  std::string fault;                 // expected fault text, empty when the read succeeds
};

// Each document is read as struct Config with the single field vault. Positions in fault texts are
// 1-based lines and columns of the last character taken: in {"vault":1} the 1 is the tenth
// character, hence column 10, and in {"vault":true} the whole literal has been taken, reaching
// column 13. A wrong-typed array or object is reported before its bracket (column 9), and empty
// text gives column 0.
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
    // Returns an expected holding, keyed by field name, the optional string of each requested
    // field, or an error whose text() is the fault.
    auto r = json::read_optional_string_record(c.doc, "Config", {"vault"});
    if (c.fault.empty()) {
      // gtest evaluates the streamed message only when the assertion fails, so r.error() is read
      // only when r holds an error.
      ASSERT_TRUE(r) << c.doc << ": " << r.error().text();
      // A requested field gets exactly one entry even when the document omits it or gives null, so
      // at() below finds it.
      ASSERT_EQ(r->count("vault"), 1u) << c.doc;
      EXPECT_EQ(r->at("vault"), c.vault) << c.doc;
    } else {
      ASSERT_FALSE(r) << c.doc;
      EXPECT_EQ(r.error().text(), c.fault) << c.doc;
    }
  }
}

// A skipped member nested 5000 arrays deep must neither fail nor stop vault from being read after
// it.
TEST(ReadRecord, SkippedMembersHaveNoNestingLimit) {
  // Builds {"x":[[…1…]],"vault":"v"} with 5000 opening and 5000 closing brackets around the 1.
  const std::string doc =
      "{\"x\":" + std::string(5000, '[') + "1" + std::string(5000, ']') + ",\"vault\":\"v\"}";
  auto r = json::read_optional_string_record(doc, "Config", {"vault"});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->at("vault"), "v");
}

// Two fields: object members may come in any order, and an array is matched to the fields by
// position in the order the field list gives.
TEST(ReadRecord, SeveralFields) {
  const std::vector<std::string> fields = {"a", "b"};
  auto both = json::read_optional_string_record(R"({"b":"y","a":"x"})", "Pair", fields);
  ASSERT_TRUE(both);
  EXPECT_EQ(both->at("a"), "x");
  EXPECT_EQ(both->at("b"), "y");
  // "x" goes to a and null to b, which then holds nullopt rather than an empty string.
  auto by_position = json::read_optional_string_record(R"(["x",null])", "Pair", fields);
  ASSERT_TRUE(by_position);
  EXPECT_EQ(by_position->at("a"), "x");
  EXPECT_EQ(by_position->at("b"), std::nullopt);
  // Too few elements are reported at the closing bracket, column 5, with the plural "elements"
  // that two fields call for; Config's one field reads "1 element".
  EXPECT_EQ(json::read_optional_string_record(R"(["x"])", "Pair", fields).error().text(),
            "invalid length 1, expected struct Pair with 2 elements at line 1 column 5");
  // The second "b" ends at column 12, where the duplicate is reported before its value is read.
  EXPECT_EQ(json::read_optional_string_record(R"({"b":"y","b":"z"})", "Pair", fields).error().text(),
            "duplicate field `b` at line 1 column 12");
  EXPECT_EQ(json::read_optional_string_record("{\"a\":\"x\",\n\"b\":7}", "Pair", fields).error().text(),
            "invalid type: integer `7`, expected a string at line 2 column 5");
}

}  // namespace
