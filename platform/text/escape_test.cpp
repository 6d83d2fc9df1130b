// The escapes side by side: one input under every format shows where their rules part.
#include "text/escape.hpp"

#include <gtest/gtest.h>

#include <string>

namespace text = platform::text;

namespace {

// Wraps the appending JSON writer so each case compares a fresh string that holds only its own
// quoted output.
std::string json(std::string_view s) {
  std::string out;
  text::append_json_string(out, s);
  return out;
}
std::string debug_ascii(std::string_view s) {
  return text::quote_debug(s, text::DebugHidden::ascii_controls);
}
std::string debug_unprintable(std::string_view s) {
  return text::quote_debug(s, text::DebugHidden::unprintable);
}

// Only debug_unprintable is skipped when empty; every other field is compared as it stands, so the
// empty log string in the first case is the expected output.
struct EscapeCase {
  const char* what;
  std::string in;
  std::string json, debug_ascii, debug_unprintable, toml, log;  // empty: not that format's input
};

TEST(Escape, EachFormatByItsOwnRules) {
  // Built by count, because a "\0" literal turned into std::string stops at the NUL and would give
  // an empty input.
  const std::string nul(1, '\0');
  const EscapeCase cases[] = {
      {"empty", "", R"("")", R"("")", R"("")", R"("")", ""},
      {"plain", "a b/c", R"("a b/c")", R"("a b/c")", R"("a b/c")", R"("a b/c")", "a b/c"},
      {"quote and backslash", R"(a"b\c)", R"("a\"b\\c")", R"("a\"b\\c")", R"("a\"b\\c")", R"("a\"b\\c")",
       R"(a"b\c)"},
      {"short escapes", "\b\t\n\f\r", R"("\b\t\n\f\r")", R"("\u{8}\t\n\u{c}\r")", R"("\u{8}\t\n\u{c}\r")",
       R"("\b\t\n\f\r")", R"(\u0008\t\n\u000c\r)"},
      {"nul", nul, R"("\u0000")", R"("\0")", R"("\0")", R"("\u0000")", R"(\u0000)"},
      {"other controls", "\x01\x1f", R"("\u0001\u001f")", R"("\u{1}\u{1f}")", R"("\u{1}\u{1f}")",
       R"("\u0001\u001F")", R"(\u0001\u001f)"},
      {"delete", "\x7f", "\"\x7f\"", R"("\u{7f}")", R"("\u{7f}")", R"("\u007F")", R"(\u007f)"},
      {"c1 control", "\xC2\x85", "\"\xC2\x85\"", "\"\xC2\x85\"", R"("\u{85}")", "\"\xC2\x85\"", R"(\u0085)"},
      {"printable non-ASCII", "\xC3\xA9\xE2\x82\xAC", "\"\xC3\xA9\xE2\x82\xAC\"", "\"\xC3\xA9\xE2\x82\xAC\"",
       "\"\xC3\xA9\xE2\x82\xAC\"", "\"\xC3\xA9\xE2\x82\xAC\"", "\xC3\xA9\xE2\x82\xAC"},
      {"line separator", "\xE2\x80\xA8", "\"\xE2\x80\xA8\"", "\"\xE2\x80\xA8\"", R"("\u{2028}")",
       "\"\xE2\x80\xA8\"", "\xE2\x80\xA8"},
      {"no-break space and zero-width space", "\xC2\xA0\xE2\x80\x8B", "\"\xC2\xA0\xE2\x80\x8B\"",
       "\"\xC2\xA0\xE2\x80\x8B\"", R"("\u{a0}\u{200b}")", "\"\xC2\xA0\xE2\x80\x8B\"", "\xC2\xA0\xE2\x80\x8B"},
      {"combining mark", "e\xCC\x81", "\"e\xCC\x81\"", "\"e\xCC\x81\"", R"("e\u{301}")", "\"e\xCC\x81\"",
       "e\xCC\x81"},
      // The wider Debug rule reads characters and takes UTF-8 only.
      {"stray byte", "a\xFF", "\"a\xEF\xBF\xBD\"", "\"a\xFF\"", "", "\"a\xFF\"", "a\xFF"},
      {"long run then a quote", std::string(20, 'x') + "\"", "\"" + std::string(20, 'x') + "\\\"\"",
       "\"" + std::string(20, 'x') + "\\\"\"", "\"" + std::string(20, 'x') + "\\\"\"",
       "\"" + std::string(20, 'x') + "\\\"\"", std::string(20, 'x') + "\""},
  };
  for (const auto& c : cases) {
    // All cases run in one test, so the label names the case that failed.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(json(c.in), c.json);
    EXPECT_EQ(debug_ascii(c.in), c.debug_ascii);
    // The stray-byte case leaves this empty: the unprintable mode reads characters and takes only
    // UTF-8.
    if (!c.debug_unprintable.empty()) {
      EXPECT_EQ(debug_unprintable(c.in), c.debug_unprintable);
    }
    EXPECT_EQ(text::quote_toml(c.in), c.toml);
    EXPECT_EQ(text::escape_log_text(c.in), c.log);
  }
}

// Each special byte moves through all 20 positions: 0-7 and 8-15 fall in the eight-byte word
// checks, and 16-19 fall in the byte loop, since 16 + 8 > 20.
TEST(Escape, JsonScanFindsTheFirstByteToEscape) {
  for (std::size_t at = 0; at < 20; ++at) {
    for (const char special : {'"', '\\', '\n', '\x1f'}) {
      std::string s(20, 'a');
      s[at] = special;
      bool non_ascii = false;
      EXPECT_EQ(text::next_json_special(s, 0, non_ascii), at);
      // Pure ASCII input must leave the flag untouched.
      EXPECT_FALSE(non_ascii);
    }
  }
  bool non_ascii = false;
  // The literal is split so that \xA9 does not take "def" as more hex digits. The 3 + 2 + 7 = 12
  // bytes hold no special byte, so the scan returns the size, and é's high bytes in the first word
  // set the flag.
  EXPECT_EQ(text::next_json_special("abc\xC3\xA9"
                                    "defghij",
                                    0, non_ascii),
            12u);
  EXPECT_TRUE(non_ascii);
}

}  // namespace
