// Finding the agents, their status, and connecting and disconnecting the memory server, with fake
// `claude` and `codex` programs and a fake login shell written by the tests into a temporary HOME.
//
// The commands run in a process of their own (the command-line door to the command table, copied into
// a folder beside a `recollectar-mcp`), so that each call sees exactly the environment the test gives it
// and the server is found beside the running executable, as in an installed application.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#define TOML_EXCEPTIONS 0
#include <toml++/toml.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "mcp.hpp"
#include "os/os.hpp"
#include "support.hpp"
#include "text/text.hpp"

namespace recollectar {
namespace {

using testing::read_bytes;
using testing::ScopedEnv;
using testing::TempDir;
using testing::tree_snapshot;
using testing::write_bytes;
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

void write_program(const fs::path& p, const std::string& script) {
  write_bytes(p, script);
  ASSERT_EQ(::chmod(p.c_str(), 0755), 0);
}

std::vector<std::string> split_nul(const std::string& s) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < s.size()) {
    const std::size_t end = s.find('\0', pos);
    out.push_back(s.substr(pos, end - pos));
    pos = end == std::string::npos ? s.size() : end + 1;
  }
  return out;
}

// Every regular file below a folder with its bytes: the "nothing touched" checks compare two of these.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> files;
  if (!fs::exists(dir)) return files;
  for (auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string rel = fs::relative(e.path(), dir).string();
    files[rel] = e.is_regular_file() && !e.is_symlink() ? read_bytes(e.path()) : std::string("<not a file>");
  }
  return files;
}

// ---------------------------------------------------------------------------------------------------
// find_bin, the path operations and the server lookup, called directly.

class FindBin : public ::testing::Test {
 protected:
  TempDir tmp;
  fs::path shell = tmp / "login-shell";
  fs::path shell_log = tmp / "shell.log";
  fs::path program = tmp / "claude-real";

  void SetUp() override { write_program(program, "#!/bin/sh\nexit 0\n"); }
  // A login shell that records its arguments and then runs `body`.
  void login_shell(const std::string& body) {
    write_program(shell, "#!/bin/sh\nprintf '%s\\0' \"$@\" > '" + shell_log.string() + "'\n" + body + "\n");
  }
  std::optional<fs::path> find(const std::vector<std::string>& locations) {
    std::vector<std::string_view> views(locations.begin(), locations.end());
    ScopedEnv env("SHELL", shell.string());
    return find_bin("claude", views);
  }
};

TEST_F(FindBin, FixedLocationsInOrderLinksCountButAreNotResolved) {
  login_shell("exit 1");
  const fs::path link = tmp / "local-bin-claude";
  fs::create_symlink(program, link);
  fs::create_symlink(tmp / "nowhere", tmp / "broken");
  fs::create_directory(tmp / "a-dir");
  EXPECT_EQ(find({(tmp / "missing").string(), link.string(), program.string()}), link);
  EXPECT_EQ(find({(tmp / "broken").string(), (tmp / "a-dir").string(), program.string()}), program);
  EXPECT_FALSE(fs::exists(shell_log));  // found without asking the shell
  EXPECT_EQ(find({(tmp / "broken").string(), (tmp / "a-dir").string(), (tmp / "missing").string()}),
            std::nullopt);
  EXPECT_TRUE(fs::exists(shell_log));
}

TEST_F(FindBin, TheLoginShellIsAskedWithExactlyTwoArguments) {
  login_shell("printf '%s\\n' '" + program.string() + "'");
  EXPECT_EQ(find({(tmp / "missing").string()}), program);
  EXPECT_EQ(split_nul(read_bytes(shell_log)), (std::vector<std::string>{"-lic", "command -v claude"}));
}

TEST_F(FindBin, TheLoginShellsAnswer) {
  const std::string p = program.string();
  struct Case {
    const char* what;
    std::string body;
    bool found;
  };
  const std::vector<Case> cases = {
      {"white space around the path is trimmed", "printf '\\n \\t%s \\n\\n' '" + p + "'", true},
      {"Unicode white space counts too", "printf '\\302\\240%s\\342\\200\\250' '" + p + "'", true},
      {"a non-zero status", "printf '%s\\n' '" + p + "'; exit 1", false},
      {"killed by a signal", "printf '%s\\n' '" + p + "'; kill -9 $$", false},
      {"an alias", "printf 'alias claude=%s\\n' '" + p + "'", false},
      {"a greeting before the path", "printf 'Welcome!\\n%s\\n' '" + p + "'", false},
      {"a folder", "printf '%s\\n' '" + tmp.str() + "'", false},
      {"nothing at all", "exit 0", false},
      {"only standard error", "printf '%s\\n' '" + p + "' >&2", false},
  };
  for (const auto& c : cases) {
    login_shell(c.body);
    EXPECT_EQ(find({(tmp / "missing").string()}), c.found ? std::optional<fs::path>(program) : std::nullopt)
        << c.what;
  }
}

TEST_F(FindBin, AShellThatDoesNotExistFindsNothing) {
  shell = tmp / "no-such-shell";
  EXPECT_EQ(find({(tmp / "missing").string()}), std::nullopt);
}

TEST(AgentPaths, BelowHomeOrNothing) {
  {
    ScopedEnv home("HOME", "/Users/a");
    EXPECT_EQ(claude_memory_path(), fs::path("/Users/a/.claude/CLAUDE.md"));
    EXPECT_EQ(codex_config_path(), fs::path("/Users/a/.codex/config.toml"));
    EXPECT_EQ(codex_agents_path(), fs::path("/Users/a/.codex/AGENTS.md"));
  }
  for (const std::optional<std::string>& value :
       {std::optional<std::string>(), std::optional<std::string>("/Users/\xff")}) {
    ScopedEnv home("HOME", value);
    EXPECT_EQ(claude_memory_path(), std::nullopt);
    EXPECT_EQ(codex_config_path(), std::nullopt);
    EXPECT_EQ(codex_agents_path(), std::nullopt);
  }
}

TEST(ServerExecutable, BesideTheExecutableThenTheDevelopmentBuild) {
  TempDir tmp;
  const fs::path beside = tmp / "app" / "recollectar-mcp";
  const fs::path fallback = tmp / "build" / "recollectar-mcp";
  fs::create_directories(beside.parent_path());
  fs::create_directories(fallback.parent_path());
  const std::string hint =
      "MCP binary not found: " + fallback.string() +
      ". Build it with: (cd " RECOLLECTAR_SOURCE_DIR
      " && cmake --preset release && cmake --build --preset release --target recollectar-mcp)";

  EXPECT_EQ(find_server_executable({beside, fallback}).error(), hint);
  EXPECT_EQ(find_server_executable({std::nullopt, fallback}).error(), hint);
  write_bytes(fallback, "");
  EXPECT_EQ(find_server_executable({beside, fallback}), fallback);
  EXPECT_EQ(find_server_executable({std::nullopt, fallback}), fallback);
  fs::create_directory(beside);  // a folder of that name does not count
  EXPECT_EQ(find_server_executable({beside, fallback}), fallback);
  fs::remove(beside);
  fs::create_symlink(fallback, beside);  // a link to a file does, and stays as it is
  EXPECT_EQ(find_server_executable({beside, fallback}), beside);

  // The real locations: beside this test executable, then the release build of this source tree.
  const ServerLocations real = server_locations();
  ASSERT_TRUE(real.beside_executable);
  EXPECT_EQ(real.beside_executable->parent_path(), fs::canonical("/proc/self/exe").parent_path());
  EXPECT_EQ(real.development_fallback, fs::path(RECOLLECTAR_SOURCE_DIR "/build/release/mcp/recollectar-mcp"));
}

