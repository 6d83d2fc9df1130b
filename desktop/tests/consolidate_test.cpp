// How the consolidation script is found, started and reported: the tail of its two streams, its exit
// status, and the checks that keep it from running at all.
#include "consolidate.hpp"

#include <gtest/gtest.h>

#include "support.hpp"
#include "vaultinit.hpp"

namespace recollectar {
namespace {

using namespace testing;
using Json = nlohmann::json;

// The one date folder that consolidation filed into.
std::string read_bytes_today(const std::string& vault) {
  std::string only;
  for (auto& e : fs::directory_iterator(fs::path(vault) / "notes" / "inbox"))
    only = e.path().filename().string();
  return only;
}

class Runner : public ::testing::Test {
 protected:
  TempDir tmp;
  ScopedEnv home{"HOME", tmp.str() + "/home"};
  fs::path resources = tmp / "resources";
  fs::path vault = tmp / "vault";
  void SetUp() override {
    fs::create_directories(tmp / "home");
    fs::create_directories(resources / "scripts");
    fs::create_directories(vault);
  }
  // Puts a script with this body where the resource directory holds it, and runs the command.
  PageAnswer run_script(const std::string& body, const std::string& vault_arg) {
    write_bytes(resources / "scripts" / "consolidate.sh", body);
    auto r = call("run_consolidation", Json{{"vault", vault_arg}}, app_handle(tmp / "cfg", resources));
    EXPECT_TRUE(r.found);
    EXPECT_EQ(r.replies, 1);
    return r.answer;
  }
  PageAnswer run_script(const std::string& body) { return run_script(body, vault.string()); }
};

TEST_F(Runner, TailOfBothStreamsStandardErrorFirst) {
  struct Case {
    std::string body;
    std::string result;
  };
  const std::vector<Case> cases = {
      {"for i in 1 2 3 4 5 6 7 8 9 10; do echo \"line $i\"; done",
       "line 5\nline 6\nline 7\nline 8\nline 9\nline 10"},
      {"printf 'e1\\ne2\\ne3\\n' >&2; printf 'o1\\no2\\no3\\no4\\no5\\n'", "e3\no1\no2\no3\no4\no5"},
      {"echo out; echo err >&2", "err\nout"},
      {"printf 'a\\r\\nb\\r\\n'", "a\nb"},
      {"printf 'no final newline'", "no final newline"},
      {"printf 'keep\\r'", "keep\r"},
      {"printf '  indented\\n    more  \\n'", "  indented\n    more  "},
      {"printf 'x\\n\\n\\ny\\n'", "x\n\n\ny"},
      {"printf 'bad \\377\\376 bytes\\n'", "bad \xEF\xBF\xBD\xEF\xBF\xBD bytes"},
      {"true", "Consolidation finished."},
      {"printf '\\n   \\n\\t\\n' ; printf '  \\n' >&2", "Consolidation finished."},
      {"printf '\\342\\200\\203\\n'", "Consolidation finished."},  // an em space is white space too
      // The vault arrives as the only argument, exactly as passed; the script is not started in it.
      {"printf '%s|%s|%s\\n' \"$#\" \"$1\" \"$(pwd)\"",
       "1|" + vault.string() + "|" + fs::current_path().string()},
      {"read -r x; echo \"got[$x]\"", "got[]"},
  };
  for (const auto& c : cases) {
    auto r = run_script(c.body);
    ASSERT_TRUE(r.has_value()) << c.body << ": " << r.error();
    EXPECT_EQ(*r, c.result) << c.body;
  }
}

TEST_F(Runner, FailuresCarryTheStatusAndTheTail) {
  struct Case {
    std::string body;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"exit 2", "consolidation failed (exit Some(2)):\n"},
      {"exit 1", "consolidation failed (exit Some(1)):\n"},
      {"echo working; echo 'cannot write' >&2; exit 3",
       "consolidation failed (exit Some(3)):\ncannot write\nworking"},
      {"exit 255", "consolidation failed (exit Some(255)):\n"},
      {"echo before; kill -KILL $$", "consolidation failed (exit None):\nbefore"},
      {"kill -TERM $$", "consolidation failed (exit None):\n"},
  };
  for (const auto& c : cases) {
    auto r = run_script(c.body);
    ASSERT_FALSE(r.has_value()) << c.body;
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST_F(Runner, ChecksComeInOrderAndStopEverything) {
  write_bytes(tmp / "file", "x");
  const std::string marker = (tmp / "ran").string();
  const std::string body = "touch '" + marker + "'";
  auto not_dir = run_script(body, (tmp / "file").string());
  ASSERT_FALSE(not_dir.has_value());
  EXPECT_EQ(not_dir.error(), "vault not found: " + (tmp / "file").string());
  auto missing = run_script(body, (tmp / "missing").string());
  EXPECT_EQ(missing.error(), "vault not found: " + (tmp / "missing").string());
  // The script would be handed only the part before a NUL byte: another folder than the one named.
  const std::string with_nul = vault.string() + std::string(1, '\0') + "/../elsewhere";
  auto nul = run_script(body, with_nul);
  ASSERT_FALSE(nul.has_value());
  EXPECT_EQ(nul.error(), "vault not found: " + with_nul);

  const std::string zorvik = tmp.str() + "/home/Zorvik";
  fs::create_directories(zorvik + "/inner");
  for (const std::string& v : {zorvik, zorvik + "/inner"}) {
    auto refused = run_script(body, v);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "refusing to operate on the canonical Zorvik vault (read-only)");
  }
  EXPECT_FALSE(fs::exists(marker));

  {
    ScopedEnv path("PATH", (tmp / "nothing-here").string());
    auto no_bash = run_script(body);
    ASSERT_FALSE(no_bash.has_value());
    EXPECT_EQ(no_bash.error(), "failed to launch consolidation: No such file or directory (os error 2)");
  }
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_TRUE(run_script(body).has_value());
  EXPECT_TRUE(fs::exists(marker));
}

TEST_F(Runner, ScriptIsLookedUpInTheResourcesThenBesideTheSourceFolder) {
  const fs::path source = tmp / "src" / "desktop";
  const fs::path fallback = tmp / "src" / "scripts" / "consolidate.sh";
  const auto app = app_handle(tmp / "cfg", resources);
  const auto no_resources = app_handle(tmp / "cfg", std::nullopt);

  // Nothing in the resources: the fallback path, whether or not a file is there.
  EXPECT_EQ(locate_script(app, source), fallback);
  EXPECT_EQ(locate_script(no_resources, source), fallback);
  EXPECT_EQ(locate_script(no_resources, "desktop"), fs::path(".") / "scripts" / "consolidate.sh");
  auto missing = run_consolidation_script(locate_script(app, source), (tmp / "no-vault").string());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(),
            "consolidation script not found: " + fallback.string());  // the script's text wins

