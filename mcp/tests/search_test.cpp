// The note search over real folders: which files are searched, path order, first hit per file, the
// 50-file limit, case folding beyond ASCII, and the exact report texts.
#include "search.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <utility>
#include <vector>

#include "harness.hpp"
#include "testing/child.hpp"
#include "testing/layouts.hpp"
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

// Path order as the report promises it: part by part, each part by its bytes.
bool path_less(std::string_view a, std::string_view b) {
  for (;;) {
    const std::size_t ea = a.find('/'), eb = b.find('/');
    if (int c = a.substr(0, ea).compare(b.substr(0, eb)); c != 0) return c < 0;
    if (ea == std::string_view::npos || eb == std::string_view::npos)
      return ea == std::string_view::npos && eb != ea;
    a.remove_prefix(ea + 1);
    b.remove_prefix(eb + 1);
  }
}

// A vault whose hits are spread over many folders at several depths, with names whose order by
// parts differs from their order as whole strings, notes that are slow to read early in path order,
// and notes between the hits that have none or are not text: every reader count must give the hits of
// a single reader going through the notes one by one.
struct SpreadVault {
  TempDir dir;
  std::vector<std::pair<std::string, std::string>> hits;  // relative path, hit line, in path order

  SpreadVault() {
    auto note = [&](const std::string& rel, const std::string& text, std::size_t hit_line) {
      write_file(dir / rel, text);
      if (hit_line != 0) {
        std::size_t begin = 0;
        for (std::size_t n = 1; n < hit_line; ++n) begin = text.find('\n', begin) + 1;
        std::string line = text.substr(begin, text.find('\n', begin) - begin);
        hits.emplace_back(rel, rel + ":" + std::to_string(hit_line) + ": " + line);
      }
    };
    for (int f = 0; f < 30; ++f) {
      char folder[16];
      std::snprintf(folder, sizeof folder, "d%02d", f);
      for (int n = 0; n < 8; ++n) {
        const int k = f * 8 + n;
        const std::string rel = std::string(folder) + "/n" + std::to_string(n) + ".md";
        if (k % 3 == 1) {
          note(rel, "nothing here\n", 0);
        } else if (k % 7 == 0) {
          // Large and early: read while the notes after it are long done.
          std::string big(256 << 10, 'x');
          for (std::size_t i = 99; i < big.size(); i += 100) big[i] = '\n';
          note(rel, big + "\nthe Needle at the end " + std::to_string(k) + "\n",
               static_cast<std::size_t>(std::count(big.begin(), big.end(), '\n')) + 2);
        } else {
          note(rel, "line one\nline two\nNEEDLE " + std::to_string(k) + "\n", 3);
        }
      }
      if (f % 5 == 2) {
        note(std::string(folder) + "/n3/inner.md", "needle inner\n", 1);  // a folder among notes
        note(std::string(folder) + "/n3-x.md", "needle dash\n", 1);       // '-' sorts before '/'
        note(std::string(folder) + "/deep/a/b/c.md", "needle deep " + std::string(folder) + "\n", 1);
        note(std::string(folder) + "/bad.md", "needle \xFF\n", 0);  // not UTF-8
      }
    }
    std::sort(hits.begin(), hits.end(),
              [](const auto& a, const auto& b) { return path_less(a.first, b.first); });
  }

  std::vector<std::string> expected(std::size_t limit) const {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < hits.size() && i < limit; ++i) out.push_back(hits[i].second);
    return out;
  }
};

TEST(FindHits, EveryReaderCountGivesTheSameHitsInPathOrder) {
  SpreadVault vault;
  ASSERT_GT(vault.hits.size(), 150u);
  for (unsigned readers : {0u, 1u, 2u, 3u, 8u, 16u}) {
    for (std::size_t limit : {std::size_t{1}, std::size_t{50}, std::size_t{1000}}) {
      EXPECT_EQ(recollectar_mcp::find_hits(vault.dir.path().string(), "needle", limit, readers),
                vault.expected(limit))
          << readers << " readers, limit " << limit;
    }
  }
}

TEST(Search, FiftyHitsSpreadOverManyFoldersInPathOrder) {
  SpreadVault vault;
  std::string expected = "50 file match(es) for \"needle\":\n";
  for (const std::string& hit : vault.expected(50)) expected += "\n" + hit;
  EXPECT_EQ(search_in(vault.dir.path(), "\"needle\""), expected);
}