// ---------------------------------------------------------------------------------------------------
// The commands through the command table, in a process of their own.

// The six fixed locations are outside any test folder: when a real agent is installed there, the
// commands would find it, and these tests can't say what they mean.
bool fixed_locations_free() {
  for (const AgentProgram* agent : {&claude_agent, &codex_agent})
    for (std::string_view location : agent->locations)
      if (platform::os::exists(fs::path(location))) return false;
  return true;
}

struct ClaudeCall {
  std::vector<std::string> args;
  std::string cwd;
  std::vector<std::string> env;
};

struct CommandResult {
  std::string line;  // the whole output line
  std::optional<Json> ok;
  std::optional<std::string> error;
};

class AgentCommands : public ::testing::Test {
 protected:
  // One copy of the command-line door for the whole suite, beside a stand-in for the server.
  static inline std::optional<TempDir> app_dir;
  static void SetUpTestSuite() {
    app_dir.emplace();
    fs::copy_file(RECOLLECTAR_DISPATCH_CLI, *app_dir / "recollectar-dispatch-cli");
    write_program(*app_dir / "recollectar-mcp", "#!/bin/sh\nexit 0\n");
  }
  static void TearDownTestSuite() { app_dir.reset(); }
  static fs::path server() { return fs::canonical(app_dir->path()) / "recollectar-mcp"; }

  TempDir tmp;
  fs::path home = tmp / "home";
  fs::path tools = tmp / "tools";
  fs::path calls = tmp / "calls";
  std::string vault = (tmp / "vault").string();
  std::optional<std::string> home_env = home.string();
  std::optional<std::string> shell_env = (tools / "login-shell").string();

  fs::path claude_md() const { return home / ".claude" / "CLAUDE.md"; }
  fs::path config_toml() const { return home / ".codex" / "config.toml"; }
  fs::path agents_md() const { return home / ".codex" / "AGENTS.md"; }
  fs::path claude_json() const { return home / ".claude.json"; }

  void SetUp() override {
    if (!fixed_locations_free()) GTEST_SKIP() << "an agent is installed at one of its fixed locations";
    for (const fs::path& p : {home, tools, calls, fs::path(vault)}) fs::create_directories(p);
    // The login shell finds whatever program the test has put into `tools`.
    const std::string t = tools.string();
    write_program(tools / "login-shell",
                  "#!/bin/sh\n"
                  "printf '%s\\0' \"$@\" >> '" +
                      t +
                      "/shell.log'\n"
                      "case \"$2\" in 'command -v '*) p=\"${2#command -v }\";; *) exit 2;; esac\n"
                      "if [ -f '" +
                      t + "/answer.'\"$p\" ]; then cat '" + t +
                      "/answer.'\"$p\"; exit 0; fi\n"
                      "[ -e '" +
                      t +
                      "/'\"$p\" ] || exit 1\n"
                      "printf '%s\\n' '" +
                      t + "/'\"$p\"\n");
  }

  // A `claude` that records every call and keeps its registration in ~/.claude.json as the real one
  // does: adding twice fails, removing what is not there fails. `{op}.exit` and `{op}.err` in `tools`
  // (op: add-user, remove-user, remove-local) make one operation end as the test wants.
  void install_claude() {
    write_program(
        tools / "claude",
        "#!/bin/sh\n"
        "calls='" +
            calls.string() + "'; tools='" + tools.string() +
            "'\n"
            "n=0; while [ -e \"$calls/$n\" ]; do n=$((n+1)); done\n"
            "mkdir \"$calls/$n\"\n"
            "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$calls/$n/args\"\n"
            "printf '%s' \"$(pwd -P)\" > \"$calls/$n/cwd\"\n"
            "env -0 > \"$calls/$n/env\"\n"
            "op=\"$2-$5\"\n"
            "if [ -f \"$tools/$op.exit\" ]; then cat \"$tools/$op.err\" >&2; exit \"$(cat "
            "\"$tools/$op.exit\")\"; fi\n"
            "[ -n \"$HOME\" ] || { echo 'HOME is not set' >&2; exit 1; }\n"
            "cfg=\"$HOME/.claude.json\"\n"
            "esc() { printf '%s' \"$1\" | sed -e 's/\\\\/\\\\\\\\/g' -e 's/\"/\\\\\"/g' |"
            " awk 'NR>1{printf \"\\\\n\"} {printf \"%s\", $0}'; }\n"
            "registered() { [ -f \"$cfg\" ] && grep -q '\"recollectar\"' \"$cfg\"; }\n"
            "case \"$op\" in\n"
            "add-user)\n"
            "  if registered; then echo 'MCP server recollectar already exists in user config' >&2; exit 1; "
            "fi\n"
            "  vault=\"${7#RECOLLECTAR_VAULT=}\"\n"
            "  printf '{\"mcpServers\":{\"recollectar\":{\"type\":\"stdio\",\"command\":\"%s\",\"args\":[],"
            "\"env\":{\"RECOLLECTAR_VAULT\":\"%s\"}}}}\\n' \"$(esc \"$9\")\" \"$(esc \"$vault\")\" > "
            "\"$cfg\"\n"
            "  chmod 600 \"$cfg\"\n"
            "  echo \"Added stdio MCP server recollectar with command: $9 to user config\";;\n"
            "remove-user)\n"
            "  registered || { echo 'No MCP server named \"recollectar\" in user scope' >&2; exit 1; }\n"
            "  printf '{\"mcpServers\":{}}\\n' > \"$cfg\";;\n"
            "remove-local) echo 'No MCP server named \"recollectar\" in local scope' >&2; exit 1;;\n"
            "*) echo \"unexpected: $*\" >&2; exit 64;;\n"
            "esac\n");
  }
  void claude_ends(const std::string& op, int status, const std::string& err) {
    write_bytes(tools / (op + ".exit"), std::to_string(status));
    write_bytes(tools / (op + ".err"), err);
  }
  void install_codex() { write_program(tools / "codex", "#!/bin/sh\nexit 0\n"); }

  std::vector<ClaudeCall> claude_calls() const {
    std::vector<ClaudeCall> out;
    for (int n = 0; fs::exists(calls / std::to_string(n)); ++n) {
      const fs::path d = calls / std::to_string(n);
      out.push_back(
          {split_nul(read_bytes(d / "args")), read_bytes(d / "cwd"), split_nul(read_bytes(d / "env"))});
    }
    return out;
  }

  std::optional<fs::path> cwd;  // of the application; the test's own when not set

