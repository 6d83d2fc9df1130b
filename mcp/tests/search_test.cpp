// The note search over real folders: which files are searched, path order, first hit per file, the
// 50-file limit, case folding beyond ASCII, and the exact report texts.
#include "search.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "harness.hpp"
#include "text/text.hpp"

namespace {

using namespace mcp_test;

std::string search_in(const fs::path& vault, const std::string& query_json) {
  return call_tool(vault.string(), "search", "{\"query\":" + query_json + "}").text;
}

TEST(Search, ReportForHitsAndForNoHit) {
  TempDir vault;
  write_file(vault / "a.md", "first\n  - Alpha beta  \nalpha again\n");
  write_file(vault / "b.md", "nothing\n");
  EXPECT_EQ(search_in(vault.path(), "\"ALPHA\""), "1 file match(es) for \"ALPHA\":\n\na.md:2: - Alpha beta");
  EXPECT_EQ(search_in(vault.path(), "\"zzz\""), "No matches for \"zzz\".");
}

TEST(Search, BlankQueryFailsBeforeTheVaultIsAsked) {
  for (std::string q : {"\"\"", "\"   \"", "\"\\t\\n\"", "\"\xC2\xA0\xE2\x80\x83\""}) {
    ToolText t = call_tool(std::nullopt, "search", "{\"query\":" + q + "}");
    EXPECT_EQ(t.text, "Error: query is empty") << q;
    EXPECT_TRUE(t.is_error);
  }
}

TEST(Search, CaseFoldingIsFullUnicode) {
  TempDir vault;
  write_file(vault / "de.md", "Die Straße nach München\n");
  write_file(vault / "el.md", "ΟΔΥΣΣΕΥΣ\n");
  write_file(vault / "tr.md", "\xC4\xB0stanbul\n");  // İ lower-cases to i + combining dot above
  write_file(vault / "k.md",
             "\xE2\x84\xAA"
             "elvin\n");  // the Kelvin sign lower-cases to ASCII k
  struct Case {
    std::string query;
    std::string expected_hits;  // file names, in order
  };
  const Case cases[] = {
      {"\"MÜNCHEN\"", "de.md:1: Die Straße nach München"},
      {"\"münchen\"", "de.md:1: Die Straße nach München"},
      {"\"straße\"", "de.md:1: Die Straße nach München"},
      {"\"οδυσσευς\"", "el.md:1: ΟΔΥΣΣΕΥΣ"},  // final sigma at the end of the word
      {"\"i\xCC\x87stanbul\"", "tr.md:1: \xC4\xB0stanbul"},
      {"\"kelvin\"",
       "k.md:1: \xE2\x84\xAA"
       "elvin"},
  };
  for (const Case& c : cases) {
    std::string report = search_in(vault.path(), c.query);
    std::string q = nlohmann::json::parse(c.query).get<std::string>();
    EXPECT_EQ(report, "1 file match(es) for \"" + q + "\":\n\n" + c.expected_hits) << c.query;
  }
}

TEST(Search, SurroundingSpacesOfTheQueryCount) {
  TempDir vault;
  write_file(vault / "a.md", "xword\nthe word here\n");
  write_file(vault / "b.md", "word\n");
  EXPECT_EQ(search_in(vault.path(), "\" word \""),
            "1 file match(es) for \" word \":\n\na.md:2: the word here");
  EXPECT_EQ(search_in(vault.path(), "\"word\""),
            "2 file match(es) for \"word\":\n\na.md:1: xword\nb.md:1: word");
}

TEST(Search, WhichFilesAreSearched) {
  TempDir vault;
  write_file(vault / "yes.md", "needle");
  write_file(vault / "sub/deeper/yes.md", "needle");
  write_file(vault / "upper.MD", "needle");
  write_file(vault / "long.markdown", "needle");
  write_file(vault / "plain.txt", "needle");
  write_file(vault / ".hidden.md", "needle");
  write_file(vault / ".git/inside.md", "needle");
  write_file(vault / ".obsidian/x/inside.md", "needle");
  write_file(vault / "md", "needle");
  write_file(vault / "bad.md", "needle \xFF\n");
  ::mkfifo((vault / "pipe.md").c_str(), 0644);  // never opened: it would block a reader
  fs::create_symlink("gone.md", vault / "dangling.md");
  fs::create_symlink(vault / "yes.md", vault / "link.md");
  EXPECT_EQ(
      search_in(vault.path(), "\"NEEDLE\""),
      "3 file match(es) for \"NEEDLE\":\n\nlink.md:1: needle\nsub/deeper/yes.md:1: needle\nyes.md:1: needle");
}

TEST(Search, LinesAndLineNumbers) {
  TempDir vault;
  write_file(vault / "crlf.md", "one\r\ntwo\r\nthree hit  \r\nfour hit\r\n");
  write_file(vault / "first.md", "a\n\n\nhit 3\nb\nc\nhit 7\n");
  write_file(vault / "lone-cr.md", "x\rhit\n");
  write_file(vault / "last.md", "a\nb\nlast hit");
  write_file(vault / "across.md", "hi\nt\n");
  EXPECT_EQ(search_in(vault.path(), "\"hit\""),
            "4 file match(es) for \"hit\":\n\ncrlf.md:3: three hit\nfirst.md:4: hit 3\nlast.md:3: last hit\n"
            "lone-cr.md:1: x\rhit");
  // A needle never reaches into the line break, not even into the CR of a CRLF.
  EXPECT_EQ(search_in(vault.path(), "\"two\\r\""), "No matches for \"two\r\".");
  EXPECT_EQ(search_in(vault.path(), "\"hi\\nt\""), "No matches for \"hi\nt\".");
  EXPECT_EQ(search_in(vault.path(), "\"x\\rh\""), "1 file match(es) for \"x\rh\":\n\nlone-cr.md:1: x\rhit");
}

TEST(Search, NonAsciiNotesAreSearchedLineByLine) {
  TempDir vault;
  write_file(vault / "mixed.md", "caf\xC3\xA9\nplain MATCH\n\xC3\xA9 Match too\n");
  write_file(vault / "sigma.md", "\xCE\xA3\xCE\xA3 x\n");
  EXPECT_EQ(search_in(vault.path(), "\"match\""),
            "1 file match(es) for \"match\":\n\nmixed.md:2: plain MATCH");
  EXPECT_EQ(search_in(vault.path(), "\"\xC3\xA9 m\""),
            "1 file match(es) for \"\xC3\xA9 m\":\n\nmixed.md:3: \xC3\xA9 Match too");
}

TEST(Search, AtMostFiftyFilesInPathOrder) {
  for (int files : {50, 51, 120}) {
    TempDir vault;
    for (int i = 0; i < files; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "n%03d.md", i);
      write_file(vault / name, "hit\n");
    }
    std::string report = search_in(vault.path(), "\"hit\"");
    std::string expected = "50 file match(es) for \"hit\":\n\n";
    for (int i = 0; i < 50; ++i) {
      char line[32];
      std::snprintf(line, sizeof line, "%sn%03d.md:1: hit", i ? "\n" : "", i);
      expected += line;
    }
    EXPECT_EQ(report, expected) << files;
  }
}

