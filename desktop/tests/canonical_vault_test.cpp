// The canonical vault stays as it is whatever path leads to it: links inside another vault, another name
// for the same folder (a bind mount, in a private mount namespace), an empty path. A real HOME layout,
// a real ~/Zorvik under git holding notes, the real consolidation script and real git; each case
// compares every entry of ~/Zorvik before and after.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <functional>

#include "support.hpp"

namespace recollectar {
namespace {

using namespace testing;
using Json = nlohmann::json;

constexpr const char* refusal = "refusing to operate on the canonical Zorvik vault (read-only)";

class CanonicalVault : public ::testing::Test {
 protected:
  TempDir tmp;
  fs::path home = tmp / "home";
  fs::path zorvik = home / "Zorvik";
  ScopedEnv home_env{"HOME", home.string()};
  ScopedEnv nosystem{"GIT_CONFIG_NOSYSTEM", "1"};
  ScopedEnv global{"GIT_CONFIG_GLOBAL", std::nullopt};
  // No agent program is found: connect_mcp answers by the guard or by "No AI agents found".
  ScopedEnv shell{"SHELL", "/bin/false"};
  std::map<std::string, std::string> before;

  void SetUp() override {
    for (const char* dir : {"daily", "notes", "raw"}) fs::create_directories(zorvik / dir);
    write_bytes(zorvik / "current-state.md", "# Current State\n\nThe owner's own words.\n");
    write_bytes(zorvik / "open-threads.md", "# Open Threads\n\n- [ ] keep this\n");
    write_bytes(zorvik / "daily" / "2026-12-01.md", "# 2026-12-01\n\n- 09:00 wrote the plan\n");
    write_bytes(zorvik / "raw" / "important.md", "dropped for later\n");
    write_bytes(zorvik / "notes" / "n.md", "a note\n");
    const std::string z = "'" + zorvik.string() + "'";
    ASSERT_EQ(std::system(("git -C " + z + " init -q && git -C " + z + " add -A && git -C " + z +
                           " -c user.name=o -c user.email=o@o commit -qm start")
                              .c_str()),
              0);
    before = tree_snapshot(zorvik);
  }

