// Making a vault: the scaffold's exact bytes, nothing overwritten, and the three git steps with their
// failure texts, against real git (and small stand-ins for git where a failure must be staged).
#include "vaultinit.hpp"

#include <gtest/gtest.h>

#include "support.hpp"

namespace recollectar {
namespace {

using namespace testing;
using Json = nlohmann::json;

// Each test gets a fresh temporary folder with HOME pointed inside it, so the canonical vault
// looked up under HOME lands in tmp as well; tmp must stay the first member, since members are
// built in declaration order and HOME is built from tmp.str().
class Vaults : public ::testing::Test {
 protected:
  TempDir tmp;
  ScopedEnv home{"HOME", tmp.str() + "/home"};
  ScopedEnv nosystem{"GIT_CONFIG_NOSYSTEM", "1"};
  ScopedEnv global{"GIT_CONFIG_GLOBAL", std::nullopt};
  ScopedEnv author{"GIT_AUTHOR_NAME", std::nullopt};
  ScopedEnv committer{"GIT_COMMITTER_NAME", std::nullopt};
  // HOME only names the folder; SetUp creates it so it exists before any command or git call runs.
  void SetUp() override { fs::create_directories(tmp / "home"); }

  // Sends the named command a JSON object holding only "path" and checks that it was found and
  // replied exactly once; EXPECT rather than ASSERT lets the answer still be returned and checked
  // when those checks fail.
  PageAnswer command(const std::string& name, const std::string& path) {
    auto r = call(name, Json{{"path", path}});
    EXPECT_TRUE(r.found);
    EXPECT_EQ(r.replies, 1);
    return r.answer;
  }
  // Output of a real git command in `dir`.
  std::string git(const fs::path& dir, const std::string& args) {
    // stderr is merged into the captured text so git's own messages, such as "does not have any
    // commits", can be matched; the single quotes keep folder names with spaces, such as "My
    // Vault", in one argument.
    const std::string cmd = "git -C '" + dir.string() + "' " + args + " 2>&1";
    std::string out;
    // Reads in 4096-byte chunks until fread returns 0; if popen fails, nothing is read and the
    // result is empty.
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
      char buf[4096];
      std::size_t n = 0;
      while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
      ::pclose(p);
    }
    return out;
  }
  // A folder on PATH holding a stand-in `git` made of this shell text.
  std::string fake_git(const std::string& body) {
    const fs::path bin = tmp / "fakebin";
    fs::create_directories(bin);
    write_bytes(bin / "git", "#!/bin/sh\n" + body + "\n");
    fs::permissions(bin / "git", fs::perms::owner_all);
    return bin.string() + ":/usr/bin:/bin";
  }
};

TEST_F(Vaults, ScaffoldTextsHaveTheirExactSizes) {
  // Pins the scaffold texts byte for byte: any edit to them must update these sizes and line
  // counts.
  EXPECT_EQ(agents_md_text.size(), 1599u);
  EXPECT_EQ(current_state_text.size(), 272u);
  EXPECT_EQ(open_threads_text.size(), 180u);
  EXPECT_EQ(std::count(agents_md_text.begin(), agents_md_text.end(), '\n'), 44);
  EXPECT_EQ(std::count(current_state_text.begin(), current_state_text.end(), '\n'), 16);
  EXPECT_EQ(std::count(open_threads_text.begin(), open_threads_text.end(), '\n'), 9);
  EXPECT_NE(open_threads_text.find("[ ] open  [~] in progress  [!] stalled  [x] done (move to archive)\n"),
            std::string_view::npos);
}

TEST_F(Vaults, CreateMakesParentsScaffoldAndFirstCommit) {
  // Three missing parents and a space in the last name, all of which create_vault must make.
  const fs::path v = tmp / "deep" / "er" / "My Vault";
  auto r = command("create_vault", v.string());
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(*r, "Created vault at " + v.string());
  EXPECT_EQ(read_bytes(v / "AGENTS.md"), agents_md_text);
  EXPECT_EQ(read_bytes(v / "current-state.md"), current_state_text);
  EXPECT_EQ(read_bytes(v / "open-threads.md"), open_threads_text);
  for (const char* d : {"daily", "notes", "raw"}) EXPECT_EQ(read_bytes(v / d / ".gitkeep"), "") << d;
  // One log line means exactly one commit; the format shows author name and email, committer name
  // and subject, which must come from the command since the fixture sets no identity.
  EXPECT_EQ(git(v, "log --format='%an <%ae>|%cn|%s'"),
            "Recollectar <vault@recollectar.local>|Recollectar|Initialize Recollectar vault\n");
  // The empty .gitkeep files are what carry daily, notes and raw into the commit, because git does
  // not track empty folders.
  EXPECT_EQ(git(v, "ls-tree -r --name-only HEAD"),
            "AGENTS.md\ncurrent-state.md\ndaily/.gitkeep\nnotes/.gitkeep\nopen-threads.md\nraw/.gitkeep\n");
  // Empty porcelain output means nothing is left untracked or uncommitted.
  EXPECT_EQ(git(v, "status --porcelain"), "");
}

TEST_F(Vaults, CreateAcceptsAFolderReachedThroughALink) {
  fs::create_directories(tmp / "real");
  // The reply names the link as given and the link itself survives, while the files and the single
  // commit land in the target.
  fs::create_directory_symlink(tmp / "real", tmp / "link");
  auto r = command("create_vault", (tmp / "link").string());
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(*r, "Created vault at " + (tmp / "link").string());
  EXPECT_TRUE(fs::is_symlink(tmp / "link"));
  EXPECT_EQ(read_bytes(tmp / "real" / "current-state.md"), current_state_text);
  EXPECT_EQ(git(tmp / "real", "rev-list --count HEAD"), "1\n");
}

TEST_F(Vaults, RepeatedCallsWriteNothingAndStartNoGit) {
  const fs::path v = tmp / "v";
  ASSERT_TRUE(command("create_vault", v.string()).has_value());
  write_bytes(v / "current-state.md", "mine\n");
  // With no git on PATH, any spawned git step would fail, so success here shows that a folder
  // already holding .git runs no git and that "mine" is not overwritten.
  ScopedEnv no_git("PATH", (tmp / "nothing-here").string());
  auto again = command("create_vault", v.string());
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(*again, "Created vault at " + v.string());
  auto adopted = command("adopt_vault", v.string());
  ASSERT_TRUE(adopted.has_value()) << adopted.error();
  EXPECT_EQ(*adopted, "Adopted vault at " + v.string());
  EXPECT_EQ(read_bytes(v / "current-state.md"), "mine\n");
}

TEST_F(Vaults, AdoptKeepsWhatIsThereAndCommitsItWithTheScaffold) {
  const fs::path v = tmp / "existing";
  fs::create_directories(v / "notes");
  write_bytes(v / "notes" / "old.md", "old note\n");
  write_bytes(v / "CLAUDE.md", "claude rules\n");
  write_bytes(v / "open-threads.md", "my threads\n");
  auto r = command("adopt_vault", v.string());
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(*r, "Adopted vault at " + v.string());
  // An existing CLAUDE.md means no AGENTS.md is written, and an existing open-threads.md is left
  // as it was.
  EXPECT_FALSE(fs::exists(v / "AGENTS.md"));
  EXPECT_EQ(read_bytes(v / "CLAUDE.md"), "claude rules\n");
  EXPECT_EQ(read_bytes(v / "open-threads.md"), "my threads\n");
  EXPECT_EQ(read_bytes(v / "current-state.md"), current_state_text);
  EXPECT_EQ(git(v, "ls-tree -r --name-only HEAD"),
            "CLAUDE.md\ncurrent-state.md\ndaily/.gitkeep\nnotes/.gitkeep\nnotes/old.md\nopen-threads.md\n"
            "raw/.gitkeep\n");

  const fs::path w = tmp / "with-agents";
  fs::create_directories(w);
  write_bytes(w / "AGENTS.md", "# Ours\n");
  // create_vault likewise keeps an AGENTS.md that is already there.
  ASSERT_TRUE(command("create_vault", w.string()).has_value());
  EXPECT_EQ(read_bytes(w / "AGENTS.md"), "# Ours\n");
}

TEST_F(Vaults, AdoptOfAnExistingRepositoryRunsNoGit) {
  const fs::path v = tmp / "repo";
  fs::create_directories(v);
  // An initialized repository with no commits: adopt adds the scaffold but leaves it untracked and
  // makes no commit.
  ASSERT_EQ(git(v, "init -q"), "");
  ASSERT_TRUE(command("adopt_vault", v.string()).has_value());
  EXPECT_NE(git(v, "status --porcelain").find("?? AGENTS.md"), std::string::npos);
  EXPECT_NE(git(v, "log").find("does not have any commits"), std::string::npos);

  // A plain file named .git counts as a repository too.
  const fs::path w = tmp / "gitfile";
  fs::create_directories(w);
  // The gitdir line points nowhere, and git is off PATH, so success shows the file's mere presence
  // is what counts.
  write_bytes(w / ".git", "gitdir: /nowhere\n");
  ScopedEnv no_git("PATH", (tmp / "nothing-here").string());
  auto r = command("create_vault", w.string());
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(read_bytes(w / ".git"), "gitdir: /nowhere\n");
}

TEST_F(Vaults, AdoptNeedsAnExistingFolder) {
  write_bytes(tmp / "file", "x");
  // A regular file, a missing path and a dangling link all fail with the same message, and adopt
  // creates nothing.
  fs::create_symlink(tmp / "gone", tmp / "dangling");
  for (const std::string& p : std::vector<std::string>{(tmp / "file").string(), (tmp / "missing").string(),
                                                       (tmp / "dangling").string()}) {
    auto r = command("adopt_vault", p);
    ASSERT_FALSE(r.has_value()) << p;
    EXPECT_EQ(r.error(), "not a folder: " + p);
  }
  EXPECT_FALSE(fs::exists(tmp / "missing"));
  EXPECT_EQ(read_bytes(tmp / "file"), "x");
}

// A bare repository or a working tree's .git is git's own data: a scaffold and a first commit there
// would nest a new repository inside it, holding its HEAD, config and objects.
TEST_F(Vaults, AGitRepositorysOwnFolderIsNoVault) {
  const fs::path bare = tmp / "proj.git";
  const fs::path work = tmp / "work";
  fs::create_directories(work);
  git(tmp.path(), "init -q --bare '" + bare.string() + "'");
  git(work, "init -q");
  ASSERT_TRUE(fs::is_regular_file(bare / "HEAD"));
  ASSERT_TRUE(fs::is_regular_file(work / ".git" / "HEAD"));
  fs::create_directory_symlink(bare, tmp / "link-to-bare");
  const auto bare_before = tree_snapshot(bare);
  const auto work_before = tree_snapshot(work);
  // The bare repository, a working tree's .git, a folder inside the bare repository and a link to
  // it are each refused by both commands, and the snapshots prove nothing in either tree changed.
  for (const fs::path& p : {bare, work / ".git", bare / "objects", tmp / "link-to-bare"}) {
    for (const char* name : {"adopt_vault", "create_vault"}) {
      SCOPED_TRACE(std::string(name) + " " + p.string());
      auto r = command(name, p.string());
      ASSERT_FALSE(r.has_value()) << *r;
      EXPECT_EQ(r.error(), "a git repository's own folder cannot be a vault: " + p.string());
    }
  }
  EXPECT_EQ(snapshot_changes(bare_before, tree_snapshot(bare)), "");
  EXPECT_EQ(snapshot_changes(work_before, tree_snapshot(work)), "");
  // The working tree itself is a folder like any other.
  auto adopted = command("adopt_vault", work.string());
  ASSERT_TRUE(adopted.has_value()) << adopted.error();
  EXPECT_TRUE(fs::exists(work / "current-state.md"));
}

TEST_F(Vaults, CanonicalVaultIsRefusedBeforeAnythingIsMade) {
  // HOME points into tmp, so the canonical vault is tmp/home/Zorvik.
  const std::string zorvik = tmp.str() + "/home/Zorvik";
  fs::create_directories(tmp / "elsewhere");
  // Both the vault itself and paths below it are refused before any folder is created.
  for (const std::string& p : {zorvik, zorvik + "/sub/vault"}) {
    for (const char* name : {"create_vault", "adopt_vault"}) {
      auto r = command(name, p);
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), "refusing to operate on the canonical Zorvik vault (read-only)");
    }
  }
  EXPECT_FALSE(fs::exists(zorvik));
  // A new folder below a link that leads into the canonical vault is refused as well.
  fs::create_directories(zorvik);
  // The path runs through elsewhere/link into Zorvik, so the check must resolve links; Zorvik
  // stays empty.
  fs::create_directory_symlink(zorvik, tmp / "elsewhere" / "link");
  auto r = command("create_vault", (tmp / "elsewhere" / "link" / "new").string());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "refusing to operate on the canonical Zorvik vault (read-only)");
  EXPECT_TRUE(fs::is_empty(zorvik));
}