TEST(FindHits, StopsReadingOnceTheFirstHitsAreKnown) {
  // The notes well after the first hits are never opened: their access times stay where they were
  // set. The readers may run ahead of the answer by a bounded number of notes (a few thousand), so
  // the vault holds more than that.
  TempDir vault;
  const int notes = 6000;
  auto path_of = [&](int i) {
    char name[32];
    std::snprintf(name, sizeof name, "f%02d/n%04d.md", i / 100, i);
    return vault / name;
  };
  for (int i = 0; i < notes; ++i) write_file(path_of(i), "a hit\n");
  auto atime_of = [&](int i) {
    struct stat st {};
    ::stat(path_of(i).c_str(), &st);
    return st.st_atim.tv_sec;
  };
  auto age_all = [&] {
    const struct timespec accessed_before_modified[2] = {{1000, 0}, {2000, 0}};
    for (int i = 0; i < notes; ++i)
      ASSERT_EQ(::utimensat(AT_FDCWD, path_of(i).c_str(), accessed_before_modified, 0), 0);
  };
  // Only where reading a file updates its access time can this show what was read.
  age_all();
  ASSERT_EQ(recollectar_mcp::find_hits(vault.path().string(), "hit", 1, 0).size(), 1u);
  if (atime_of(0) == 1000) GTEST_SKIP() << "reads leave access times alone on this file system";
  for (unsigned readers : {0u, 8u}) {
    age_all();
    EXPECT_EQ(recollectar_mcp::find_hits(vault.path().string(), "hit", 50, readers).size(), 50u);
    int read = 0;
    for (int i = 0; i < notes; ++i) read += atime_of(i) != 1000;
    EXPECT_GE(read, 50) << readers;
    EXPECT_LT(read, 4500) << readers << " readers read " << read << " notes";
    for (int i = 4500; i < notes; ++i) ASSERT_EQ(atime_of(i), 1000) << readers << " readers read note " << i;
  }
}

TEST(FindHits, LinksAndCyclesWithManyReaders) {
  TempDir vault;
  TempDir outside;
  for (int i = 0; i < 40; ++i) write_file(outside / ("o" + std::to_string(i) + ".md"), "hit\n");
  write_file(vault / "loop/in.md", "hit in\n");
  fs::create_directory_symlink(outside.path(), vault / "a-link");
  fs::create_directory_symlink(outside.path(), vault / "b-link");  // the same folder twice: not a cycle
  fs::create_directory_symlink("..", vault / "loop/up");
  fs::create_directory_symlink("../loop", vault / "loop/again");
  std::vector<std::string> outside_names;
  for (int i = 0; i < 40; ++i) outside_names.push_back("o" + std::to_string(i) + ".md");
  std::sort(outside_names.begin(), outside_names.end());
  std::vector<std::string> expected;
  for (const char* link : {"a-link", "b-link"}) {
    for (const std::string& n : outside_names) expected.push_back(std::string(link) + "/" + n + ":1: hit");
  }
  expected.push_back("loop/in.md:1: hit in");
  for (unsigned readers : {0u, 4u}) {
    EXPECT_EQ(recollectar_mcp::find_hits(vault.path().string(), "hit", 1000, readers), expected) << readers;
  }
}

TEST(FindHits, EntriesThatCannotBeReadArePassedOverByEveryReader) {
  // Run as an unprivileged user, so that permissions bind: a folder that may not be listed, one that
  // may be listed but not searched, a note that may not be read, a note far larger than any note may
  // be (sparse: it takes no disk), and a FIFO are all passed over, and the order of the rest holds.
  TempDir vault;
  ASSERT_EQ(::chmod(vault.path().c_str(), 0755), 0);
  std::vector<std::string> expected;
  for (int f = 0; f < 6; ++f) {
    for (int n = 0; n < 20; ++n) {
      char rel[32];
      std::snprintf(rel, sizeof rel, "d%d/n%02d.md", f, n);
      write_file(vault / rel, "hit\n");
      ASSERT_EQ(::chmod((vault / rel).c_str(), 0644), 0);
      if (f != 1 && f != 3 && !(f == 4 && n == 5)) expected.push_back(std::string(rel) + ":1: hit");
    }
    ASSERT_EQ(::chmod((vault / ("d" + std::to_string(f))).c_str(), 0755), 0);
  }
  ASSERT_EQ(::chmod((vault / "d1").c_str(), 0), 0);
  ASSERT_EQ(::chmod((vault / "d3").c_str(), 0444), 0);
  ASSERT_EQ(::chmod((vault / "d4/n05.md").c_str(), 0), 0);
  write_file(vault / "d5/huge.md", "hit\n");
  ASSERT_EQ(::truncate((vault / "d5/huge.md").c_str(), off_t{1} << 40), 0);
  ASSERT_EQ(::mkfifo((vault / "d5/pipe.md").c_str(), 0644), 0);
  for (unsigned readers : {0u, 4u}) {
    const std::string found = platform::testing::as_unprivileged([&] {
      std::string out;
      for (const std::string& hit : recollectar_mcp::find_hits(vault.path().string(), "hit", 1000, readers)) {
        out += hit + "\n";
      }
      return out;
    });
    std::string want;
    for (const std::string& hit : expected) want += hit + "\n";
    EXPECT_EQ(found, want) << readers << " readers";
  }
}

