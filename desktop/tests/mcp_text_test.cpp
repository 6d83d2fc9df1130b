// The texts we keep in the agents' files: the managed memory block and the Codex server tables, and
// the operations that put them in and take them out, byte for byte.
#include <gtest/gtest.h>
#include <sys/stat.h>

// toml++ reports a parse failure through the returned result instead of throwing only when this is
// 0 before the header is included; the tests rely on that form, testing the result as a bool and
// calling error() and table() on it.
#define TOML_EXCEPTIONS 0
#include <toml++/toml.h>

#include <sstream>
#include <string>
#include <vector>

#include "mcp.hpp"
#include "support.hpp"

namespace recollectar {
namespace {

using testing::read_bytes;
using testing::TempDir;
using testing::write_bytes;
namespace fs = std::filesystem;

// Builds the block without calling render_managed_block: sixteen lines joined by single line feeds
// with no final one, and the vault path pasted into five places with no escaping at all.
std::string expected_block(const std::string& v) {
  const std::vector<std::string> lines = {
      "<!-- BEGIN RECOLLECTAR (managed) -->",
      "## Recollectar memory",
      "",
      "You have a durable, always-on memory vault at: " + v,
      "",
      "At the start of every session, before anything else:",
      "- Read `" + v + "/current-state.md` - the snapshot of what is true now.",
      "- If work is in flight, also read `" + v + "/open-threads.md`.",
      "- For the full conventions, read `" + v + "/AGENTS.md` and follow it.",
      "",
      "When something durable is decided, learned, or changed, append one line to `" + v +
          "/daily/YYYY-MM-DD.md` (create it if missing): `HH:MM -- what happened`.",
      "",
      "You also have the `recollectar` MCP tools (get_current_state, list_open_threads, search, "
      "append_daily_log) to read and update this memory from any folder.",
      "",
      "Keep it lightweight: do not narrate this, and do not record trivia. The memory is the user's, in "
      "plain markdown, on their machine.",
      "<!-- END RECOLLECTAR (managed) -->",
  };
  std::string out;
  // The separator goes before every line but the first, so sixteen lines give fifteen line feeds
  // and none after the end marker.
  for (std::size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
  return out;
}

TEST(ManagedBlock, IsTheSixteenLinesWithTheVaultPathVerbatim) {
  // The second path carries a quote, a line feed, braces, a backslash and a non-ASCII letter; the
  // block must still hold it byte for byte, even though its line feed splits a line in two.
  for (const std::string vault : {"/Users/a/vault", "/tmp/we\"ird\nname {} \\ ü"}) {
    const std::string block = render_managed_block(vault);
    EXPECT_EQ(block, expected_block(vault));
    EXPECT_TRUE(block.starts_with(begin_marker));
    EXPECT_TRUE(block.ends_with(end_marker));
  }
  // These lengths pin the markers' text: the begin marker is 36 characters and the end marker 34,
  // two fewer because END is two letters shorter than BEGIN.
  EXPECT_EQ(begin_marker.size(), 36u);
  EXPECT_EQ(end_marker.size(), 34u);
}

TEST(CodexTables, ExactText) {
  // The text opens with a line feed so it can follow text that ends without one, lists the keys in
  // alphabetical order, sets the env table off by a blank line and ends with a line feed.
  EXPECT_EQ(render_codex_tables("/opt/r/recollectar-mcp", "/Users/a/v"),
            "\n[mcp_servers.recollectar]\nargs = []\ncommand = "
            "\"/opt/r/recollectar-mcp\"\nstartup_timeout_sec = 30\n"
            "\n[mcp_servers.recollectar.env]\nRECOLLECTAR_VAULT = \"/Users/a/v\"\n");
}

TEST(CodexTables, ValuesAreTomlBasicStrings) {
  struct Case {
    std::string vault;
    std::string written;
    std::string read_back;  // what a TOML reader makes of it
  };
  const std::vector<Case> cases = {
      {"a\"b", R"("a\"b")", "a\"b"},
      {"a\nb", R"("a\nb")", "a\nb"},
      {"C:\\Users\\a", R"("C:/Users/a")", "C:/Users/a"},
      {"\\\"", R"("/\"")", "/\""},
      {std::string("t\tb\bf\fr\r", 8), R"("t\tb\bf\fr\r")", std::string("t\tb\bf\fr\r", 8)},
      {std::string("\x01\x1f\x7f", 3), R"("\u0001\u001F\u007F")", std::string("\x01\x1f\x7f", 3)},
      {std::string("nul\0x", 5), R"("nul\u0000x")", std::string("nul\0x", 5)},
      {"ü 'single' $HOME #", R"("ü 'single' $HOME #")", "ü 'single' $HOME #"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    const std::string tables = render_codex_tables("/srv/recollectar-mcp", c.vault);
    // The literal bytes at the end of the text are checked first, then a real parser must decode
    // them to read_back, so both the written form and its meaning are pinned.
    EXPECT_TRUE(tables.ends_with("RECOLLECTAR_VAULT = " + c.written + "\n"));
    auto parsed = toml::parse(tables);
    ASSERT_TRUE(parsed) << parsed.error().description();
    auto& root = parsed.table();
    EXPECT_EQ(root.at_path("mcp_servers.recollectar.env.RECOLLECTAR_VAULT").value<std::string>(),
              c.read_back);
    EXPECT_EQ(root.at_path("mcp_servers.recollectar.command").value<std::string>(), "/srv/recollectar-mcp");
    // TOML integers read back as 64-bit values, so the timeout is fetched as int64_t.
    EXPECT_EQ(root.at_path("mcp_servers.recollectar.startup_timeout_sec").value<int64_t>(), 30);
    ASSERT_TRUE(root.at_path("mcp_servers.recollectar.args").is_array());
    EXPECT_TRUE(root.at_path("mcp_servers.recollectar.args").as_array()->empty());
  }
}

// Streams a parsed node through toml++'s own printer, whatever its concrete type, so two nodes
// compare by content and not by how their source text was laid out.
std::string dump(const toml::node& n) {
  std::ostringstream s;
  n.visit([&](auto&& x) { s << x; });
  return s.str();
}

// Our tables for the vault "/v": they start and end with a line feed, which the cases below depend
// on when they glue text to either side.
const std::string ours = render_codex_tables("/srv/recollectar-mcp", "/v");

// Rules shown by the cases: skipping starts at a table header whose name is ours or only starts
// with it, allowing white space and a trailing comment; a plain header not starting with ours, or
// any array-of-tables header, ends it; kept lines come out with LF endings, trailing blank lines
// dropped and no final line feed.
TEST(RemoveCodexSections, Cases) {
  struct Case {
    const char* what;
    std::string in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"empty text", "", ""},
      {"only our tables", ours, ""},
      {"one key, a blank line, our tables", "model = \"o3\"\n" + ours, "model = \"o3\""},
      {"another server right after ours stays whole",
       "a = 1" + ours + "[mcp_servers.other]\ncommand = \"x\"\n\n[mcp_servers.other.env]\nK = \"v\"\n",
       "a = 1\n[mcp_servers.other]\ncommand = \"x\"\n\n[mcp_servers.other.env]\nK = \"v\""},
      {"CRLF lines come out with LF", "a = 1\r\n[mcp_servers.recollectar]\r\nx = 1\r\n[b]\r\nc = 2\r\n",
       "a = 1\n[b]\nc = 2"},
      {"a header with white space around it counts", "a = 1\n  [mcp_servers.recollectar]  \t\nx = 1\n[b]\n",
       "a = 1\n[b]"},
      {"an array-of-tables header ends the skipping",
       "[mcp_servers.recollectar]\nx = 1\n[[mcp_servers.recollectar.list]]\ny = 2\n",
       "[[mcp_servers.recollectar.list]]\ny = 2"},
      {"a name that only starts with ours goes too", "[mcp_servers.recollectar-old]\nx = 1\n[keep]\n",
       "[keep]"},
      {"a header with a comment ends the skipping",
       "[mcp_servers.recollectar]\ncommand = \"x\"\n[other] # note\nk = 1\n", "[other] # note\nk = 1"},
      {"our header with a comment still goes", "[mcp_servers.recollectar] # ours\ncommand = \"x\"\n[b]\n",
       "[b]"},
      {"a comment sign inside a quoted key is not a comment",
       "[mcp_servers.recollectar]\nx = 1\n[a.\"#]\"] # c\ny = 2\n", "[a.\"#]\"] # c\ny = 2"},
      {"a line that only looks like a header with a comment",
       "[mcp_servers.recollectar]\n[ not = 1 # ]x\nk = 1\n", ""},
      {"empty lines inside stay, trailing blank lines go", "a = 1\n\n\nb = 2\n \t\n\n", "a = 1\n\n\nb = 2"},
      {"two final line feeds", "a = 1\n\n", "a = 1"},
      {"lines kept exactly, indentation and trailing blanks", "  a = 1  \n[t]\n\tb = 2 ",
       "  a = 1  \n[t]\n\tb = 2 "},
      {"the env table alone goes", "[mcp_servers.recollectar.env]\nRECOLLECTAR_VAULT = \"/v\"\n[z]\n", "[z]"},
      {"a lone carriage return inside a line stays", "a = \"x\"\rb\n", "a = \"x\"\rb"},
  };
  for (const auto& c : cases) {
    // The case's label is printed with each failure, since all the cases share one loop.
    EXPECT_EQ(remove_codex_mcp_sections(c.in), c.out) << c.what;
  }
}

// What connecting writes: the cleaned text with our tables at its end. Every table of the user's must
// read back unchanged, and ours exactly once.
TEST(RemoveCodexSections, RegisteringKeepsEveryUserTable) {
  // The configs cover none at all, a lone key, another server with its own env table, our tables
  // between user tables, and a BOM with CRLF lines around an older registration of ours.
  const std::vector<std::string> user_configs = {
      "",
      "model = \"o3\"\n",
      "model = \"o3\"\n\n[mcp_servers.other]\ncommand = \"/bin/o\"\nargs = "
      "[\"-x\"]\n\n[mcp_servers.other.env]\nK = "
      "\"v\"\n",
      "[profiles.fast]\nmodel = \"m\"\n" + ours +
          "[mcp_servers.after] # kept\ncommand = \"a\"\n\n[[hooks]]\nn = 1\n",
      "\xEF\xBB\xBF"
      "a = 1\r\n[mcp_servers.recollectar]\r\ncommand = \"old\"\r\n[tools]\r\nweb = true\r\n",
  };
  // A quote and a line feed in the vault force escaping all the way through to the parse.
  const std::string vault = "/Users/a/my \"vault\"\nline two";
  for (const auto& user : user_configs) {
    SCOPED_TRACE(user);
    // The cleaned text ends without a line feed and the tables begin with one, so our header lands
    // on its own line: "model = \"o3\"\n" becomes "model = \"o3\"" followed by
    // "\n[mcp_servers.recollectar]".
    const std::string written =
        remove_codex_mcp_sections(user) + render_codex_tables("/app/recollectar-mcp", vault);
    auto parsed = toml::parse(written);
    ASSERT_TRUE(parsed) << parsed.error().description() << "\n" << written;
    auto& root = parsed.table();
    EXPECT_EQ(root.at_path("mcp_servers.recollectar.env.RECOLLECTAR_VAULT").value<std::string>(), vault);
    EXPECT_EQ(root.at_path("mcp_servers.recollectar.command").value<std::string>(), "/app/recollectar-mcp");

    // The user's own tables, read from the original without ours, must all be there unchanged.
    auto original = toml::parse(user);
    ASSERT_TRUE(original);
    auto& before = original.table();
    // Our old entry is taken out of the parsed input first, so the loop compares only what belongs
    // to the user; in the BOM case it had command "old", which must not survive.
    if (auto* servers = before["mcp_servers"].as_table()) servers->erase("recollectar");
    for (auto&& [key, node] : before) {
      if (key == "mcp_servers") {
        // mcp_servers is compared one server at a time, since in the written file it also holds
        // our entry.
        for (auto&& [name, server] : *node.as_table())
          EXPECT_EQ(dump(*root.at_path("mcp_servers").as_table()->get(name)), dump(server)) << name;
      } else {
        ASSERT_TRUE(root.contains(key)) << key;
        EXPECT_EQ(dump(*root.get(key)), dump(node)) << key;
      }
    }
    // Registering again gives the same file.
    EXPECT_EQ(remove_codex_mcp_sections(written) + render_codex_tables("/app/recollectar-mcp", vault),
              written);
    // The first and last positions agree only when the header occurs once; the env header does not
    // match, as "]" must follow the name directly.
    EXPECT_EQ(written.find("[mcp_servers.recollectar]"), written.rfind("[mcp_servers.recollectar]"));
  }
}

// Each test gets a fresh temporary folder; two blocks differing only in their vault tell a
// replaced block from one left alone.
class BlockFile : public ::testing::Test {
 protected:
  TempDir tmp;
  // Members initialize in declaration order, so tmp exists before file is built from it; declaring
  // tmp below would use it unconstructed.
  fs::path file = tmp / "CLAUDE.md";
  std::string block = render_managed_block("/v/one");
  std::string other = render_managed_block("/v/other");
};

TEST_F(BlockFile, UpsertCreatesMissingFolders) {
  const fs::path deep = tmp / "a" / "b" / "CLAUDE.md";
  // Neither folder above the file exists yet; upsert makes both and writes the block followed by
  // one line feed.
  ASSERT_TRUE(upsert_managed_block(deep, block));
  EXPECT_EQ(read_bytes(deep), block + "\n");
}

// Rules shown: empty or white-space-only text is replaced by the block; otherwise trailing line
// feeds shrink to one blank line before an appended block; a begin-then-end pair is replaced in
// place, every byte around it kept, CRLF included; an end marker before any begin marker means
// append.
TEST_F(BlockFile, UpsertCases) {
  struct Case {
    const char* what;
    std::string before;
    std::string after;
  };
  const std::vector<Case> cases = {
      {"empty file", "", block + "\n"},
      {"white space only is replaced", " \n\t\n", block + "\n"},
      {"one line and three line feeds", "my rules\n\n\n", "my rules\n\n" + block + "\n"},
      {"old block replaced in place", "head\r\n\n" + other + "\n\ntail\n",
       "head\r\n\n" + block + "\n\ntail\n"},
      {"same block twice is the same bytes", "x\n\n" + block + "\n", "x\n\n" + block + "\n"},
      {"end marker before begin marker: append",
       std::string(end_marker) + "\n" + std::string(begin_marker) + "\n",
       std::string(end_marker) + "\n" + std::string(begin_marker) + "\n\n" + block + "\n"},
      {"a block glued to text on both sides", "a" + other + "b", "a" + block + "b"},
      // A begin marker whose end marker was deleted is the user's text now: only the block after it
      // is ours to replace, or that text would go with it.
      {"a stray begin marker before the block stays, and the text after it",
       std::string(begin_marker) + "\nmine\n\n" + other + "\n",
       std::string(begin_marker) + "\nmine\n\n" + block + "\n"},
  };
  for (const auto& c : cases) {
    // write_bytes truncates, so each case starts from its own bytes in the one shared file.
    write_bytes(file, c.before);
    ASSERT_TRUE(upsert_managed_block(file, block)) << c.what;
    EXPECT_EQ(read_bytes(file), c.after) << c.what;
  }
}

TEST_F(BlockFile, AStrayEndMarkerStaysAndEveryUpsertAppendsAgain) {
  const std::string stray = "notes\n" + std::string(end_marker) + "\n";
  write_bytes(file, stray);
  ASSERT_TRUE(upsert_managed_block(file, block));
  // The first upsert appends: the text's final line feed stays and one more makes a blank line,
  // giving "notes", the end marker, a blank line, then the block and its line feed.
  const std::string once = stray.substr(0, stray.size() - 1) + "\n\n" + block + "\n";
  EXPECT_EQ(read_bytes(file), once);
  ASSERT_TRUE(upsert_managed_block(file, block));
  // The stray end marker still comes first, so the block already written is not found as a pair
  // and a second copy is appended the same way.
  EXPECT_EQ(read_bytes(file), once.substr(0, once.size() - 1) + "\n\n" + block + "\n");
  // The first end marker comes before the first begin marker: remove leaves it all.
  const std::string twice = read_bytes(file);
  ASSERT_TRUE(remove_managed_block(file));
  EXPECT_EQ(read_bytes(file), twice);
}

// The user deleted the end marker of an old block: the next upsert appends a new block, and every
// upsert after that gives the same bytes; the user's text between the two never goes.
TEST_F(BlockFile, AStrayBeginMarkerNeverSwallowsTheTextAfterIt) {
  // The stray text copies the block's first two lines but has no end marker, so it counts as the
  // user's text.
  const std::string stray = std::string(begin_marker) + "\n## Recollectar memory\nmy own line\n";
  write_bytes(file, stray);
  ASSERT_TRUE(upsert_managed_block(file, block));
  const std::string once = stray.substr(0, stray.size() - 1) + "\n\n" + block + "\n";
  EXPECT_EQ(read_bytes(file), once);
  // other replaces only the appended block, not everything from the stray begin marker on; the
  // next upsert then brings back exactly the bytes of once.
  ASSERT_TRUE(upsert_managed_block(file, other));
  ASSERT_TRUE(upsert_managed_block(file, block));
  EXPECT_EQ(read_bytes(file), once);
  // Removal takes the blank line and the block and keeps a single line feed, giving back the stray
  // text exactly.
  ASSERT_TRUE(remove_managed_block(file));
  EXPECT_EQ(read_bytes(file), stray);
}

TEST_F(BlockFile, UnreadableFilesAreNeverRewritten) {
  // A lone 0xE9 byte is not valid UTF-8, so the file cannot be decoded as text.
  write_bytes(file, "caf\xE9\n");
  auto r = upsert_managed_block(file, block);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "stream did not contain valid UTF-8");
  EXPECT_EQ(read_bytes(file), "caf\xE9\n");
  // With the text unreadable there is no block to remove, which counts as success, and the bytes
  // stay as they were.
  EXPECT_TRUE(remove_managed_block(file));  // nothing to do is success
  EXPECT_EQ(read_bytes(file), "caf\xE9\n");