TEST_F(Vaults, PathsHoldingANulByteMakeNothing) {
  // The system sees a name only up to a NUL byte: "Zorvik\0/../other" would make the canonical vault
  // and answer success without a scaffold.
  const std::string zorvik = tmp.str() + "/home/Zorvik";
  const std::string nul(1, '\0');
  fs::create_directories(tmp / "v");
  // Up to the NUL byte this names Zorvik itself.
  const std::string into_zorvik = zorvik + nul + "/../other";
  auto created = command("create_vault", into_zorvik);
  ASSERT_FALSE(created.has_value());
  EXPECT_EQ(created.error(), "file name contained an unexpected NUL byte");
  EXPECT_FALSE(fs::exists(zorvik));
  EXPECT_FALSE(fs::exists(tmp / "home" / "other"));

  const std::string existing = (tmp / "v").string() + nul + "x";
  auto create_existing = command("create_vault", existing);
  ASSERT_FALSE(create_existing.has_value());
  EXPECT_EQ(create_existing.error(), "file name contained an unexpected NUL byte");
  // adopt reports the whole string, NUL included, as not a folder rather than giving the NUL
  // message.
  auto adopted = command("adopt_vault", existing);
  ASSERT_FALSE(adopted.has_value());
  EXPECT_EQ(adopted.error(), "not a folder: " + existing);
  EXPECT_TRUE(fs::is_empty(tmp / "v"));
}