  CommandResult run(const std::string& command, const Json& args = Json::object()) {
    platform::os::ChildSpec invocation;
    invocation.cwd = cwd;
    invocation.argv = {(app_dir->path() / "recollectar-dispatch-cli").string(), command, args.dump()};
    invocation.env = {{"HOME", home_env},
                      {"SHELL", shell_env},
                      {"ZDOTDIR", std::nullopt},
                      {"PATH", "/usr/bin:/bin"},
                      {"XDG_CONFIG_HOME", (tmp / "config").string()},
                      {"CLAUDE_CONFIG_DIR", std::nullopt},
                      {"RECOLLECTAR_VAULT", std::nullopt}};
    auto out = platform::os::run(invocation);
    EXPECT_TRUE(out && out->success()) << (out ? out->err : out.error());
    CommandResult r;
    if (!out) return r;
    r.line = out->out;
    auto j = Json::parse(r.line, nullptr, false);
    if (j.is_object() && j.contains("ok")) r.ok = j["ok"];
    if (j.is_object() && j.contains("error")) r.error = j["error"].get<std::string>();
    return r;
  }
  CommandResult connect(const std::string& v) { return run("connect_mcp", {{"vault", v}}); }
  CommandResult disconnect(const std::string& v) { return run("disconnect_mcp", {{"vault", v}}); }

  static std::string status(bool claude_on, const std::string& claude_msg, bool codex_on,
                            const std::string& codex_msg) {
    Json s = {{"any_connected", claude_on || codex_on},
              {"agents",
               {{{"name", "Claude Code"}, {"connected", claude_on}, {"message", claude_msg}},
                {{"name", "Codex"}, {"connected", codex_on}, {"message", codex_msg}}}}};
    return "{\"ok\":" + s.dump() + "}\n";
  }
  static std::string error(const std::string& text) { return "{\"error\":" + Json(text).dump() + "}\n"; }

  std::vector<std::string> add_args(const std::string& v) const {
    return {"mcp",
            "add",
            "recollectar",
            "-s",
            "user",
            "--env",
            "RECOLLECTAR_VAULT=" + v,
            "--",
            server().string()};
  }
  static std::vector<std::string> remove_args(const std::string& scope) {
    return {"mcp", "remove", "recollectar", "-s", scope};
  }
};

TEST_F(AgentCommands, NeitherAgentInstalled) {
  const auto before = snapshot(tmp.path());
  EXPECT_EQ(
      run("detect_agents").line,
      "{\"ok\":[{\"name\":\"Claude Code\",\"installed\":false},{\"name\":\"Codex\",\"installed\":false}]}\n");
  EXPECT_EQ(run("mcp_status").line, status(false, "not installed", false, "not installed"));
  EXPECT_EQ(connect(vault).line, error("No AI agents found. Install Claude Code or Codex to connect."));
  EXPECT_EQ(disconnect(vault).line, status(false, "not installed", false, "config not found"));
  // The shell was asked (twice a call, Claude Code first); not one file was written.
  auto after = snapshot(tmp.path());
  after.erase("tools/shell.log");
  EXPECT_EQ(after, before);
}

TEST_F(AgentCommands, DetectAgentsListsBothInOrder) {
  install_codex();
  EXPECT_EQ(
      run("detect_agents").line,
      "{\"ok\":[{\"name\":\"Claude Code\",\"installed\":false},{\"name\":\"Codex\",\"installed\":true}]}\n");
  install_claude();
  EXPECT_EQ(
      run("detect_agents").line,
      "{\"ok\":[{\"name\":\"Claude Code\",\"installed\":true},{\"name\":\"Codex\",\"installed\":true}]}\n");
  EXPECT_TRUE(claude_calls().empty());  // finding a program never runs it
}

TEST_F(AgentCommands, ABackgroundJobOfTheLoginProfileDoesNotHoldTheAnswer) {
  if (!fs::exists("/bin/bash")) GTEST_SKIP() << "/bin/bash is not installed";
  // The job inherits the login shell's output and would hold it for an hour (a daemon: for ever).
  const fs::path sleepers = tmp / "sleepers";
  write_bytes(home / ".bash_profile", "nohup sleep 3600 & echo $! >> '" + sleepers.string() + "'\n");
  shell_env = "/bin/bash";
  auto each_sleeper = [&](const std::function<void(pid_t)>& f) {
    if (!fs::exists(sleepers)) return;
    std::istringstream in(read_bytes(sleepers));
    for (pid_t pid = 0; in >> pid;) f(pid);
  };
  // Should the answer wait for the jobs, they are ended after a while: the test fails, it does not hang.
  std::atomic<bool> done{false};
  std::thread watchdog([&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (std::chrono::steady_clock::now() > deadline) each_sleeper([](pid_t pid) { ::kill(pid, SIGKILL); });
    }
  });
  const auto start = std::chrono::steady_clock::now();
  const auto detected = run("detect_agents");
  const auto connected = run("mcp_status");
  const auto elapsed = std::chrono::steady_clock::now() - start;
  done = true;
  watchdog.join();
  EXPECT_LT(elapsed, std::chrono::seconds(10));
  EXPECT_EQ(
      detected.line,
      "{\"ok\":[{\"name\":\"Claude Code\",\"installed\":false},{\"name\":\"Codex\",\"installed\":false}]}\n");
  EXPECT_EQ(connected.line, status(false, "not installed", false, "not installed"));
  // Each login shell ran in a process group of its own, which its job shares: one kill ends both.
  int jobs = 0;
  each_sleeper([&](pid_t pid) {
    ++jobs;
    const pid_t group = ::getpgid(pid);
    EXPECT_NE(group, ::getpgrp());
    ::kill(group > 0 && group != ::getpgrp() ? -group : pid, SIGKILL);
  });
  EXPECT_EQ(jobs, 4);  // two look-ups for each command
}

TEST_F(AgentCommands, WithoutShellTheLookupAsksZsh) {
  if (!fs::exists("/bin/zsh")) GTEST_SKIP() << "/bin/zsh is not installed";
  // The fake is on no PATH but the one zsh's login start-up in the temporary HOME sets.
  const fs::path only_zsh = tmp / "only-zsh";
  fs::create_directories(only_zsh);
  write_program(only_zsh / "claude", "#!/bin/sh\nexit 0\n");
  write_bytes(home / ".zprofile", "path=('" + only_zsh.string() + "' $path)\n");
  const std::string found =
      "{\"ok\":[{\"name\":\"Claude Code\",\"installed\":true},{\"name\":\"Codex\",\"installed\":false}]}\n";
  const std::string none =
      "{\"ok\":[{\"name\":\"Claude Code\",\"installed\":false},{\"name\":\"Codex\",\"installed\":false}]}\n";
  // A name that is not UTF-8, for the fake shell that would answer "not found".
  const std::string not_utf8 = (tools / "login-\xff").string();
  fs::create_symlink(tools / "login-shell", not_utf8);
  for (const auto& value : {std::optional<std::string>(), std::optional<std::string>(not_utf8)}) {
    shell_env = value;
    EXPECT_EQ(run("detect_agents").line, found) << (value ? "SHELL not UTF-8" : "SHELL unset");
  }
  EXPECT_FALSE(fs::exists(tools / "shell.log"));  // the shell that SHELL names was never asked
  // With an empty start-up file zsh finds nothing: the answer came through it.
  write_bytes(home / ".zprofile", "");
  shell_env = std::nullopt;
  EXPECT_EQ(run("detect_agents").line, none);
}