  // A folder in the resources' place is not a script.
  fs::create_directories(resources / "scripts" / "consolidate.sh");
  EXPECT_EQ(locate_script(app, source), fallback);
  fs::remove(resources / "scripts" / "consolidate.sh");

  // A link to a regular file counts.
  write_bytes(tmp / "real.sh", "echo real");
  fs::create_symlink(tmp / "real.sh", resources / "scripts" / "consolidate.sh");
  EXPECT_EQ(locate_script(app, source), resources / "scripts" / "consolidate.sh");
  EXPECT_EQ(*run_consolidation_script(locate_script(app, source), vault.string()), "real");
}

TEST_F(Runner, TheShippedScriptConsolidatesAFreshVault) {
  ScopedEnv nosystem("GIT_CONFIG_NOSYSTEM", "1");
  const std::string v = (tmp / "fresh").string();
  ASSERT_TRUE(call("create_vault", Json{{"path", v}}).answer.has_value());
  write_bytes(fs::path(v) / "raw" / "idea.md", "# An idea\n");
  // No resource directory: the script beside the source folder serves, as in development.
  auto r = call("run_consolidation", Json{{"vault", v}}, app_handle(tmp / "cfg", std::nullopt));
  ASSERT_TRUE(r.answer.has_value()) << r.answer.error();
  EXPECT_EQ(*r.answer,
            "No daily logs to read.\n"
            "Filed 1 from raw/ into notes/inbox/" +
                read_bytes_today(v) +
                "/.\n"
                "Rewrote current-state.md.\n"
                "Threads: 0 open, 0 done.\n"
                "Committed: Consolidate: 0 daily logs, 1 filed from raw/.");
  // With no threads, the scaffold's list of loops is already what consolidation writes.
  EXPECT_EQ(read_bytes(fs::path(v) / "open-threads.md"), open_threads_text);
  const std::string state = read_bytes(fs::path(v) / "current-state.md");
  EXPECT_TRUE(state.starts_with(current_state_text.substr(0, current_state_text.find("## Active focus"))));
  EXPECT_NE(state.find("- notes/inbox/"), std::string::npos);
  EXPECT_NE(state.find("/idea.md -- An idea\n"), std::string::npos);

  auto again = call("run_consolidation", Json{{"vault", v}}, app_handle(tmp / "cfg", std::nullopt));
  ASSERT_TRUE(again.answer.has_value()) << again.answer.error();
  EXPECT_TRUE(again.answer->get<std::string>().ends_with("Nothing to commit.")) << again.answer->dump();
}

}  // namespace
}  // namespace recollectar
