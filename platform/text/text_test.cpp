#include "text/text.hpp"

#include <gtest/gtest.h>
#include <unicode/ustring.h>

#include <random>
#include <string>
#include <vector>

namespace text = platform::text;

namespace {

struct LossyCase {
  std::string in;
  std::string out;
};

const std::string R = "\xEF\xBF\xBD";

TEST(DecodeLossy, ReplacesEachMaximalInvalidSubsequence) {
  const LossyCase cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"gr\xC3\xBC\xC3\x9F", "gr\xC3\xBC\xC3\x9F"},
      {"\xF0\x90\x80"
       "A",
       R + "A"},                            // truncated 4-byte sequence: one replacement
      {"\xC0\x80", R + R},                  // overlong lead bytes are never valid
      {"\xE0\x80\x80", R + R + R},          // overlong 3-byte form
      {"\xED\xA0\x80", R + R + R},          // surrogate U+D800
      {"\xF4\x90\x80\x80", R + R + R + R},  // past U+10FFFF
      {"\xF5\x80", R + R},
      {"\xFF", R},
      {"\x80\x80"
       "x",
       R + R + "x"},           // lone continuation bytes, one each
      {"a\xE2\x82", "a" + R},  // truncated at the end of input
      {"\xE2\x82\xAC\xE2\x82", "\xE2\x82\xAC" + R},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xE2\x28\xA1", R + "(" + R},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::decode_lossy(c.in), c.out) << "input size " << c.in.size();
    EXPECT_TRUE(text::is_valid_utf8(text::decode_lossy(c.in)));
    EXPECT_EQ(text::is_valid_utf8(c.in), c.in == c.out);
  }
}

TEST(IsValidUtf8, BoundariesOfEachForm) {
  const std::pair<std::string, bool> cases[] = {
      {"\x7F", true},
      {"\xC2\x80", true},
      {"\xC1\xBF", false},
      {"\xDF\xBF", true},
      {"\xE0\xA0\x80", true},
      {"\xE0\x9F\xBF", false},
      {"\xED\x9F\xBF", true},   // U+D7FF
      {"\xED\xA0\x80", false},  // U+D800
      {"\xED\xBF\xBF", false},  // U+DFFF
      {"\xEE\x80\x80", true},   // U+E000
      {"\xEF\xBF\xBF", true},
      {"\xF0\x90\x80\x80", true},
      {"\xF0\x8F\xBF\xBF", false},
      {"\xF4\x8F\xBF\xBF", true},  // U+10FFFF
      {"\xF4\x90\x80\x80", false},
      {"\xF8\x88\x80\x80\x80", false},
      {"\xE2\x82(", false},  // a continuation byte missing at each place
      {"\xF0\x9F\x98(", false},
      {"\xF0\x9F(\x80", false},
      {"\xC3(", false},
      {"abcdefgh\xC3", false},  // fault after a fast-skipped ASCII word
      {"abcdefghijklmnop\xC3\xA9", true},
  };
  for (const auto& [in, ok] : cases) EXPECT_EQ(text::is_valid_utf8(in), ok) << in.size();
}

TEST(TrimWhiteSpace, UsesTheUnicodeProperty) {
  const std::pair<std::string, std::string> cases[] = {
      {"  a b  ", "a b"},
      {"\t\n\v\f\r a \r\n", "a"},
      {"\xC2\xA0x\xC2\xA0", "x"},          // no-break space
      {"\xE3\x80\x80x\xE2\x80\xA8", "x"},  // ideographic space, line separator
      {"\xC2\x85x\xE2\x80\x89", "x"},      // next line, thin space
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},  // zero-width space is not White_Space
      {"\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},  // nor is the byte-order mark
      {"", ""},
      {" \xC2\xA0 ", ""},
      {"\xC3\xA9", "\xC3\xA9"},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(text::trim_white_space(in), out);
    EXPECT_EQ(text::is_blank(in), out.empty());
  }
}

TEST(TrimWhiteSpace, InvalidBytesAreNotWhiteSpace) {
  EXPECT_EQ(text::trim_white_space(" \xFF "), "\xFF");
  EXPECT_EQ(text::trim_white_space(" \x80"), "\x80");
  EXPECT_FALSE(text::is_blank("\x80"));
}