TEST_F(AgentCommands, StatusReadsClaudeJson) {
  install_claude();
  struct Case {
    const char* what;
    std::optional<std::string> claude_json;
    bool connected;
  };
  const std::vector<Case> cases = {
      {"no file", std::nullopt, false},
      {"registered", R"({"mcpServers":{"recollectar":{"type":"stdio","command":"/x"}}})", true},
      {"registered as null", R"({"numStartups":3,"mcpServers":{"recollectar":null}})", true},
      {"white space around", " \r\n\t{\"mcpServers\":{\"recollectar\":{}}}\n\n", true},
      {"mcpServers is an array", R"({"mcpServers":[{"recollectar":{}}]})", false},
      {"only inside a project", R"({"projects":{"/p":{"mcpServers":{"recollectar":{}}}},"mcpServers":{}})",
       false},
      {"invalid JSON", R"({"mcpServers":{"recollectar":{}})", false},
      {"text after the value", R"({"mcpServers":{"recollectar":{}}} x)", false},
      {"not UTF-8", "{\"mcpServers\":{\"recollectar\":\"\xff\"}}", false},
      {"a different name", R"({"mcpServers":{"recollectar-old":{}}})", false},
  };
  for (const auto& c : cases) {
    fs::remove(claude_json());
    if (c.claude_json) write_bytes(claude_json(), *c.claude_json);
    EXPECT_EQ(run("mcp_status").line, c.connected
                                          ? status(true, "connected (user scope)", false, "not installed")
                                          : status(false, "installed, not connected", false, "not installed"))
        << c.what;
  }
}

TEST_F(AgentCommands, StatusReadsCodexConfig) {
  install_codex();
  fs::create_directories(config_toml().parent_path());
  struct Case {
    const char* what;
    std::string config;
    bool connected;
  };
  const std::vector<Case> cases = {
      {"our tables", render_codex_tables("/x", "/v"), true},
      {"only the env table", "[mcp_servers.recollectar.env]\nRECOLLECTAR_VAULT = \"/v\"\n", false},
      {"the header in a comment", "# [mcp_servers.recollectar]\nmodel = \"m\"\n", false},
      {"the header in a string", "model = \"\"\"\n[mcp_servers.recollectar]\n\"\"\"\n", false},
      {"our tables after a comment naming them",
       "# [mcp_servers.recollectar]\n" + render_codex_tables("/x", "/v"), true},
      {"another case", "[MCP_SERVERS.recollectar]\n", false},
      {"not UTF-8", "[mcp_servers.recollectar]\n# \xff\n", false},
  };
  for (const auto& c : cases) {
    write_bytes(config_toml(), c.config);
    EXPECT_EQ(run("mcp_status").line, c.connected
                                          ? status(false, "not installed", true, "connected (global config)")
                                          : status(false, "not installed", false, "installed, not connected"))
        << c.what;
  }
}

TEST_F(AgentCommands, StatusNeedsTheProgramAndHome) {
  // Registered, but the program is gone: not installed.
  write_bytes(claude_json(), R"({"mcpServers":{"recollectar":{}}})");
  fs::create_directories(config_toml().parent_path());
  write_bytes(config_toml(), render_codex_tables("/x", "/v"));
  EXPECT_EQ(run("mcp_status").line, status(false, "not installed", false, "not installed"));
  // Installed, registered, but HOME is unset: nothing can be read.
  install_claude();
  install_codex();
  home_env = std::nullopt;
  EXPECT_EQ(run("mcp_status").line,
            status(false, "installed, not connected", false, "installed, not connected"));
}

TEST_F(AgentCommands, ConnectBothAgents) {
  install_claude();
  install_codex();
  EXPECT_EQ(connect(vault).line, status(true, "connected (user scope), memory preloaded", true,
                                        "connected (global config), memory preloaded"));

  // Both old registrations go first, the local one from inside the vault, then the new one is added.
  const auto cs = claude_calls();
  ASSERT_EQ(cs.size(), 3u);
  EXPECT_EQ(cs[0].args, remove_args("user"));
  EXPECT_EQ(cs[1].args, remove_args("local"));
  EXPECT_EQ(cs[2].args, add_args(vault));
  EXPECT_EQ(cs[1].cwd, fs::canonical(vault).string());
  EXPECT_EQ(cs[0].cwd, cs[2].cwd);
  EXPECT_NE(cs[0].cwd, cs[1].cwd);
  // The program runs with the application's own environment.
  EXPECT_NE(std::find(cs[2].env.begin(), cs[2].env.end(), "HOME=" + home.string()), cs[2].env.end());

  const std::string block = render_managed_block(vault);
  EXPECT_EQ(read_bytes(claude_md()), block + "\n");
  EXPECT_EQ(read_bytes(agents_md()), block + "\n");
  EXPECT_EQ(read_bytes(config_toml()), render_codex_tables(server().string(), vault));
  EXPECT_EQ(run("mcp_status").line,
            status(true, "connected (user scope)", true, "connected (global config)"));
}

TEST_F(AgentCommands, ConnectTwiceLeavesOneOfEverything) {
  install_claude();
  install_codex();
  fs::create_directories(config_toml().parent_path());
  write_bytes(config_toml(), "model = \"o3\"\n\n[mcp_servers.other]\ncommand = \"o\"\n");
  write_bytes(agents_md(), "# Codex rules\n");
  const std::string ok = status(true, "connected (user scope), memory preloaded", true,
                                "connected (global config), memory preloaded");
  ASSERT_EQ(connect(vault).line, ok);
  const std::string other_vault = (tmp / "vault2").string();
  fs::create_directory(other_vault);
  ASSERT_EQ(connect(other_vault).line, ok);  // the stale user registration was removed first

  EXPECT_EQ(read_bytes(config_toml()), "model = \"o3\"\n\n[mcp_servers.other]\ncommand = \"o\"" +
                                           render_codex_tables(server().string(), other_vault));
  EXPECT_EQ(read_bytes(agents_md()), "# Codex rules\n\n" + render_managed_block(other_vault) + "\n");
  EXPECT_EQ(read_bytes(claude_md()), render_managed_block(other_vault) + "\n");
  EXPECT_EQ(claude_calls().size(), 6u);
  EXPECT_EQ(claude_calls()[5].args, add_args(other_vault));
}

TEST_F(AgentCommands, AVaultPathWithAQuoteAndALineFeed) {
  install_claude();
  install_codex();
  const std::string odd = (tmp / "my \"notes\"\nsecond line ü $HOME").string();
  fs::create_directory(odd);
  ASSERT_TRUE(connect(odd).ok);
  EXPECT_EQ(claude_calls().at(2).args, add_args(odd));  // one argument, unchanged
  EXPECT_EQ(claude_calls().at(1).cwd, fs::canonical(odd).string());

  const std::string text = read_bytes(config_toml());
  auto parsed = toml::parse(text);
  ASSERT_TRUE(parsed) << parsed.error().description();
  EXPECT_EQ(parsed.table().at_path("mcp_servers.recollectar.env.RECOLLECTAR_VAULT").value<std::string>(),
            odd);
  EXPECT_EQ(parsed.table().at_path("mcp_servers.recollectar.command").value<std::string>(),
            server().string());
  // Exactly the two tables, each value on its own line.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 8);
  // The registration that the fake wrote reads back the same.
  auto registered = Json::parse(read_bytes(claude_json()));
  EXPECT_EQ(registered["mcpServers"]["recollectar"]["env"]["RECOLLECTAR_VAULT"], odd);
  EXPECT_EQ(read_bytes(claude_md()), render_managed_block(odd) + "\n");
}

