// The settings commands and the canonical-vault guard, driven through the command table where a page
// would reach them.
#include "config.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "json/json.hpp"
#include "support.hpp"

namespace recollectar {
namespace {

using namespace testing;
using Json = nlohmann::json;

// Starts from a configuration folder whose parent does not exist either. The first read finds no
// file and answers null rather than failing. The write must create both folders before the exact
// two-space-indented document can appear.
TEST(Settings, NothingRememberedThenExactFileThenReadBack) {
  TempDir tmp;
  const auto app = app_handle(tmp / "Library" / "com.recollectar.desktop");
  auto before = call("get_vault_config", Json::object(), app);
  ASSERT_TRUE(before.found);
  ASSERT_TRUE(before.answer.has_value()) << before.answer.error();
  // An absent settings file reads as null, not as an error. A file that exists but cannot be read
  // fails instead, as UnreadableSettingsFileIsAFailureNotNull shows.
  EXPECT_TRUE(before.answer->is_null());

  auto set = call("set_vault_config", Json{{"path", "/Users/a/Vault"}}, app);
  ASSERT_TRUE(set.answer.has_value()) << set.answer.error();
  // A successful set answers null, so the stored value is only visible through the file and a
  // later get.
  EXPECT_TRUE(set.answer->is_null());
  // The missing configuration folder and its parent were made.
  EXPECT_EQ(read_bytes(tmp / "Library" / "com.recollectar.desktop" / "config.json"),
            "{\n  \"vault\": \"/Users/a/Vault\"\n}");

  auto after = call("get_vault_config", Json::object(), app);
  ASSERT_TRUE(after.answer.has_value()) << after.answer.error();
  EXPECT_EQ(*after.answer, "/Users/a/Vault");
}

TEST(Settings, PathsAreEscapedExactlyAndReadBackUnchanged) {
  struct Case {
    std::string path;
    std::string written;  // the JSON string as it stands in the file
  };
  const std::vector<Case> cases = {
      {"/a \"q\" b", R"("/a \"q\" b")"},
      {"C:\\vault\\x", R"("C:\\vault\\x")"},
      {"/tab\there/nl\nfeed\x0c\r\b", R"("/tab\there/nl\nfeed\f\r\b")"},
      {std::string("/c\x01\x1f") + "\x7f", std::string("\"/c\\u0001\\u001f\x7f\"")},
      {"/Users/ä/Zürich/日記", "\"/Users/ä/Zürich/日記\""},
      {"  /spaced  ", "\"  /spaced  \""},
  };
  // A fresh directory per case keeps each file's bytes independent of the case before it.
  for (const auto& c : cases) {
    TempDir tmp;
    const auto app = app_handle(tmp.path());
    ASSERT_TRUE(call("set_vault_config", Json{{"path", c.path}}, app).answer.has_value());
    // The whole file is compared byte for byte, so any change in indentation, key order or a
    // trailing newline breaks every case.
    EXPECT_EQ(read_bytes(tmp / "config.json"), "{\n  \"vault\": " + c.written + "\n}") << c.path;
    auto got = call("get_vault_config", Json::object(), app);
    ASSERT_TRUE(got.answer.has_value()) << got.answer.error();
    // The read-back must be the very string that was set, leading and trailing spaces included, so
    // the reader trims nothing.
    EXPECT_EQ(*got.answer, c.path);
  }
}

// Blank means empty or only white space, including a wide Unicode space in the third case. The set
// still succeeds, yet get answers null for it, as if no vault were configured.
TEST(Settings, BlankPathIsRememberedButAnsweredAsNull) {
  for (const std::string& path : std::vector<std::string>{"", "   ", "\t\u3000"}) {
    TempDir tmp;
    const auto app = app_handle(tmp.path());
    auto set = call("set_vault_config", Json{{"path", path}}, app);
    ASSERT_TRUE(set.answer.has_value()) << set.answer.error();
    auto got = call("get_vault_config", Json::object(), app);
    ASSERT_TRUE(got.answer.has_value()) << got.answer.error();
    EXPECT_TRUE(got.answer->is_null()) << "[" << path << "]";
  }
}

// The seeded file is longer than the one about to be written and carries an extra key and trailing
// blank lines. The expected bytes show that nothing of the old file survives: the unknown key x is
// dropped and no tail of the longer text remains.
TEST(Settings, SecondSetReplacesTheWholeFile) {
  TempDir tmp;
  const auto app = app_handle(tmp.path());
  write_bytes(tmp / "config.json", "{\"vault\": \"/a/very/long/old/path/that/is/longer\", \"x\": 1}\n\n");
  ASSERT_TRUE(call("set_vault_config", Json{{"path", "/b"}}, app).answer.has_value());
  EXPECT_EQ(read_bytes(tmp / "config.json"), "{\n  \"vault\": \"/b\"\n}");
  // Nothing but the settings file is left in the folder (no temporary file behind).
  std::size_t entries = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(tmp.path())) ++entries;
  EXPECT_EQ(entries, 1u);
}

// What the reader makes of documents that the program never writes itself.
TEST(Settings, ReaderOutcomes) {
  // Each document is written straight to disk, bypassing set. Only the start of an error is fixed,
  // because the column that follows it depends on the document.
  struct Case {
    std::string document;
    std::optional<std::string> vault;  // the answer when it succeeds (nullopt: null)
    std::string error_start;           // non-empty: the failure text begins so
  };
  // The reader accepts an object with an optional vault key, ignoring other keys of any shape, or
  // a one-element array holding the value. It rejects duplicate keys, non-string vault values,
  // other array lengths, trailing content or commas, a top-level scalar, and empty input.
  const std::vector<Case> cases = {
      {R"({"vault":"/v"})", "/v", ""},
      {" \t\r\n{ \"vault\" : \"/v\" } \n", "/v", ""},
      {R"({"vault":null})", std::nullopt, ""},
      {R"({})", std::nullopt, ""},
      {R"({"theme":{"a":[1,2,{"b":null}]},"vault":"/v","n":3.5})", "/v", ""},
      {R"(["/v"])", "/v", ""},
      {R"([null])", std::nullopt, ""},
      {R"({"vault":"/v","vault":"/w"})", {}, "duplicate field `vault` at line 1 column "},
      {R"({"vault":5})", {}, "invalid type: integer `5`, expected a string at line 1 column "},
      {R"({"vault":true})", {}, "invalid type: boolean `true`, expected a string at line 1 column "},
      {R"({"vault":["/v"]})", {}, "invalid type: sequence, expected a string at line 1 column "},
      {R"({"vault":{}})", {}, "invalid type: map, expected a string at line 1 column "},
      {R"([])", {}, "invalid length 0, expected struct Config with 1 element at line 1 column "},
      {R"(["/v","/w"])", {}, "trailing characters at line 1 column "},
      {R"(["/v",])", {}, "trailing comma at line 1 column "},
      {R"("/v")", {}, "invalid type: string \"/v\", expected struct Config at line 1 column "},
      {R"(42)", {}, "invalid type: integer `42`, expected struct Config at line 1 column "},
      {R"(null)", {}, "invalid type: null, expected struct Config at line 1 column "},
      {R"(true)", {}, "invalid type: boolean `true`, expected struct Config at line 1 column "},
      {"", {}, "EOF while parsing a value at line 1 column 0"},
      {"  \n ", {}, "EOF while parsing a value at line 2 column 1"},
      {R"({"vault":"/v"} x)", {}, "trailing characters at line 1 column "},
      {R"({"vault":"/v",})", {}, "trailing comma at line 1 column "},
      {"{\"vault\":", {}, "EOF while parsing a value at line 1 column 9"},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    const auto app = app_handle(tmp.path());
    write_bytes(tmp / "config.json", c.document);
    auto got = call("get_vault_config", Json::object(), app);
    // Found and exactly one reply are checked even for failing documents: a parse error must still
    // produce one answer, not none or two.
    ASSERT_TRUE(got.found);
    EXPECT_EQ(got.replies, 1);
    if (c.error_start.empty()) {
      ASSERT_TRUE(got.answer.has_value()) << c.document << ": " << got.answer.error();
      if (c.vault) {
        EXPECT_EQ(*got.answer, *c.vault) << c.document;
      } else {
        EXPECT_TRUE(got.answer->is_null()) << c.document;
      }
    } else {
      ASSERT_FALSE(got.answer.has_value()) << c.document;
      EXPECT_TRUE(got.answer.error().starts_with(c.error_start)) << c.document << ": " << got.answer.error();
      // The text is the reader's own, position included, passed on unchanged.
      auto direct = platform::json::read_optional_string_record(c.document, "Config", {"vault"});
      // This is asserted first so that direct.error() is only reached when the library reader
      // failed too; calling error() on a success is undefined.
      ASSERT_FALSE(direct.has_value());
      EXPECT_EQ(got.answer.error(), direct.error().text());
    }
  }
}

// Three kinds of settings path that exist but are bad. A directory under the file's name fails
// with the system's text, and a file holding invalid UTF-8 fails with the decoder's text. A
// symbolic link to a missing target is treated like no file at all.
TEST(Settings, UnreadableSettingsFileIsAFailureNotNull) {
  TempDir tmp;
  const auto app = app_handle(tmp.path());
  fs::create_directory(tmp / "config.json");
  auto folder = call("get_vault_config", Json::object(), app);
  ASSERT_FALSE(folder.answer.has_value());
  EXPECT_EQ(folder.answer.error(), "Is a directory (os error 21)");

  fs::remove(tmp / "config.json");
  // The byte 0xff never occurs in valid UTF-8, so this file fails while being decoded, before any
  // JSON is parsed.
  write_bytes(tmp / "config.json", "{\"vault\":\"/v\xff\"}");
  auto bytes = call("get_vault_config", Json::object(), app);
  ASSERT_FALSE(bytes.answer.has_value());
  EXPECT_EQ(bytes.answer.error(), "stream did not contain valid UTF-8");

  // A dangling link has no metadata: nothing remembered.
  fs::remove(tmp / "config.json");
  fs::create_symlink(tmp / "gone.json", tmp / "config.json");
  auto dangling = call("get_vault_config", Json::object(), app);
  ASSERT_TRUE(dangling.answer.has_value()) << dangling.answer.error();
  EXPECT_TRUE(dangling.answer->is_null());
}

// Given no configuration directory, both get and set fail with the same text; neither command
// falls back to another location.
TEST(Settings, NoConfigurationDirectoryAndUnwritableOnes) {
  const auto nowhere = app_handle(std::nullopt);
  auto get = call("get_vault_config", Json::object(), nowhere);
  ASSERT_FALSE(get.answer.has_value());
  EXPECT_EQ(get.answer.error(), "unknown path");
  auto set = call("set_vault_config", Json{{"path", "/v"}}, nowhere);
  ASSERT_FALSE(set.answer.has_value());
  EXPECT_EQ(set.answer.error(), "unknown path");

  // A file where the configuration folder should be: the folder cannot be made.
  TempDir tmp;
  write_bytes(tmp / "blocker", "x");
  // The configuration folder would have to sit below a regular file, so creating it fails. The
  // blocking file's contents stay untouched.
  auto blocked = call("set_vault_config", Json{{"path", "/v"}}, app_handle(tmp / "blocker" / "dir"));
  ASSERT_FALSE(blocked.answer.has_value());
  EXPECT_EQ(blocked.answer.error(), "Not a directory (os error 20)");
  EXPECT_EQ(read_bytes(tmp / "blocker"), "x");
}

// The settings file is replaced through a temporary file only where that does what writing the file
// itself would: what the user may not write stays as it is, a hard link stays one file, and a folder that
// takes no new entry still lets its writable file be written.
TEST(Settings, WritesAsTheUserExpectsOfTheirOwnFile) {
  // Each case fixes the folder's and the file's permission bits, the file's owner and whether a
  // second hard link exists. It then expects either ok or the permission error, the content
  // afterwards, and the file's mode and owner left unchanged.
  struct Case {
    const char* what;
    mode_t folder_mode;
    mode_t file_mode;
    uid_t owner;  // of the file; the write is made as nobody (65534)
    bool hard_link;
    std::string outcome;
    std::string content_after;
  };
  const std::string old_text = "{\n  \"vault\": \"/old\"\n}";
  const std::string new_text = "{\n  \"vault\": \"/new\"\n}";
  // The two refused cases keep the old text. Among the accepted ones, a folder with mode 0555
  // cannot take a new entry such as a temporary file, so the write has to go into the existing
  // file itself.
  const std::vector<Case> cases = {
      {"read-only file", 0777, 0444, 65534, false, "Permission denied (os error 13)", old_text},
      {"someone else's file", 0777, 0644, 0, false, "Permission denied (os error 13)", old_text},
      {"hard link", 0777, 0644, 65534, true, "ok", new_text},
      {"folder that takes no new entry", 0555, 0644, 65534, false, "ok", new_text},
      {"plain", 0755, 0600, 65534, false, "ok", new_text},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    ::chmod(tmp.path().c_str(), 0755);
    const fs::path cfg = tmp / "cfg";
    fs::create_directories(cfg);
    write_bytes(cfg / "config.json", old_text);
    // The link is made before the mode and owner changes, so both names share those changes
    // through their one inode.
    if (c.hard_link) fs::create_hard_link(cfg / "config.json", tmp / "linked.json");
    ASSERT_EQ(::chmod((cfg / "config.json").c_str(), c.file_mode), 0);
    // Changing ownership needs privilege, so this test must run as root. The chown of cfg that
    // follows gives the folder to the unprivileged user, so only the file's own mode and owner
    // decide.
    ASSERT_EQ(::chown((cfg / "config.json").c_str(), c.owner, c.owner), 0);
    ASSERT_EQ(::chown(cfg.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(cfg.c_str(), c.folder_mode), 0);
    struct stat before {};
    // The inode recorded here is compared afterwards in the hard-link case. A replace by rename
    // would give config.json a new inode and leave linked.json holding the old text.
    ASSERT_EQ(::stat((cfg / "config.json").c_str(), &before), 0);
    // set_vault_config is called directly rather than through the command table. Its error text,
    // or ok, becomes the outcome returned from the unprivileged run.
    const auto outcome = as_unprivileged([&] {
      auto r = set_vault_config(app_handle(cfg), "/new");
      return r ? std::string("ok") : r.error();
    });
    EXPECT_EQ(outcome, c.outcome) << c.what;
    EXPECT_EQ(read_bytes(cfg / "config.json"), c.content_after) << c.what;
    struct stat after {};
    ASSERT_EQ(::stat((cfg / "config.json").c_str(), &after), 0);
    // Masking with 07777 keeps only the permission, setuid, setgid and sticky bits, dropping the
    // file-type bits of st_mode.
    EXPECT_EQ(after.st_mode & 07777, c.file_mode) << c.what;
    EXPECT_EQ(after.st_uid, c.owner) << c.what;
    if (c.hard_link) {
      EXPECT_EQ(after.st_ino, before.st_ino) << c.what;
      EXPECT_EQ(read_bytes(tmp / "linked.json"), new_text) << c.what;
    }
    ::chmod(cfg.c_str(), 0755);
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(cfg)) ++entries;
    EXPECT_EQ(entries, 1u) << c.what << ": a temporary file was left behind";
  }
}

// A FIFO and a sparse file both stand in as config.json. The reader must check the file's type and
// size before reading, answering at once with a fixed text instead of blocking or allocating.
TEST(Settings, SettingsFileThatIsAPipeOrHugeFailsAtOnce) {
  TempDir tmp;
  const auto app = app_handle(tmp.path());
  // No writer will ever come: a blocking open would wait for ever, and every later command with it.
  ASSERT_EQ(::mkfifo((tmp / "config.json").c_str(), 0644), 0);
  auto pipe = call("get_vault_config", Json::object(), app);
  ASSERT_FALSE(pipe.answer.has_value());
  EXPECT_EQ(pipe.answer.error(), "Not a regular file: it cannot be read");

  fs::remove(tmp / "config.json");
  write_bytes(tmp / "config.json", "");
  // One shifted left by 40 is 1 TiB, far past the 256 MiB limit named in the expected text.
  ASSERT_EQ(::truncate((tmp / "config.json").c_str(), off_t{1} << 40), 0);  // sparse: no disk used
  auto huge = call("get_vault_config", Json::object(), app);
  ASSERT_FALSE(huge.answer.has_value());
  EXPECT_EQ(huge.answer.error(), "File is larger than 256 MiB: it cannot be read");
}

// Members are initialised in declaration order, so tmp exists before home is built from it. HOME
// then points inside it, which makes the canonical vault home/Zorvik for each test.
class Guard : public ::testing::Test {
 protected:
  TempDir tmp;
  std::string home = tmp.str() + "/home";
  ScopedEnv env{"HOME", home};
  void SetUp() override {
    fs::create_directories(home);
    fs::create_directories(tmp / "elsewhere");
  }
  // Returns whether the guard refused the path, and checks that every refusal uses the one fixed
  // text. An accepted path simply returns false.
  bool refused(const std::string& path) {
    auto r = guard_not_zorvik(path);
    if (!r) {
      EXPECT_EQ(r.error(), "refusing to operate on the canonical Zorvik vault (read-only)");
    }
    return !r.has_value();
  }
};

TEST_F(Guard, RefusesTheCanonicalVaultAndEverythingInsideIt) {
  // Every expectation runs once before and once after the vault exists, so the guard must also
  // decide from the path's spelling alone. Repeated slashes and dot components are collapsed, and
  // a trailing slash is ignored. Only the exact component Zorvik matches, case-sensitively and not
  // as a prefix.
  for (bool zorvik_exists : {false, true}) {
    if (zorvik_exists) fs::create_directories(home + "/Zorvik/notes");
    SCOPED_TRACE(zorvik_exists ? "Zorvik exists" : "Zorvik missing");
    EXPECT_TRUE(refused(home + "/Zorvik"));
    EXPECT_TRUE(refused(home + "/Zorvik/"));
    EXPECT_TRUE(refused(home + "/Zorvik/notes/x.md"));
    EXPECT_TRUE(refused(home + "//Zorvik//notes/./x.md"));
    EXPECT_TRUE(refused(home + "/./Zorvik"));
    EXPECT_FALSE(refused(home + "/Zorvik2"));
    EXPECT_FALSE(refused(home + "/Zorvik.bak"));
    EXPECT_FALSE(refused(home + "/zorvik"));
    EXPECT_FALSE(refused(home + "/Other"));
    // HOME itself and folders outside it are accepted; only the vault and what lies under it are
    // refused.
    EXPECT_FALSE(refused(home));
    EXPECT_FALSE(refused(tmp.str() + "/elsewhere"));
  }
}

// Links are followed before comparing. A path outside that leads into the vault is refused even
// where its last part does not exist yet, while a link inside the vault that leads out is judged
// by its target.
TEST_F(Guard, FollowsLinksIntoAndOutOfTheCanonicalVault) {
  fs::create_directories(home + "/Zorvik/notes");
  fs::create_directory_symlink(home + "/Zorvik/notes", tmp / "elsewhere" / "into");
  fs::create_directory_symlink(tmp / "elsewhere", home + "/Zorvik/out");
  EXPECT_TRUE(refused(tmp.str() + "/elsewhere/into"));
  EXPECT_TRUE(refused(tmp.str() + "/elsewhere/into/x.md"));  // missing, spelled outside: not resolved
  fs::create_directories(tmp / "elsewhere" / "into" / "sub");
  EXPECT_TRUE(refused(tmp.str() + "/elsewhere/into/sub"));
  // A link inside the canonical vault that leads out of it names the folder it leads to, which is not
  // part of the canonical vault.
  EXPECT_FALSE(refused(home + "/Zorvik/out"));
  EXPECT_TRUE(refused(home + "/Zorvik/out/missing"));
}

// The system resolves a path one component at a time: a ".." after a link climbs from the link's target,
// so a path that runs through a link into the canonical vault and then back out still makes its missing
// folders inside the vault.
TEST_F(Guard, DotDotAfterALinkClimbsFromItsTarget) {
  fs::create_directories(home + "/Zorvik/sub");
  fs::create_directory_symlink(home + "/Zorvik/sub", tmp / "elsewhere" / "into");
  // A relative link target is taken from the link's own folder, so ../elsewhere/into, read from
  // elsewhere, leads back to elsewhere/into.
  fs::create_directory_symlink("../elsewhere/into", tmp / "elsewhere" / "relative");
  const std::string into = tmp.str() + "/elsewhere/into";
  struct Case {
    std::string path;
    bool refused;
  } cases[] = {
      {into + "/missing/../../../elsewhere", true},    // makes sub/missing, then ends in HOME
      {into + "/missing/..", true},                     // ends in sub
      {into + "/../../outside", false},                 // climbs to HOME, makes only HOME/outside
      {into + "/../../Zorvik/x", true},                 // back in by its own name
      {tmp.str() + "/elsewhere/relative/new/../../../y", true},  // the same through a relative link
      {into + "/../../../elsewhere/fresh", false},      // climbs out of HOME altogether
  };
  for (const auto& c : cases) EXPECT_EQ(refused(c.path), c.refused) << c.path;

  // The command as a page would send it. The refusal must come before any folder is made, so
  // neither the missing folder inside the vault nor HOME/elsewhere appears, and sub stays empty.
  const auto made = call("create_vault", Json{{"path", into + "/missing/../../../elsewhere"}});
  ASSERT_FALSE(made.answer.has_value());
  EXPECT_EQ(made.answer.error(), "refusing to operate on the canonical Zorvik vault (read-only)");
  EXPECT_FALSE(fs::exists(home + "/Zorvik/sub/missing"));
  EXPECT_FALSE(fs::exists(home + "/elsewhere"));
  EXPECT_TRUE(fs::is_empty(home + "/Zorvik/sub"));
}

// Here HOME/Zorvik is itself a link, so the real folder it points to counts as the canonical vault
// under either spelling, missing paths below it included. A sibling whose name merely begins the
// same way is not refused.
TEST_F(Guard, CanonicalVaultThatIsItselfALink) {
  fs::create_directories(tmp / "real-vault" / "notes");
  fs::create_directory_symlink(tmp / "real-vault", home + "/Zorvik");
  EXPECT_TRUE(refused(tmp.str() + "/real-vault"));
  EXPECT_TRUE(refused(tmp.str() + "/real-vault/notes"));
  EXPECT_TRUE(refused(tmp.str() + "/real-vault/missing/x.md"));
  EXPECT_TRUE(refused(home + "/Zorvik/notes"));
  EXPECT_TRUE(refused(home + "/Zorvik/missing"));
  EXPECT_FALSE(refused(tmp.str() + "/real-vault2"));
}

// A relative path is joined to the working folder before it is checked. The working folder is
// shared by the whole process, so it is put back at the end; EXPECT failures do not return early,
// so the restore always runs.
TEST_F(Guard, RelativePathsAreResolvedAgainstTheWorkingFolder) {
  fs::create_directories(home + "/Zorvik/notes");
  const auto old = fs::current_path();
  fs::current_path(home);
  EXPECT_TRUE(refused("Zorvik/notes"));
  EXPECT_TRUE(refused("./Zorvik"));
  EXPECT_FALSE(refused("Zorvik-not"));
  fs::current_path(old);
}

// With HOME unset, or set to bytes that are not valid UTF-8, there is no canonical vault to
// protect, so the guard accepts a folder that would otherwise match. default_vault_root fails with
// the same text in both cases.
TEST(GuardHome, UnsetOrNonUnicodeHomeRefusesNothing) {
  TempDir tmp;
  fs::create_directories(tmp / "Zorvik");
  {
    ScopedEnv env("HOME", std::nullopt);
    EXPECT_TRUE(guard_not_zorvik((tmp / "Zorvik").string()).has_value());
    auto root = call("default_vault_root", Json::object());
    ASSERT_FALSE(root.answer.has_value());
    EXPECT_EQ(root.answer.error(), "HOME not set");
  }
  {
    ScopedEnv env("HOME", tmp.str() + "/\xff");
    EXPECT_TRUE(guard_not_zorvik(tmp.str() + "/\xff/Zorvik").has_value());
    auto root = call("default_vault_root", Json::object());
    ASSERT_FALSE(root.answer.has_value());
    EXPECT_EQ(root.answer.error(), "HOME not set");
  }
}

// The root is HOME joined to Zorvik with exactly one slash, whether or not HOME already ends with
// one.
TEST(GuardHome, DefaultVaultRootJoinsOneSeparator) {
  for (const std::string& home : std::vector<std::string>{"/Users/a", "/Users/a/"}) {
    ScopedEnv env("HOME", home);
    // Arguments sent anyway are ignored, bytes payload included.
    for (const CallArgs& args :
         {CallArgs(Json::object()), CallArgs(Json{{"x", 1}}), CallArgs(std::nullopt)}) {
      auto root = call("default_vault_root", args);
      ASSERT_TRUE(root.answer.has_value()) << root.answer.error();
      EXPECT_EQ(*root.answer, "/Users/a/Zorvik");
    }
  }
}

}  // namespace
}  // namespace recollectar