TEST(Search, PathOrderIsByPartsThenBytes) {
  TempDir vault;
  for (std::string p :
       {"notes.md", "notes/z.md", "Zeta.md", "alpha.md", "a-b.md", "a/b.md", "\xC3\xA9.md", "B/x.md"}) {
    write_file(vault / p, "hit\n");
  }
  EXPECT_EQ(search_in(vault.path(), "\"hit\""),
            "8 file match(es) for \"hit\":\n\nB/x.md:1: hit\nZeta.md:1: hit\na/b.md:1: hit\na-b.md:1: hit\n"
            "alpha.md:1: hit\nnotes/z.md:1: hit\nnotes.md:1: hit\n\xC3\xA9.md:1: hit");
}

TEST(Search, FolderLinksAreFollowedWithoutLooping) {
  TempDir vault;
  TempDir outside;
  write_file(outside / "ext.md", "hit outside\n");
  write_file(vault / "loop/in.md", "hit in\n");
  fs::create_directory_symlink(outside.path(), vault / "linked");
  fs::create_directory_symlink("..", vault / "loop/up");   // back to the vault: a cycle
  fs::create_directory_symlink(".", vault / "loop/self");  // a cycle of one
  EXPECT_EQ(search_in(vault.path(), "\"hit\""),
            "2 file match(es) for \"hit\":\n\nlinked/ext.md:1: hit outside\nloop/in.md:1: hit in");
}

TEST(Search, NameBytesThatAreNotUtf8AreShownReplacedAndSortedAsBytes) {
  TempDir vault;
  write_file(vault / "a\xC3\xA9.md", "hit\n");  // a valid é (C3 A9)
  write_file(vault / "a\x80.md", "hit\n");      // a stray byte: sorts before C3, shown as U+FFFD (EF BF BD)
  EXPECT_EQ(search_in(vault.path(), "\"hit\""),
            "2 file match(es) for \"hit\":\n\na\xEF\xBF\xBD.md:1: hit\na\xC3\xA9.md:1: hit");
}