TEST_F(AgentCommands, RefusedBeforeTouchingAnything) {
  install_claude();
  install_codex();
  fs::create_directories(home / "Zorvik" / "notes");
  write_bytes(tmp / "a-file", "");
  const auto before = snapshot(tmp.path());
  struct Case {
    std::string vault;
    std::string error;
  };
  const std::vector<Case> cases = {
      {(home / "Zorvik").string(), "refusing to operate on the canonical Zorvik vault (read-only)"},
      {(home / "Zorvik" / "notes").string(), "refusing to operate on the canonical Zorvik vault (read-only)"},
      {(tmp / "missing").string(), "vault not found: " + (tmp / "missing").string()},
      {(tmp / "a-file").string(), "vault not found: " + (tmp / "a-file").string()},
      {"", "vault not found: "},
      // No path holds a NUL: the folder before it must not stand in for the whole text.
      {vault + std::string("\0/x", 3), "vault not found: " + vault + std::string("\0/x", 3)},
  };
  for (const auto& c : cases) EXPECT_EQ(connect(c.vault).line, error(c.error)) << c.vault;
  EXPECT_TRUE(claude_calls().empty());
  auto after = snapshot(tmp.path());
  after.erase("tools/shell.log");
  EXPECT_EQ(after, before);
  // A missing argument is the bridge's refusal.
  EXPECT_TRUE(run("connect_mcp", Json::object()).error.has_value());
}

TEST_F(AgentCommands, OnlyClaudeCodeInstalled) {
  install_claude();
  EXPECT_EQ(connect(vault).line,
            status(true, "connected (user scope), memory preloaded", false, "not installed"));
  EXPECT_FALSE(fs::exists(home / ".codex"));
}

TEST_F(AgentCommands, OnlyCodexInstalled) {
  install_codex();
  EXPECT_EQ(connect(vault).line,
            status(false, "not installed", true, "connected (global config), memory preloaded"));
  EXPECT_FALSE(fs::exists(claude_md()));
}

TEST_F(AgentCommands, ClaudeRegistrationFails) {
  install_claude();
  install_codex();
  claude_ends("add-user", 1, "\n\n  Error: something broke\n  details \n\n");
  EXPECT_EQ(connect(vault).line, status(false, "Error: something broke\n  details", true,
                                        "connected (global config), memory preloaded"));
  EXPECT_FALSE(fs::exists(claude_md()));
  // An error text of white space alone says how claude ended instead; still not connected.
  claude_ends("add-user", 3, " \n");
  EXPECT_EQ(connect(vault).line, status(false, "claude exited with status 3 and gave no reason", true,
                                        "connected (global config), memory preloaded"));
  // Failed removals before it do not matter.
  fs::remove(tools / "add-user.exit");
  claude_ends("remove-user", 1, "nope");
  EXPECT_EQ(connect(vault).line, status(true, "connected (user scope), memory preloaded", true,
                                        "connected (global config), memory preloaded"));
}

TEST_F(AgentCommands, ClaudeCannotBeStarted) {
  install_codex();
  write_bytes(tools / "claude", "not a program");  // a regular file, so it is found, but not executable
  ASSERT_EQ(::chmod((tools / "claude").c_str(), 0644), 0);
  EXPECT_EQ(connect(vault).line, status(false, "failed to run claude: Permission denied (os error 13)", true,
                                        "connected (global config), memory preloaded"));
  EXPECT_FALSE(fs::exists(claude_md()));
  EXPECT_EQ(disconnect(vault).line,
            status(false, "failed to run claude: Permission denied (os error 13)", false, "disconnected"));
}

TEST_F(AgentCommands, BlocksThatCannotBeWritten) {
  install_claude();
  install_codex();
  fs::create_directories(claude_md());  // a folder where the file should be
  fs::create_directories(agents_md().parent_path());
  write_bytes(agents_md(), "caf\xE9\n");
  EXPECT_EQ(connect(vault).line,
            status(true, "connected (user scope); preload failed: Is a directory (os error 21)", true,
                   "connected (global config); preload failed: stream did not contain valid UTF-8"));
  EXPECT_EQ(read_bytes(agents_md()), "caf\xE9\n");
  EXPECT_EQ(read_bytes(config_toml()), render_codex_tables(server().string(), vault));
}

TEST_F(AgentCommands, ClaudeMemoryFileNotUtf8IsLeftAlone) {
  install_claude();
  fs::create_directories(claude_md().parent_path());
  write_bytes(claude_md(), "\xC0\x80 rules\n");
  EXPECT_EQ(connect(vault).line,
            status(true, "connected (user scope); preload failed: stream did not contain valid UTF-8", false,
                   "not installed"));
  EXPECT_EQ(read_bytes(claude_md()), "\xC0\x80 rules\n");
  EXPECT_EQ(disconnect(vault).line, status(false, "disconnected", false, "config not found"));
  EXPECT_EQ(read_bytes(claude_md()), "\xC0\x80 rules\n");
}

TEST_F(AgentCommands, CodexConfigThatCannotBeReadOrWritten) {
  install_codex();
  fs::create_directories(config_toml().parent_path());
  write_bytes(config_toml(), "model = \"\xff\"\n");
  EXPECT_EQ(connect(vault).line, status(false, "not installed", false,
                                        "failed to write config: stream did not contain valid UTF-8"));
  EXPECT_EQ(read_bytes(config_toml()), "model = \"\xff\"\n");
  EXPECT_FALSE(fs::exists(agents_md()));

  fs::remove_all(home / ".codex");
  write_bytes(home / ".codex", "a file where the folder should be");
  EXPECT_EQ(connect(vault).line,
            status(false, "not installed", false, "failed to write config: Not a directory (os error 20)"));
}

TEST_F(AgentCommands, WithoutHome) {
  install_claude();
  install_codex();
  home_env = std::nullopt;
  // The fake claude refuses to work without HOME; Codex has nowhere to keep its configuration.
  EXPECT_EQ(connect(vault).line,
            status(false, "HOME is not set", false, "could not determine ~/.codex path"));
  EXPECT_EQ(disconnect(vault).line, status(false, "HOME is not set", false, "not installed"));
}

TEST_F(AgentCommands, RegisteredButNoHomeForTheBlock) {
  install_claude();
  claude_ends("add-user", 0, "");
  home_env = std::nullopt;
  EXPECT_EQ(connect(vault).line,
            status(true, "connected (user scope); preload failed: HOME not set", false, "not installed"));
}

// The login shell may answer a bare file name that lies in the application's working folder: that
// file is what gets run, not whatever the search path holds under the name.
TEST_F(AgentCommands, AProgramFoundInTheWorkingFolderIsRunFromThere) {
  install_claude();
  write_bytes(tools / "answer.claude", "claude\n");
  cwd = tools;
  EXPECT_EQ(connect(vault).line,
            status(true, "connected (user scope), memory preloaded", false, "not installed"));
  EXPECT_EQ(claude_calls().size(), 3u);
}