TEST(Search, ANoteEndingInsideACharacterIsSearchedUpToIt) {
  // A note read while another program appends to it can end part way through a character: what stands
  // before is searched. Bytes that are not UTF-8 anywhere else still make the note not text.
  struct Case {
    std::string ending;
    bool searched;
  };
  const Case cases[] = {
      {"", true},
      {"\xC3", true},          // the first byte of é
      {"\xE2\x82", true},      // two bytes of €
      {"\xF0\x9F\x98", true},  // three bytes of an emoji
      {"\xE2", true},
      {"caf\xC3\xA9 \xF0", true},  // whole characters, then a part
      {"\x80", false},             // a continuation byte without its lead
      {"\xC3\xA9\xA9", false},     // one continuation byte too many
      {"\xFF", false},
      {"\xC0", false},      // never a lead byte: overlong
      {"\xF5\x80", false},  // beyond U+10FFFF
      {"\xE0\x80", false},  // can only be overlong
      {"\xED\xA0", false},  // can only be a surrogate
      {"\xF4\x90", false},  // can only be beyond U+10FFFF
      {"\xFF"
       "a\xC3",
       false},  // not UTF-8 before the part
      {"\xC3"
       "a",
       false},  // a part followed by more: not at the end
  };
  for (const Case& c : cases) {
    TempDir vault;
    write_file(vault / "log.md", "# Day\n- 10:00 the Needle here\n- 10:01 " + c.ending);
    EXPECT_EQ(search_in(vault.path(), "\"needle\""),
              c.searched ? "1 file match(es) for \"needle\":\n\nlog.md:2: - 10:00 the Needle here"
                         : "No matches for \"needle\".")
        << nlohmann::json(platform::text::decode_lossy(c.ending)).dump();
  }
  // A hit on the cut line itself shows that line up to the cut.
  TempDir vault;
  write_file(vault / "log.md", "# Day\n- 10:01 Needle \xC3\xA9t\xC3\xA9 \xE2\x82");
  EXPECT_EQ(search_in(vault.path(), "\"needle\""),
            "1 file match(es) for \"needle\":\n\nlog.md:2: - 10:01 Needle \xC3\xA9t\xC3\xA9");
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

namespace layouts = platform::testing::layouts;

// The walk keeps its own stack: a vault far deeper than any thread's stack would carry one call per
// level is searched whole, by the real server.
TEST(Search, AVaultTwentyThousandFoldersDeepIsSearchedWhole) {
  TempDir vault;
  constexpr int depth = 20000;
  layouts::make_chain(vault.path(), depth, "d", "bottom.md", "the needle\n");
  const ToolText got = call_tool(vault.path().string(), "search", "{\"query\":\"NEEDLE\"}");
  layouts::remove_deep(vault / "d");
  EXPECT_FALSE(got.is_error);
  std::string path;
  for (int i = 0; i < depth; ++i) path += "d/";
  EXPECT_EQ(got.text, "1 file match(es) for \"NEEDLE\":\n\n" + path + "bottom.md:1: the needle");
}

// The stack that a secondary thread gets on some systems: the server, its readers included, runs in it.
TEST(Search, FiveThousandFoldersDeepUnderAHalfMegabyteStack) {
  TempDir vault;
  layouts::make_chain(vault.path(), 5000, "level", "bottom.md", "the needle\n");
  layouts::put(vault / "top.md", "a needle on top\n");
  Options o;
  o.stack_limit = 512 * 1024;
  const ToolText got = call_tool(vault.path().string(), "search", "{\"query\":\"needle\"}", o);
  layouts::remove_deep(vault / "level");
  EXPECT_TRUE(got.text.starts_with("2 file match(es) for \"needle\":\n\nlevel/level/"))
      << got.text.substr(0, 80);
  EXPECT_TRUE(got.text.ends_with("/bottom.md:1: the needle\ntop.md:1: a needle on top")) << got.text.size();
}

// Links that tie folders together multiply the ways down, not the work: each is walked into one deep,
// so a search that reads every note answers in seconds; and a link that gives a folder a second name
// still finds its notes under both.
TEST(Search, LinkedFoldersAreSearchedOnceMoreAtMostAndAnAliasUnderBothNames) {
  TempDir vault;
  layouts::make_dag(vault / "dag", "nothing here\n");
  layouts::make_mesh(vault / "mesh", "nothing here\n");
  layouts::make_index(vault / "idx", 600, "nothing here\n");
  layouts::make_alias(vault / "projects", "an alias-needle\n");
  const auto start = std::chrono::steady_clock::now();
  const ToolText none = call_tool(vault.path().string(), "search", "{\"query\":\"absent\"}");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_EQ(none.text, "No matches for \"absent\".");
  EXPECT_EQ(search_in(vault.path(), "\"alias-needle\""),
            "4 file match(es) for \"alias-needle\":\n\n"
            "projects/2026/plan.md:1: an alias-needle\nprojects/2026/q1/goals.md:1: an alias-needle\n"
            "projects/current/plan.md:1: an alias-needle\nprojects/current/q1/goals.md:1: an alias-needle");
  // Each note once under its own name and once under each link leading to its folder from outside
  // links: d01 … d20 under x and y of the folder before, each m under the 8 others, each topic under
  // the index; nothing below a second link.
  const ToolText all = call_tool(vault.path().string(), "search", "{\"query\":\"nothing\"}");
  EXPECT_TRUE(all.text.starts_with("50 file match(es)")) << all.text.substr(0, 80);
  EXPECT_EQ(recollectar_mcp::find_hits((vault / "dag").string(), "nothing", 10000, 4).size(), 21u + 40u);
  EXPECT_EQ(recollectar_mcp::find_hits((vault / "mesh").string(), "nothing", 10000, 4).size(), 9u + 72u);
  EXPECT_EQ(recollectar_mcp::find_hits((vault / "idx").string(), "nothing", 10000, 4).size(), 600u + 600u);
}

// Eight large notes met by eight readers at once: the readers take turns at the large ones, and lower a
// piece of a note at a time, so the server's peak memory stays near one note, not eight and their
// lower-cased copies.
TEST(Search, LargeNotesAreHeldOneAtATime) {
  TempDir vault;
  constexpr std::size_t large = std::size_t{40} << 20;
  {
    std::string ascii;
    std::string accented;
    while (ascii.size() < large) ascii += "Lorem ipsum dolor sit amet, consectetur adipiscing elit\n";
    while (accented.size() < large) accented += "Crème brûlée, déjà vu and the Ǆ of a long line\n";
    // One large note at the head of each batch of notes that the readers take.
    for (int i = 0; i < 128; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "n%03d.md", i);
      layouts::put(vault / name, i % 16 != 0 ? std::string("small\n") : i % 32 == 0 ? ascii : accented);
    }
  }
  Options o;
  o.env["RECOLLECTAR_VAULT"] = vault.path().string();
  // A sanitized server would keep freed notes in quarantine: what is measured is what it holds.
  const char* asan = std::getenv("ASAN_OPTIONS");
  o.env["ASAN_OPTIONS"] =
      std::string(asan ? asan : "") + ":quarantine_size_mb=0:thread_local_quarantine_size_kb=0";
  const Result r = run_server(call("1", "search", "{\"query\":\"absent\"}"), o);
  ASSERT_EQ(tool_texts(r).size(), 1u) << r.err;
  EXPECT_EQ(tool_texts(r)[0].text, "No matches for \"absent\".");
  EXPECT_GT(r.peak_rss_kb, 40 << 10);  // it did read a large note whole
#if defined(__SANITIZE_ADDRESS__)
  constexpr long bound_kb = 400 << 10;  // the sanitizer's own books on every allocation
#else
  constexpr long bound_kb = 200 << 10;
#endif
  EXPECT_LT(r.peak_rss_kb, bound_kb) << "peak " << (r.peak_rss_kb >> 10) << " MiB";
}

}  // namespace