TEST(Search, MissingOrEmptyRootIsNoHit) {
  TempDir parent;
  write_file(parent / "here.md", "hit\n");
  Options o;
  o.cwd = parent.path();
  for (std::string root : {(parent / "missing").string(), (parent / "here.md").string(), std::string()}) {
    ToolText t = call_tool(root, "search", "{\"query\":\"hit\"}", o);
    EXPECT_EQ(t.text, "No matches for \"hit\".") << root;
    EXPECT_FALSE(t.is_error);
  }
  // A relative root is walked from the working folder, and paths are shown below it.
  write_file(parent / "v/n.md", "hit\n");
  EXPECT_EQ(call_tool("v/", "search", "{\"query\":\"hit\"}", o).text,
            "1 file match(es) for \"hit\":\n\nn.md:1: hit");
}

TEST(FirstMatchingLine, AsciiAndUnicodePathsAgree) {
  // The whole-note ASCII path and the line-by-line path must give the same line for the same text.
  struct Case {
    std::string text;
    std::string needle;
    std::size_t number;
  };
  const Case cases[] = {
      {"abc", "abc", 1},      {"\nabc", "abc", 2},   {"ab\ncd", "b\nc", 0},
      {"ab\r\ncd", "b\r", 0}, {"ab\rcd", "b\rc", 1}, {"x\n\n\nAbC\r\n", "abc", 4},
      {"aaa\naab", "aab", 2}, {"hit", "hit!", 0},    {"no\nno\nhi", "hi", 3},
  };
  for (const Case& c : cases) {
    std::string scratch;
    auto ascii = recollectar_mcp::first_matching_line(c.text, c.needle, scratch);
    EXPECT_EQ(ascii.number, c.number) << c.text;
    // The same text with a non-ASCII line added at the end goes line by line.
    std::string mixed = c.text + "\n\xC3\xA9";
    auto lines_hit = recollectar_mcp::first_matching_line(mixed, c.needle, scratch);
    EXPECT_EQ(lines_hit.number, c.number) << c.text;
    EXPECT_EQ(lines_hit.line, ascii.line) << c.text;
  }
}

TEST(FirstMatchingLine, NonAsciiNotesFoldLikeTheFullMapping) {
  // Each line's own full lower-case form is found at that line (or at an earlier equal one), and
  // forms that differ only by the final sigma are told apart, also where a line break ends a word.
  const std::string texts[] = {
      "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3\n\xCE\xA3\n\xCE\xA3\xCE\x91\xCE\xA3 x\r\nA\xCE\xA3.",  // ΟΔΟΣ / Σ /
                                                                                               // ΣΑΣ x / AΣ.
      "Stra\xC3\x9F"
      "e \xE1\xBA\x9E\n\xC4\xB0stanbul\r\n\xE2\x84\xAA\n\xC3\x85ngstr\xC3\xB6m",
      "plain\nMIXED caf\xC3\xA9\n\xF0\x9F\x98\x80 EMOJI\n",
  };
  for (const std::string& text : texts) {
    std::size_t number = 0;
    std::size_t begin = 0;
    while (begin < text.size()) {
      std::size_t end = text.find('\n', begin);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(begin, end - begin);
      if (!line.empty() && line.back() == '\r' && end < text.size()) line.pop_back();
      ++number;
      begin = end + 1;
      if (line.empty()) continue;
      std::string scratch;
      auto hit = recollectar_mcp::first_matching_line(text, platform::text::to_lower_full(line), scratch);
      EXPECT_GE(hit.number, 1u) << line;
      EXPECT_LE(hit.number, number) << line;
    }
  }
  std::string scratch;
  const std::string greek = texts[0];
  EXPECT_EQ(recollectar_mcp::first_matching_line(greek, "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82", scratch).number,
            1u);  // οδος
  EXPECT_EQ(recollectar_mcp::first_matching_line(greek, "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x83", scratch).number,
            0u);  // οδοσ
  EXPECT_EQ(recollectar_mcp::first_matching_line(greek, "\xCF\x83\xCE\xB1\xCF\x82", scratch).number,
            3u);                                                                             // σας
  EXPECT_EQ(recollectar_mcp::first_matching_line(greek, "a\xCF\x82.", scratch).number, 4u);  // aς.
  EXPECT_EQ(recollectar_mcp::first_matching_line(greek, "x\r", scratch).number, 0u);
}

}  // namespace