TEST(ToLowerFull, FullMappingWithFinalSigma) {
  const std::pair<std::string, std::string> cases[] = {
      {"HeLLo World", "hello world"},
      {"\xCE\x9F\xCE\x94\xCE\x8F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCF\x8E\xCF\x82"},  // ΟΔΏΣ -> οδώς
      {"\xCE\xA3\xCE\x91", "\xCF\x83\xCE\xB1"},                                  // ΣΑ -> σα
      {"\xCE\x91\xCE\xA3 \xCE\x91", "\xCE\xB1\xCF\x82 \xCE\xB1"},                // ΑΣ Α -> ας α
      {"\xC4\xB0", "i\xCC\x87"},                                                 // İ -> i + dot above
      {"STRASSE \xC3\x9F", "strasse \xC3\x9F"},
      {"\xC3\x84\xC3\x96\xC3\x9C", "\xC3\xA4\xC3\xB6\xC3\xBC"},
      {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},  // Deseret, outside the BMP
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(text::to_lower_full(in), out) << in;
}

TEST(ToLowerFull, InvalidBytesBecomeReplacementCharacters) {
  EXPECT_EQ(text::to_lower_full("A\xFF\xC3\x89"), "a" + R + "\xC3\xA9");
}

TEST(ToLowerFull, LongTextThatGrows) {
  std::string in;
  std::string out;
  for (int i = 0; i < 10000; ++i) {
    in += "\xC4\xB0";
    out += "i\xCC\x87";
  }
  EXPECT_EQ(text::to_lower_full(in), out);
}

TEST(ToLowerFull, HugeTextIsLoweredWhole) {
  // Larger than ICU's lengths allow in one go: the text is lowered in pieces and joined without loss.
  const std::size_t limit = std::size_t{1} << 26;
  const std::string greek = " \xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3 \xCE\x91\xCE\xA3";  // ΟΔΟΣ ΑΣ
  const std::string in = std::string(limit - 1, 'X') + " " + std::string(50, 'X') + greek;
  const std::string want = std::string(limit - 1, 'x') + " " + std::string(50, 'x') +
                           " \xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82 \xCE\xB1\xCF\x82";
  const std::string out = text::to_lower_full(in);
  EXPECT_EQ(out.size(), want.size());
  EXPECT_TRUE(out == want);
}

// The full mapping as ICU gives it through UTF-16 with the root locale: what to_lower_full must equal.
std::string lower_through_utf16(const std::string& bytes) {
  const std::string valid = text::decode_lossy(bytes);
  UErrorCode err = U_ZERO_ERROR;
  int32_t len = 0;
  std::vector<UChar> src(valid.size() + 1);
  u_strFromUTF8(src.data(), static_cast<int32_t>(src.size()), &len, valid.data(),
                static_cast<int32_t>(valid.size()), &err);
  EXPECT_TRUE(U_SUCCESS(err));
  std::vector<UChar> dst(static_cast<std::size_t>(len) * 3 + 4);
  err = U_ZERO_ERROR;
  const int32_t lowered =
      u_strToLower(dst.data(), static_cast<int32_t>(dst.size()), src.data(), len, "", &err);
  EXPECT_TRUE(U_SUCCESS(err));
  std::string out(static_cast<std::size_t>(lowered) * 3 + 4, '\0');
  int32_t out_len = 0;
  err = U_ZERO_ERROR;
  u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &out_len, dst.data(), lowered, &err);
  EXPECT_TRUE(U_SUCCESS(err));
  out.resize(static_cast<std::size_t>(out_len));
  return out;
}

TEST(ToLowerFull, SameAsTheMappingThroughUtf16) {
  // Pieces that the mapping treats apart: capital and final sigma among letters, case-ignorable marks
  // and punctuation beside them, characters that lengthen or whose lower case is ASCII, and bytes that
  // are not UTF-8 (a stray lead, a cut sequence, a surrogate, an overlong form).
  const std::vector<std::string> pieces = {"A",
                                           "z",
                                           " ",
                                           "\n",
                                           "\r",
                                           ".",
                                           "'",
                                           "\xCE\xA3",
                                           "\xCF\x83",
                                           "\xCF\x82",
                                           "\xCE\x91",
                                           "\xCE\xB1",
                                           "\xCC\x81",
                                           "\xC2\xAD",
                                           "\xC4\xB0",
                                           "\xE2\x84\xAA",
                                           "\xE1\xBA\x9E",
                                           "\xC3\x84",
                                           "\xC8\xBA",
                                           "\xF0\x90\x90\x80",
                                           "\xF0\x9F\x98\x80",
                                           "\xFF",
                                           "\xC3",
                                           "\xE2\x84",
                                           "\xED\xA0\x80",
                                           "\xC0\xAF",
                                           "\x80"};
  std::mt19937 random(20240229);
  std::string all;
  for (int round = 0; round < 4000; ++round) {
    std::string in;
    const std::size_t length = random() % 12;
    for (std::size_t i = 0; i < length; ++i) in += pieces[random() % pieces.size()];
    if (round % 4 == 0) in += static_cast<char>(random() % 256);  // any byte at all
    EXPECT_EQ(text::to_lower_full(in), lower_through_utf16(in)) << ::testing::PrintToString(in);
    all += in;
  }
  EXPECT_EQ(text::to_lower_full(all), lower_through_utf16(all));
  // Appended a line at a time into one buffer, the same as the whole.
  std::string lines;
  for (std::size_t begin = 0; begin < all.size();) {
    std::size_t end = all.find('\n', begin);
    end = end == std::string::npos ? all.size() : end + 1;
    text::append_lower_full(std::string_view(all).substr(begin, end - begin), lines);
    begin = end;
  }
  EXPECT_EQ(lines, lower_through_utf16(all));
}

}  // namespace