// People keep these files in dotfile repositories: a link stays a link, and the modes stay.
TEST_F(AgentCommands, RewritesKeepLinksAndModes) {
  install_claude();
  install_codex();
  const fs::path dotfiles = tmp / "dotfiles";
  fs::create_directories(dotfiles);
  fs::create_directories(claude_md().parent_path());
  fs::create_directories(config_toml().parent_path());
  write_bytes(dotfiles / "CLAUDE.md", "# mine\n");
  write_bytes(dotfiles / "config.toml", "model = \"m\"\n");
  ASSERT_EQ(::chmod((dotfiles / "config.toml").c_str(), 0600), 0);
  fs::create_symlink(dotfiles / "CLAUDE.md", claude_md());
  fs::create_symlink(dotfiles / "config.toml", config_toml());

  ASSERT_TRUE(connect(vault).ok);
  EXPECT_TRUE(fs::is_symlink(claude_md()));
  EXPECT_TRUE(fs::is_symlink(config_toml()));
  EXPECT_EQ(read_bytes(dotfiles / "CLAUDE.md"), "# mine\n\n" + render_managed_block(vault) + "\n");
  EXPECT_EQ(read_bytes(dotfiles / "config.toml"),
            "model = \"m\"" + render_codex_tables(server().string(), vault));

  ASSERT_TRUE(disconnect(vault).ok);
  EXPECT_TRUE(fs::is_symlink(claude_md()));
  EXPECT_TRUE(fs::is_symlink(config_toml()));
  EXPECT_EQ(read_bytes(dotfiles / "CLAUDE.md"), "# mine\n");
  EXPECT_EQ(read_bytes(dotfiles / "config.toml"), "model = \"m\"");
  struct stat st {};
  ASSERT_EQ(::stat((dotfiles / "config.toml").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(std::distance(fs::directory_iterator(dotfiles), fs::directory_iterator()), 2);
}

TEST_F(AgentCommands, DisconnectTakesEverythingOut) {
  install_claude();
  install_codex();
  fs::create_directories(claude_md().parent_path());
  fs::create_directories(config_toml().parent_path());
  write_bytes(claude_md(), "# mine\n\nkeep this\n");
  write_bytes(agents_md(), "codex rules\n");
  write_bytes(config_toml(), "model = \"m\"\r\n\r\n[tools]\r\nweb = true\r\n");
  ASSERT_TRUE(connect(vault).ok);
  fs::remove_all(calls);
  fs::create_directory(calls);

  EXPECT_EQ(disconnect(vault).line, status(false, "disconnected", false, "disconnected"));
  const auto cs = claude_calls();
  ASSERT_EQ(cs.size(), 2u);
  EXPECT_EQ(cs[0].args, remove_args("user"));
  EXPECT_EQ(cs[1].args, remove_args("local"));
  EXPECT_EQ(cs[1].cwd, fs::canonical(vault).string());
  EXPECT_EQ(read_bytes(claude_md()), "# mine\n\nkeep this\n");
  EXPECT_EQ(read_bytes(agents_md()), "codex rules\n");
  EXPECT_EQ(read_bytes(config_toml()), "model = \"m\"\n\n[tools]\nweb = true");
  EXPECT_EQ(run("mcp_status").line,
            status(false, "installed, not connected", false, "installed, not connected"));

  // Again: Claude Code's removal now fails and says why; Codex has nothing left to take out.
  EXPECT_EQ(disconnect(vault).line,
            status(false, "No MCP server named \"recollectar\" in user scope", false, "disconnected"));
  EXPECT_EQ(read_bytes(config_toml()), "model = \"m\"\n\n[tools]\nweb = true");
}

TEST_F(AgentCommands, DisconnectWithoutTheProgramsOrTheirFiles) {
  install_claude();
  install_codex();
  ASSERT_TRUE(connect(vault).ok);
  fs::remove(tools / "claude");
  fs::remove(config_toml());
  const std::string claude_before = read_bytes(claude_md());
  // Without the program Claude Code's block stays; without the configuration Codex's block stays.
  EXPECT_EQ(disconnect(vault).line, status(false, "not installed", false, "config not found"));
  EXPECT_EQ(read_bytes(claude_md()), claude_before);
  EXPECT_EQ(read_bytes(agents_md()), render_managed_block(vault) + "\n");
}

TEST_F(AgentCommands, DisconnectAVanishedVault) {
  install_claude();
  install_codex();
  ASSERT_TRUE(connect(vault).ok);
  fs::remove_all(calls);
  fs::create_directory(calls);
  fs::remove_all(vault);
  EXPECT_EQ(disconnect(vault).line, status(false, "disconnected", false, "disconnected"));
  // The local-scope removal could not start in the missing folder; nothing else was missed.
  ASSERT_EQ(claude_calls().size(), 1u);
  EXPECT_EQ(claude_calls()[0].args, remove_args("user"));
  EXPECT_EQ(read_bytes(claude_md()), "");
  EXPECT_EQ(read_bytes(config_toml()), "");
}

// The local-scope removal must not run in the folder before a NUL, whose registration isn't the one
// meant.
TEST_F(AgentCommands, DisconnectWithANulInTheVaultPath) {
  install_claude();
  EXPECT_EQ(disconnect(vault + std::string("\0/x", 3)).line,
            status(false, "No MCP server named \"recollectar\" in user scope", false, "config not found"));
  ASSERT_EQ(claude_calls().size(), 1u);
  EXPECT_EQ(claude_calls()[0].args, remove_args("user"));
}

TEST_F(AgentCommands, DisconnectWithAnUnreadableCodexConfig) {
  install_codex();
  fs::create_directories(config_toml().parent_path());
  write_bytes(agents_md(), "rules\n\n" + render_managed_block(vault) + "\n");
  write_bytes(config_toml(), "\xfe" + render_codex_tables("/x", vault));
  EXPECT_EQ(disconnect(vault).line, status(false, "not installed", false,
                                           "failed to write config: stream did not contain valid UTF-8"));
  EXPECT_EQ(read_bytes(agents_md()), "rules\n");
  EXPECT_EQ(read_bytes(config_toml()), "\xfe" + render_codex_tables("/x", vault));
}

// ---------------------------------------------------------------------------------------------------
// Codex's config.toml as people write it by hand, checked with the real `codex` from npm, which loads
// the file offline: a file it could load before must stay one it can load, and a connected answer must
// mean that Codex now starts our server.

struct CodexRun {
  bool ok = false;
  std::string out;
  std::string err;
};

class CodexConfigs : public AgentCommands {
 protected:
  fs::path real_codex = fs::path(RECOLLECTAR_SOURCE_DIR) / "node_modules" / ".bin" / "codex";

  void SetUp() override {
    AgentCommands::SetUp();
    if (IsSkipped()) return;
    if (!fs::exists(real_codex)) GTEST_SKIP() << "the npm codex is not installed";
    install_codex();
    fs::create_directories(config_toml().parent_path());
  }
  CodexRun codex(const std::vector<std::string>& args) {
    platform::os::ChildSpec invocation;
    invocation.argv = {real_codex.string()};
    invocation.argv.insert(invocation.argv.end(), args.begin(), args.end());
    invocation.cwd = home;
    invocation.env = {
        {"HOME", home.string()}, {"PATH", "/usr/local/bin:/usr/bin:/bin"}, {"CODEX_HOME", std::nullopt}};
    auto out = platform::os::run(invocation);
    if (!out) return {false, {}, out.error()};
    return {out->success(), out->out, out->err};
  }
  bool codex_loads() { return codex({"mcp", "list", "--json"}).ok; }
  // What the real Codex would start for our server: its command and the vault it hands on.
  std::optional<std::pair<std::string, std::string>> codex_server() {
    auto r = codex({"mcp", "get", "recollectar", "--json"});
    if (!r.ok) return std::nullopt;
    auto j = Json::parse(r.out, nullptr, false);
    if (!j.is_object()) return std::nullopt;
    const Json& t = j["transport"];
    const Json env = t.value("env", Json());
    const std::string command = t.value("command", "");
    return std::pair{command, env.is_object() ? env.value("RECOLLECTAR_VAULT", "") : std::string()};
  }
  std::string refusal() const {
    return "failed to write config: " + config_toml().string() + " left unchanged: ";
  }
};

TEST_F(CodexConfigs, SpellingsThatTheLineEditDoesNotKnowAreLeftAsTheyAre) {
  struct Case {
    const char* what;
    std::string config;
  };
  const std::vector<Case> cases = {
      {"an inline table", "[mcp_servers]\nrecollectar = { command = \"/old\" }\n"},
      {"dotted keys at the top", "mcp_servers.recollectar.command = \"/old\"\nmodel = \"m\"\n"},
      {"dotted keys under [mcp_servers]", "[mcp_servers]\nrecollectar.command = \"/old\"\n"},
      {"a quoted name", "[mcp_servers.\"recollectar\"]\ncommand = \"/old\"\n"},
      {"spaces in the brackets", "[ mcp_servers . recollectar ]\ncommand = \"/old\"\n"},
      {"a header-like line in a multi-line string ends the skipping",
       "[mcp_servers.recollectar]\ncommand = \"/old\"\ndescription = \"\"\"\n[notes]\n\"\"\"\n"},
      {"a header-like line in a multi-line string starts the skipping",
       "notes = '''\n[mcp_servers.recollectar-x]\n'''\nmodel = \"m\"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_bytes(config_toml(), c.config);
    ASSERT_TRUE(codex_loads()) << "the case itself must be a file that Codex loads";
    const auto before = codex_server();
    const auto r = connect(vault);
    ASSERT_TRUE(r.ok) << r.line;
    const Json& agent = (*r.ok)["agents"][1];
    EXPECT_FALSE(agent["connected"].get<bool>());
    EXPECT_TRUE(agent["message"].get<std::string>().starts_with(
        refusal() + "replacing our tables would not give valid TOML ("))
        << agent["message"];
    EXPECT_EQ(read_bytes(config_toml()), c.config);
    EXPECT_TRUE(codex_loads());
    EXPECT_EQ(codex_server(), before);
    EXPECT_FALSE(fs::exists(agents_md()));
    // The status sees our header where the text holds it, in the user's own table or in a string.
    EXPECT_EQ(Json::parse(run("mcp_status").line)["ok"]["agents"][1]["connected"].get<bool>(),
              c.config.find("[mcp_servers.recollectar]") != std::string::npos);

    // Taking our tables out must not break the file either, nor claim that Codex has lost the server.
    const auto d = disconnect(vault);
    ASSERT_TRUE(d.ok) << d.line;
    EXPECT_TRUE(d.ok->at("agents")[1]["message"].get<std::string>().starts_with(refusal())) << d.line;
    EXPECT_EQ(read_bytes(config_toml()), c.config);
    EXPECT_TRUE(codex_loads());
  }
}

TEST_F(CodexConfigs, AFileThatIsNotTomlIsLeftByteForByte) {
  const std::vector<std::string> configs = {
      "model = \n",
      "[mcp_servers.other]\ncommand = \"a\"\n[mcp_servers.other]\ncommand = \"b\"\n",
      "[mcp_servers.recollectar]\ncommand = \"/old\"\n\n[mcp_servers.recollectar]\ncommand = \"/old\"\n",
      "model = \"unterminated\n",
  };
  for (const auto& config : configs) {
    SCOPED_TRACE(config);
    write_bytes(config_toml(), config);
    ASSERT_FALSE(codex_loads());
    const auto r = connect(vault);
    ASSERT_TRUE(r.ok) << r.line;
    const std::string message = (*r.ok)["agents"][1]["message"].get<std::string>();
    EXPECT_FALSE((*r.ok)["agents"][1]["connected"].get<bool>());
    EXPECT_FALSE((*r.ok)["any_connected"].get<bool>());
    EXPECT_TRUE(message.starts_with(refusal() + "it is not valid TOML (")) << message;
    EXPECT_NE(message.find(", line "), std::string::npos) << message;
    EXPECT_EQ(read_bytes(config_toml()), config);
    EXPECT_FALSE(fs::exists(agents_md()));
    EXPECT_EQ(run("mcp_status").line, status(false, "not installed", false, "installed, not connected"));
    const auto d = disconnect(vault);
    ASSERT_TRUE(d.ok) << d.line;
    EXPECT_EQ(d.ok->at("agents")[1]["message"], message);
    EXPECT_EQ(read_bytes(config_toml()), config);
  }
}

TEST_F(CodexConfigs, AByteOrderMarkBeforeOurHeader) {
  const std::string bom = "\xEF\xBB\xBF";
  write_bytes(config_toml(),
              bom +
                  "[mcp_servers.recollectar]\ncommand = \"/old\"\n\n[mcp_servers.recollectar.env]\n"
                  "RECOLLECTAR_VAULT = \"/old-vault\"\n\n[tools]\nweb = true\n");
  ASSERT_TRUE(codex_loads());
  EXPECT_EQ(connect(vault).line,
            status(false, "not installed", true, "connected (global config), memory preloaded"));
  EXPECT_EQ(read_bytes(config_toml()),
            bom + "[tools]\nweb = true" + render_codex_tables(server().string(), vault));
  EXPECT_EQ(codex_server(), (std::pair{server().string(), vault}));
  EXPECT_EQ(disconnect(vault).line, status(false, "not installed", false, "disconnected"));
  EXPECT_EQ(read_bytes(config_toml()), bom + "[tools]\nweb = true");
  EXPECT_TRUE(codex_loads());
  EXPECT_EQ(codex_server(), std::nullopt);
}

// The ordinary case: only our tables change, everything else of the user's stays byte for byte.
TEST_F(CodexConfigs, AnOrdinaryFileWithOtherServersAndComments) {
  const std::string mine_before =
      "# my codex settings\n"
      "model = \"o3\"  # the default\n"
      "\n"
      "[mcp_servers.other]  # a server of mine\n"
      "command = \"/bin/other\"\n"
      "args = [\"-x\", \"[not a header]\"]\n"
      "\n"
      "[mcp_servers.other.env]\n"
      "K = \"v\"\n"
      "\n";
  const std::string ours_before =
      "[mcp_servers.recollectar]\n"
      "command = \"/old\"\n"
      "\n"
      "[mcp_servers.recollectar.env]\n"
      "RECOLLECTAR_VAULT = \"/old-vault\"\n"
      "\n";
  const std::string mine_after =
      "[profiles.fast]\n"
      "# fast profile\n"
      "model = \"m\"";
  write_bytes(config_toml(), mine_before + ours_before + mine_after + "\n");
  ASSERT_TRUE(codex_loads());
  const std::string odd = (tmp / "my \"vault\"\\ ü\nline two").string();
  fs::create_directory(odd);
  EXPECT_EQ(connect(odd).line,
            status(false, "not installed", true, "connected (global config), memory preloaded"));
  EXPECT_EQ(read_bytes(config_toml()),
            mine_before + mine_after + render_codex_tables(server().string(), odd));
  std::string slashed = odd;
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  EXPECT_EQ(codex_server(), (std::pair{server().string(), slashed}));
  const auto other = Json::parse(codex({"mcp", "get", "other", "--json"}).out, nullptr, false);
  EXPECT_EQ(other["transport"]["command"], "/bin/other");
  EXPECT_EQ(run("mcp_status").line, status(false, "not installed", true, "connected (global config)"));

  EXPECT_EQ(disconnect(odd).line, status(false, "not installed", false, "disconnected"));
  EXPECT_EQ(read_bytes(config_toml()), mine_before + mine_after);
  EXPECT_TRUE(codex_loads());
  EXPECT_EQ(codex_server(), std::nullopt);
}

// ---------------------------------------------------------------------------------------------------
// What Claude Code's failures tell the user.

TEST_F(AgentCommands, ClaudeFailingWithoutAWordSaysHowItEnded) {
  struct Case {
    const char* what;
    std::string body;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"an exit status, nothing said", "exit 3", "claude exited with status 3 and gave no reason"},
      {"only white space said", "printf ' \\n\\t' >&2; exit 1",
       "claude exited with status 1 and gave no reason"},
      {"ended by a signal", "kill -9 $$", "claude was ended by signal 9 (SIGKILL)"},
      {"ended by a signal after a word", "echo 'half done' >&2; kill -TERM $$", "half done"},
  };
  for (const auto& c : cases) {
    write_program(tools / "claude", "#!/bin/sh\n[ \"$2\" = add ] || exit 0\n" + c.body + "\n");
    EXPECT_EQ(connect(vault).line, status(false, c.message, false, "not installed")) << c.what;
  }
}

TEST_F(AgentCommands, AFloodOfClaudeErrorsIsCutOnACharacterBoundary) {
  // 300 MB of two-byte characters after one byte, so that a cut at a round size falls inside one.
  write_program(tools / "claude",
                "#!/bin/sh\n[ \"$2\" = add ] || exit 0\n"
                "{ printf 'x'; yes 'üüüüüüüüüüüüüüü' | head -c 300000000; } >&2\nexit 1\n");
  const auto r = connect(vault);
  ASSERT_TRUE(r.ok) << r.line.substr(0, 200);
  const std::string message = (*r.ok)["agents"][0]["message"].get<std::string>();
  EXPECT_FALSE((*r.ok)["agents"][0]["connected"].get<bool>());
  EXPECT_GT(message.size(), 1000u);
  EXPECT_LT(message.size(), 8192u);
  EXPECT_TRUE(message.starts_with("xüüü")) << message.substr(0, 40);
  EXPECT_TRUE(message.ends_with("ü [… cut]"))
      << message.substr(message.size() - std::min<std::size_t>(message.size(), 40));
  EXPECT_TRUE(platform::text::is_valid_utf8(message));
  // The command's process never held the flood: small memory, not hundreds of megabytes.
  struct rusage usage {};
  ASSERT_EQ(::getrusage(RUSAGE_CHILDREN, &usage), 0);
  EXPECT_LT(usage.ru_maxrss, 200L * 1024) << "kilobytes";
}

// An empty or relative HOME names no home: neither the app nor the Claude Code program it starts takes
// the working folder (or a folder below it) for one.
TEST_F(AgentCommands, EmptyOrRelativeHomeIsNoHome) {
  install_claude();
  install_codex();
  const fs::path work = tmp / "work";
  fs::create_directories(work);
  cwd = work;
  for (const std::string value : {"", "rel"}) {
    SCOPED_TRACE("HOME=" + value);
    home_env = value;
    EXPECT_EQ(connect(vault).line,
              status(false, "HOME is not set", false, "could not determine ~/.codex path"));
    EXPECT_EQ(disconnect(vault).line, status(false, "HOME is not set", false, "not installed"));
    EXPECT_EQ(run("mcp_status").line,
              status(false, "installed, not connected", false, "installed, not connected"));
    EXPECT_EQ(tree_snapshot(work), (std::map<std::string, std::string>{{".", "folder"}}));
  }
}

// The agents' files are often links into a folder of notes; one that leads into the canonical vault is
// refused like any other write there, and the vault keeps every byte.
TEST_F(AgentCommands, AgentFilesLinkedIntoTheCanonicalVaultAreNotWritten) {
  install_claude();
  install_codex();
  const fs::path zorvik = home / "Zorvik";
  fs::create_directories(zorvik);
  write_bytes(zorvik / "CLAUDE.md", "# mine\n");
  write_bytes(zorvik / "config.toml", "model = \"m\"\n");
  for (const fs::path& file : {claude_md(), agents_md(), config_toml()})
    fs::create_directories(file.parent_path());
  fs::create_symlink(zorvik / "CLAUDE.md", claude_md());
  fs::create_symlink(zorvik / "AGENTS.md", agents_md());  // dangling: the write would create it
  fs::create_symlink(zorvik / "config.toml", config_toml());
  const auto before = tree_snapshot(zorvik);
  const std::string line = connect(vault).line;
  EXPECT_NE(line.find("refusing to operate on the canonical Zorvik vault (read-only)"), std::string::npos)
      << line;
  // Claude Code's file holds no block, so nothing is written there; Codex's tables would be.
  EXPECT_EQ(disconnect(vault).line,
            status(false, "disconnected", false,
                   "failed to write config: refusing to operate on the canonical Zorvik vault (read-only)"));
  EXPECT_EQ(tree_snapshot(zorvik), before);
}

// The canonical vault, under its own name or another, is never the folder a removal runs in.
TEST_F(AgentCommands, DisconnectRunsNothingInTheCanonicalVault) {
  install_claude();
  fs::create_directories(home / "Zorvik");
  fs::create_directory_symlink(home / "Zorvik", tmp / "another-name");
  for (const fs::path& v : {home / "Zorvik", tmp / "another-name"}) {
    SCOPED_TRACE(v.string());
    fs::remove_all(calls);
    fs::create_directory(calls);
    EXPECT_EQ(disconnect(v.string()).line,
              status(false, "No MCP server named \"recollectar\" in user scope", false, "config not found"));
    ASSERT_EQ(claude_calls().size(), 1u);
    EXPECT_EQ(claude_calls()[0].args, remove_args("user"));
  }
}

// connect_mcp looks for the server before anything else happens, also when no agent is installed.
TEST(ConnectWithoutServer, FailsBeforeTouchingAnything) {
  if (!fixed_locations_free()) GTEST_SKIP() << "an agent is installed at one of its fixed locations";
  TempDir tmp;
  fs::create_directories(tmp / "home");
  fs::create_directories(tmp / "vault");
  write_program(tmp / "shell", "#!/bin/sh\nexit 1\n");
  ScopedEnv home("HOME", (tmp / "home").string());
  ScopedEnv shell("SHELL", (tmp / "shell").string());
  const ServerLocations nowhere{tmp / "app" / "recollectar-mcp", tmp / "build" / "recollectar-mcp"};
  auto r = connect_mcp((tmp / "vault").string(), nowhere);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), find_server_executable(nowhere).error());
  EXPECT_TRUE(r.error().starts_with("MCP binary not found: " + (tmp / "build" / "recollectar-mcp").string() +
                                    ". Build it with: "));
  EXPECT_TRUE(fs::is_empty(tmp / "home"));
}

}  // namespace
}  // namespace recollectar