TEST_F(Vaults, ScaffoldStopsAtTheFirstFailure) {
  const fs::path v = tmp / "v";
  fs::create_directories(v);
  // A file named raw: daily and notes are made first, then raw fails with EEXIST (17), and neither
  // the scaffold's files nor .git follow, so folders come before files and files before git.
  write_bytes(v / "raw", "a file where a folder belongs");
  auto r = command("adopt_vault", v.string());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "File exists (os error 17)");
  EXPECT_TRUE(fs::exists(v / "daily" / ".gitkeep"));
  EXPECT_TRUE(fs::exists(v / "notes" / ".gitkeep"));
  EXPECT_FALSE(fs::exists(v / "AGENTS.md"));
  EXPECT_FALSE(fs::exists(v / "current-state.md"));
  EXPECT_FALSE(fs::exists(v / ".git"));

  // Creating below a file fails with ENOTDIR (20), in the same "(os error N)" form.
  auto c = command("create_vault", (v / "raw" / "below").string());
  ASSERT_FALSE(c.has_value());
  EXPECT_EQ(c.error(), "Not a directory (os error 20)");
}

TEST_F(Vaults, GitFailures) {
  // The argument lists as list_form renders them in error texts; the size check pins that
  // rendering's spacing.
  const std::string add = R"(["add", "-A"])";
  const std::string commit =
      R"(["-c", "user.email=vault@recollectar.local", "-c", "user.name=Recollectar", "commit", "-m", )"
      R"("Initialize Recollectar vault"])";
  ASSERT_EQ(add.size(), 13u);
  struct Case {
    std::string script;
    std::string error;
  };
  // Each script creates .git for init and fails one later step. Expected texts show stderr trimmed
  // at both ends with inner newlines and tabs kept, stdout ignored, a stray 0xFF byte replaced by
  // U+FFFD, and empty detail after a kill by signal. The commit is matched on "-c" because the
  // identity options come before "commit".
  const std::vector<Case> cases = {
      {R"(case "$1" in init) mkdir .git;; add) printf '  fatal: pathspec\n\tbroken \n' >&2; exit 128;; esac)",
       "git " + add + " failed: fatal: pathspec\n\tbroken"},
      {R"(case "$1" in init) mkdir .git;; add) echo noise; exit 1;; esac)", "git " + add + " failed: "},
      {R"(case "$1" in init) mkdir .git;; add) printf 'bad \377 byte' >&2; exit 2;; esac)",
       "git " + add + " failed: bad \xEF\xBF\xBD byte"},
      {R"(case "$1" in init) mkdir .git;; add) kill -9 $$;; esac)", "git " + add + " failed: "},
      {R"(case "$1" in init) mkdir .git;; -c) echo 'Author identity unknown' >&2; exit 1;; esac)",
       "git " + commit + " failed: Author identity unknown"},
      {R"(echo 'not a repo' >&2; exit 1)", R"(git ["init"] failed: not a repo)"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const fs::path v = tmp / ("v" + std::to_string(n++));
    ScopedEnv path("PATH", fake_git(c.script));
    auto r = command("create_vault", v.string());
    ASSERT_FALSE(r.has_value()) << c.script;
    EXPECT_EQ(r.error(), c.error);
    // The scaffold is written before any git step and stays after a git failure.
    EXPECT_EQ(read_bytes(v / "AGENTS.md"), agents_md_text);  // the scaffold stays
  }
  // After a failed step the folder holds .git, so a repeated call runs no git step and succeeds.
  ScopedEnv path("PATH", fake_git("exit 1"));
  EXPECT_TRUE(command("adopt_vault", (tmp / "v0").string()).has_value());
}

TEST_F(Vaults, GitMissingFromThePath) {
  const fs::path v = tmp / "v";
  ScopedEnv path("PATH", (tmp / "nothing-here").string());
  // A git that cannot be started gives "failed to run", distinct from "failed:" for a nonzero
  // exit; the scaffold is already written and no .git exists.
  auto r = command("create_vault", v.string());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), R"(failed to run git ["init"]: No such file or directory (os error 2))");
  EXPECT_EQ(read_bytes(v / "open-threads.md"), open_threads_text);
  EXPECT_FALSE(fs::exists(v / ".git"));
}

TEST(ListForm, EscapesQuotesBackslashesAndControls) {
  EXPECT_EQ(list_form({}), "[]");
  EXPECT_EQ(list_form({"init"}), R"(["init"])");
  EXPECT_EQ(list_form({"a\"b", "c\\d", "e\nf\tg\x01"}), R"(["a\"b", "c\\d", "e\nf\tg\u{1}"])");
}

}  // namespace
}  // namespace recollectar