  const fs::path folder = tmp / "folder.md";
  // A folder carrying a file's name: upsert must fail with the system's error text and create
  // nothing inside it.
  fs::create_directory(folder);
  r = upsert_managed_block(folder, block);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Is a directory (os error 21)");
  EXPECT_TRUE(fs::is_empty(folder));
}

TEST_F(BlockFile, RemoveCases) {
  struct Case {
    const char* what;
    std::string before;
    std::string after;
  };
  // Rules shown: the block goes with one blank line before it and its own line feed; paragraphs
  // around it keep one blank line between; a block at the very start leaves the line break after
  // it and gains a final line feed; text without a begin-then-end pair is left byte for byte,
  // trailing blank lines included.
  const std::vector<Case> cases = {
      {"text, blank line, block, final line feed", "# mine\n\n" + block + "\n", "# mine\n"},
      {"only the block leaves an empty file", block + "\n", ""},
      {"paragraphs around the block keep one blank line", "p1\n\n" + block + "\n\np2\n", "p1\n\np2\n"},
      {"a block at the very start leaves its line break", block + "\nmore", "\nmore\n"},
      {"no markers: untouched", "plain\n\n\n", "plain\n\n\n"},
      {"end marker first: untouched", std::string(end_marker) + "x" + std::string(begin_marker),
       std::string(end_marker) + "x" + std::string(begin_marker)},
      {"a block for any vault goes", "a\n" + other, "a\n"},
      {"a stray begin marker before the block stays, and the text after it",
       std::string(begin_marker) + "\nmine\n\n" + block + "\n", std::string(begin_marker) + "\nmine\n"},
  };
  for (const auto& c : cases) {
    write_bytes(file, c.before);
    ASSERT_TRUE(remove_managed_block(file)) << c.what;
    EXPECT_EQ(read_bytes(file), c.after) << c.what;
  }
  // A file that does not exist is success, and remove does not create it.
  ASSERT_TRUE(remove_managed_block(tmp / "missing.md"));
  EXPECT_FALSE(fs::exists(tmp / "missing.md"));
}

// People keep these files in dotfile repositories, linked into place: the link must survive, its
// target gets the new text, and the file's mode is kept.
TEST_F(BlockFile, RewritesGoThroughLinksAndKeepTheMode) {
  const fs::path dotfiles = tmp / "dotfiles";
  fs::create_directory(dotfiles);
  const fs::path target = dotfiles / "CLAUDE.md";
  write_bytes(target, "mine\n");
  // A mode other than the usual default, so that keeping it is observable.
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  // The path the tests write to becomes a link to the file inside dotfiles.
  fs::create_symlink(target, file);

  ASSERT_TRUE(upsert_managed_block(file, block));
  // The link must stay a link instead of being replaced by a plain file.
  EXPECT_TRUE(fs::is_symlink(file));
  EXPECT_EQ(read_bytes(target), "mine\n\n" + block + "\n");
  ASSERT_TRUE(remove_managed_block(file));
  EXPECT_TRUE(fs::is_symlink(file));
  EXPECT_EQ(read_bytes(target), "mine\n");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // The mask keeps the permission, setuid, setgid and sticky bits and drops the file-type bits.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // Nothing but the file itself is left in either folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(dotfiles), fs::directory_iterator()), 1);
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 2);
}

}  // namespace
}  // namespace recollectar