  std::string untouched() const { return snapshot_changes(before, tree_snapshot(zorvik)); }
};

PageAnswer command(const std::string& name, const std::string& path) {
  const char* key = name == "run_consolidation" || name.ends_with("_mcp") ? "vault" : "path";
  return call(name, Json{{key, path}}).answer;
}

// A `.git` file names the repository elsewhere (as `git worktree` and submodules write it): when that
// repository is the canonical vault's, the consolidation's commit would write there.
TEST_F(CanonicalVault, AGitFileThatNamesItsRepositoryIsFollowed) {
  for (const std::string& gitdir : {zorvik.string() + "/.git", std::string("../home/Zorvik/.git")}) {
    SCOPED_TRACE(gitdir);
    const fs::path v = tmp / "worktree";
    fs::remove_all(v);
    ASSERT_TRUE(call("create_vault", Json{{"path", v.string()}}).answer.has_value());
    fs::remove_all(v / ".git");
    write_bytes(v / ".git", "gitdir: " + gitdir + "\n");
    write_bytes(v / "raw" / "drop.md", "to be filed\n");
    const auto r = command("run_consolidation", v.string());
    EXPECT_EQ(r ? "accepted: " + r->dump() : r.error(), refusal);
    EXPECT_EQ(untouched(), "");
  }
}

TEST_F(CanonicalVault, LinksInsideAnotherVaultLeadNoWriteIntoIt) {
  // Each vault lies outside the canonical one and holds one link into it: `link` in the vault names
  // `target` below ~/Zorvik. For consolidation the app makes the vault first, and a dropped note in
  // raw/ gives the script something to file.
  struct Case {
    const char* what;
    const char* command;
    const char* link;
    const char* target;
  };
  const std::vector<Case> cases = {
      {"current-state.md dangles into it", "create_vault", "current-state.md", "notes/state.md"},
      {"daily is its daily", "create_vault", "daily", "daily"},
      {"raw is its raw, adopted", "adopt_vault", "raw", "raw"},
      {".git dangles into it: git would make the repository there", "create_vault", ".git", "inner.git"},
      {"raw is its raw", "run_consolidation", "raw", "raw"},
      {"current-state.md is its own", "run_consolidation", "current-state.md", "current-state.md"},
      {"open-threads.md is its own", "run_consolidation", "open-threads.md", "open-threads.md"},
      {"notes, and so the inbox, are its own", "run_consolidation", "notes", "notes"},
      {"notes/inbox is a missing folder in it", "run_consolidation", "notes/inbox", "notes/inbox"},
      {"daily is its daily", "run_consolidation", "daily", "daily"},
      {"an entry of raw is one of its files", "run_consolidation", "raw/important.md", "raw/important.md"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + ": " + c.what);
    const fs::path v = tmp / ("v" + std::to_string(n++));
    if (std::string_view(c.command) == "run_consolidation") {
      ASSERT_TRUE(call("create_vault", Json{{"path", v.string()}}).answer.has_value());
      write_bytes(v / "raw" / "drop.md", "to be filed\n");
      fs::remove_all(v / c.link);
    } else {
      fs::create_directories(v);
    }
    fs::create_symlink(zorvik / c.target, v / c.link);
    before = tree_snapshot(zorvik);
    const auto r = command(c.command, v.string());
    EXPECT_EQ(r ? "accepted: " + r->dump() : r.error(), refusal);
    EXPECT_EQ(untouched(), "");
  }
}

// An empty path names no folder: nothing is written into the working folder, wherever that is.
TEST_F(CanonicalVault, AnEmptyPathMakesNoVaultInTheWorkingFolder) {
  const auto old = fs::current_path();
  for (const fs::path& cwd : {zorvik / "notes", tmp / "work"}) {
    SCOPED_TRACE(cwd.string());
    fs::create_directories(cwd);
    const auto cwd_before = tree_snapshot(cwd);
    fs::current_path(cwd);
    const auto r = command("create_vault", "");
    fs::current_path(old);
    EXPECT_EQ(r ? "accepted: " + r->dump() : r.error(), "No such file or directory (os error 2)");
    EXPECT_EQ(snapshot_changes(cwd_before, tree_snapshot(cwd)), "");
    EXPECT_EQ(untouched(), "");
  }
}

// Makes this process's own mount namespace (as root, or as root of a new user namespace) with nothing
// propagating back to the system's; an empty text when it succeeded, else why not.
std::string private_mount_namespace() {
  if (::unshare(CLONE_NEWNS) != 0) {
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return std::string("unshare: ") + std::strerror(errno);
    write_bytes("/proc/self/setgroups", "deny");
    write_bytes("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
    write_bytes("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
  }
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return std::string("making / private: ") + std::strerror(errno);
  return {};
}

// ~/Other is ~/Zorvik itself, bind-mounted: every name below it is the canonical vault by another name.
TEST_F(CanonicalVault, TheSameFolderUnderAnotherNameIsRefused) {
  const fs::path other = home / "Other";
  fs::create_directories(other);
  fs::create_directories(tmp / "l");
  fs::create_directory_symlink(other / "daily", tmp / "l" / "daily");
  const std::string report = in_child([&]() -> std::string {
    if (auto why = private_mount_namespace(); !why.empty()) return "SKIP " + why;
    if (::mount(zorvik.c_str(), other.c_str(), nullptr, MS_BIND, nullptr) != 0)
      return std::string("SKIP bind mount: ") + std::strerror(errno);
    struct Case {
      const char* command;
      std::string path;
      std::optional<fs::path> cwd;
    };
    const std::vector<Case> cases = {
        {"create_vault", other.string(), {}},
        {"create_vault", (other / "new").string(), {}},
        {"create_vault", "new", other},
        {"adopt_vault", other.string(), {}},
        {"adopt_vault", (other / "notes").string(), {}},
        {"run_consolidation", other.string(), {}},
        {"connect_mcp", other.string(), {}},
        {"create_vault", (tmp / "l").string(), {}},  // a link to a folder of the other name
    };
    std::string out;
    const auto old = fs::current_path();
    for (const auto& c : cases) {
      if (c.cwd) fs::current_path(*c.cwd);
      const auto r = command(c.command, c.path);
      fs::current_path(old);
      out += std::string(c.command) + " " + c.path + ": " + (r ? "accepted: " + r->dump() : r.error()) + "\n";
      out += untouched();
    }
    ::umount2(other.c_str(), MNT_DETACH);
    return out;
  });
  if (report.starts_with("SKIP ")) GTEST_SKIP() << "no private mount namespace here: " << report.substr(5);
  std::string expected;
  for (const auto& line : {"create_vault " + other.string(), "create_vault " + (other / "new").string(),
                           std::string("create_vault new"), "adopt_vault " + other.string(),
                           "adopt_vault " + (other / "notes").string(), "run_consolidation " + other.string(),
                           "connect_mcp " + other.string(), "create_vault " + (tmp / "l").string()})
    expected += line + ": " + refusal + "\n";
  EXPECT_EQ(report, expected);
  EXPECT_EQ(untouched(), "");
  EXPECT_TRUE(fs::is_empty(other));  // the mount ended with the child's namespace
}

}  // namespace
}  // namespace recollectar
