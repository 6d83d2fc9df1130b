// The command table: which names it answers, how it reads and refuses arguments, how answers travel.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>

#include "shell/shell.hpp"
#include "support.hpp"

namespace recollectar {
namespace {

using namespace testing;
using Json = nlohmann::json;

// The agent commands read HOME and may ask a login shell; keep them inside a throw-away home.
class Dispatch : public ::testing::Test {
 protected:
  TempDir tmp;
  ScopedEnv home{"HOME", tmp.str()};
  ScopedEnv shell{"SHELL", "/bin/sh"};
  ScopedEnv claude_dir{"CLAUDE_CONFIG_DIR", std::nullopt};
  ScopedEnv path{"PATH", "/usr/bin:/bin"};
  // The configuration folder tmp/config is never created in advance, so tests that expect nothing
  // to have run can check that it is still missing.
  AppHandle app = app_handle(tmp / "config");
};

// Names are matched on their exact bytes, and the string_view literals keep the embedded NUL. Any
// change of case, surrounding space, prefix, suffix or an unrelated name is unknown, and an
// unknown name never calls the reply callback.
TEST_F(Dispatch, NamesMatchWholeAndByteForByte) {
  using namespace std::string_view_literals;
  for (const std::string_view wrong :
       {"MCP_STATUS"sv, "Mcp_status"sv, "mcp_status "sv, " mcp_status"sv, "mcp_statu"sv, "mcp_status_"sv,
        "mcp"sv, ""sv, "read_vault"sv, "read_vault_tree\n"sv, "get_vault_config\0"sv,
        "plugin:dialog|open"sv}) {
    bool replied = false;
    const bool found = dispatch_command(wrong, Json::object(), app, [&](Answer) { replied = true; });
    EXPECT_FALSE(found) << wrong;
    EXPECT_FALSE(replied) << wrong;
  }
  const auto status = call("mcp_status", Json::object(), app);
  ASSERT_TRUE(status.found);
  EXPECT_EQ(status.replies, 1);
  ASSERT_TRUE(status.answer.has_value()) << status.answer.error();
  EXPECT_TRUE(status.answer->contains("any_connected"));
  EXPECT_TRUE(status.answer->contains("agents"));
}

TEST_F(Dispatch, EveryCommandAnswersExactlyOnce) {
  // Each name reaches its own operation and is answered once, with that operation's answer: the answers
  // below tell the twelve apart, so a name wired to another operation fails as a missing or second
  // answer does.
  const std::string vault = (tmp / "v").string();
  const std::string missing = tmp.str() + "/missing";
  // text and error build checks for a successful string answer and for an exact failure text. Each
  // returns a lambda holding its own copy of the expected string.
  const auto text = [](const std::string& expected) {
    return [expected](const PageAnswer& a) {
      ASSERT_TRUE(a.has_value()) << a.error();
      EXPECT_EQ(*a, expected);
    };
  };
  const auto error = [](const std::string& expected) {
    return [expected](const PageAnswer& a) {
      ASSERT_FALSE(a.has_value()) << a->dump();
      EXPECT_EQ(a.error(), expected);
    };
  };
  const auto status = [](const PageAnswer& a) {
    ASSERT_TRUE(a.has_value()) << a.error();
    EXPECT_TRUE(a->contains("any_connected")) << a->dump();
    EXPECT_TRUE(a->contains("agents")) << a->dump();
  };
  struct Case {
    std::string name;
    Json args;
    std::function<void(const PageAnswer&)> check;
  };
  // The order matters. create_vault and adopt_vault must run before the tree, file and disconnect
  // cases, which read the vault they leave behind, and the final get reads back what the set case
  // stored.
  const std::vector<Case> cases = {
      {"get_vault_config", Json::object(), [](const PageAnswer& a) { EXPECT_EQ(a.value(), nullptr); }},
      {"set_vault_config",
       {{"path", vault}},
       [&](const PageAnswer& a) {
         EXPECT_EQ(a.value(), nullptr);
         EXPECT_EQ(read_bytes(tmp / "config" / "config.json"), "{\n  \"vault\": \"" + vault + "\"\n}");
       }},
      {"default_vault_root", Json::object(), text(tmp.str() + "/Zorvik")},
      {"create_vault", {{"path", vault}}, text("Created vault at " + vault)},
      {"adopt_vault", {{"path", vault}}, text("Adopted vault at " + vault)},
      {"read_vault_tree",
       {{"root", vault}},
       [](const PageAnswer& a) { EXPECT_EQ(a.value().at("stats").dump(), "{\"folders\":3,\"files\":3}"); }},
      {"read_vault_file",
       {{"root", vault}, {"path", "AGENTS.md"}},
       [&](const PageAnswer& a) { EXPECT_EQ(a.value(), read_bytes(fs::path(vault) / "AGENTS.md")); }},
      {"run_consolidation", {{"vault", missing}}, error("vault not found: " + missing)},
      {"detect_agents", Json::object(), [](const PageAnswer& a) { EXPECT_TRUE(a.value().is_array()); }},
      {"mcp_status", Json::object(), status},
      {"connect_mcp", {{"vault", missing}}, error("vault not found: " + missing)},
      {"disconnect_mcp", {{"vault", vault}}, status},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = call(c.name, c.args, app);
    EXPECT_TRUE(r.found);
    EXPECT_EQ(r.replies, 1);
    c.check(r.answer);
  }
  EXPECT_EQ(*call("get_vault_config", Json::object(), app).answer, vault);
}

// Arguments are checked key by key in the command's order. The first missing or non-string key
// produces the error, naming the key, the command and either the missing key or the JSON type
// found; later keys are not examined.
TEST_F(Dispatch, RefusedArgumentsNameTheKeyTheCommandAndTheReason) {
  struct Case {
    std::string command;
    CallArgs args;
    std::string error;
  };
  // An argument value that is not an object, such as an array, a string or null, is reported as
  // the first key missing. A bytes payload, sent as nullopt CallArgs, has its own text. Key names
  // are case-sensitive, so Path does not satisfy path.
  const std::vector<Case> cases = {
      {"read_vault_file", Json::object(),
       "invalid args `root` for command `read_vault_file`: command read_vault_file missing required key "
       "root"},
      // `root` is refused first; `path` is not looked at.
      {"read_vault_file", Json{{"path", 5}},
       "invalid args `root` for command `read_vault_file`: command read_vault_file missing required key "
       "root"},
      {"read_vault_file", Json{{"root", "/v"}},
       "invalid args `path` for command `read_vault_file`: command read_vault_file missing required key "
       "path"},
      {"read_vault_file", Json{{"root", "/v"}, {"path", nullptr}},
       "invalid args `path` for command `read_vault_file`: invalid type: null, expected a string"},
      {"read_vault_tree", Json{{"root", 5}},
       "invalid args `root` for command `read_vault_tree`: invalid type: integer `5`, expected a string"},
      {"create_vault", Json{{"path", true}},
       "invalid args `path` for command `create_vault`: invalid type: boolean `true`, expected a string"},
      {"adopt_vault", Json{{"path", Json::array({"/v"})}},
       "invalid args `path` for command `adopt_vault`: invalid type: sequence, expected a string"},
      {"set_vault_config", Json{{"path", Json::object()}},
       "invalid args `path` for command `set_vault_config`: invalid type: map, expected a string"},
      {"run_consolidation", Json{{"vault", 2.5}},
       "invalid args `vault` for command `run_consolidation`: invalid type: floating point `2.5`, expected a "
       "string"},
      {"connect_mcp", Json::array({"/v"}),
       "invalid args `vault` for command `connect_mcp`: command connect_mcp missing required key vault"},
      {"disconnect_mcp", Json("/v"),
       "invalid args `vault` for command `disconnect_mcp`: command disconnect_mcp missing required key "
       "vault"},
      {"create_vault", Json(nullptr),
       "invalid args `path` for command `create_vault`: command create_vault missing required key path"},
      {"create_vault", CallArgs(std::nullopt),
       "invalid args `path` for command `create_vault`: command create_vault expected a value for key path "
       "but "
       "the IPC call used a bytes payload"},
      {"create_vault", Json{{"Path", "/v"}},
       "invalid args `path` for command `create_vault`: command create_vault missing required key path"},
  };
  for (const auto& c : cases) {
    const auto r = call(c.command, c.args, app);
    ASSERT_TRUE(r.found) << c.command;
    EXPECT_EQ(r.replies, 1);
    ASSERT_FALSE(r.answer.has_value()) << c.command;
    EXPECT_EQ(r.answer.error(), c.error);
  }
  // Nothing ran: no folder was made for the refused create_vault calls.
  EXPECT_FALSE(fs::exists(tmp / "config"));
}

// Strings pass through untouched, surrounding spaces included. Keys a command does not use are
// ignored whatever their type, even a path sent to get_vault_config.
TEST_F(Dispatch, ArgumentsArriveExactlyAsSentAndExtrasAreIgnored) {
  const std::string spaced = "  " + (tmp / "v").string() + " ";
  const auto set =
      call("set_vault_config", Json{{"path", spaced}, {"root", 1}, {"extra", {{"a", nullptr}}}}, app);
  ASSERT_TRUE(set.answer.has_value()) << set.answer.error();
  EXPECT_TRUE(set.answer->is_null());
  EXPECT_EQ(*call("get_vault_config", Json{{"path", 3}}, app).answer, spaced);
  // Commands without arguments never look at them, not even a bytes payload.
  for (const char* name : {"get_vault_config", "mcp_status", "detect_agents", "default_vault_root"}) {
    const auto r = call(name, CallArgs(std::nullopt), app);
    ASSERT_TRUE(r.found);
    EXPECT_TRUE(r.answer.has_value()) << name << ": " << r.answer.error();
  }
}

// The root does not exist and ends in a space, and the failure text keeps it exactly after its
// prefix.
TEST_F(Dispatch, FailureTextsArriveUnchanged) {
  const std::string root = tmp.str() + "/no such vault ";
  const auto r = call("read_vault_tree", Json{{"root", root}}, app);
  ASSERT_FALSE(r.answer.has_value());
  EXPECT_EQ(r.answer.error(), "Vault root is not a directory: " + root);
}

// Every command's arguments, as the page sends them, and the texts with which a call that lacks one or
// holds something other than a string under one is refused: made by the shell from the table's keys
// before the command runs, alike through the window's bridge and through dispatch_command.
class Refusals : public Dispatch {
 protected:
  // Counts the stub handlers that actually ran; every refused call must leave it at zero.
  std::atomic<int> ran{0};
  std::optional<platform::shell::App> shell_app;

  // Builds a shell app from the real command table's names, keys and lanes, but with handlers that
  // only count and answer null. This way only the shell's own argument checks decide the outcome.
  void SetUp() override {
    namespace shell = platform::shell;
    shell::Builder builder;
    for (const auto& c : command_table())
      builder.command({std::string(c.name), c.keys, std::string(c.lane),
                       [this](const std::vector<std::string>&, const shell::AppPaths&) {
                         ++ran;
                         return shell::Answer(nlohmann::ordered_json(nullptr));
                       }});
    // The bridge call names the window main, so the app is built with one window carrying that
    // label.
    shell::AppRecord record;
    record.windows.push_back(shell::WindowConfig{});
    record.windows.back().label = "main";
    auto built = std::move(builder).build(std::move(record));
    ASSERT_TRUE(built) << built.error();
    shell_app.emplace(std::move(*built));
  }

  // One call through the window's bridge, answered wherever the lane answers it.
  PageAnswer through_bridge(const std::string& name, const Json& args) {
    platform::shell::Host host;
    host.post = [](std::move_only_function<void()> task) { task(); };
    std::promise<PageAnswer> answer;
    auto got = answer.get_future();
    platform::shell::handle_call(
        *shell_app, host, {"main", "main", platform::shell::Origin::local},
        Json{{"cmd", name}, {"args", args}}.dump(),
        platform::shell::MainReply([&answer](Answer a) { answer.set_value(page_answer(std::move(a))); }));
    return got.get();
  }
};

TEST_F(Refusals, EveryCommandRefusesAMissingOrNonStringArgumentWithTheShellsText) {
  // Lists each command's keys in the order the shell checks them. The table is asserted to hold
  // the same names and key lists, so a command added without being listed here fails.
  const std::map<std::string, std::vector<std::string>> keys = {
      {"get_vault_config", {}},
      {"set_vault_config", {"path"}},
      {"default_vault_root", {}},
      {"read_vault_tree", {"root"}},
      {"read_vault_file", {"root", "path"}},
      {"create_vault", {"path"}},
      {"adopt_vault", {"path"}},
      {"run_consolidation", {"vault"}},
      {"detect_agents", {}},
      {"mcp_status", {}},
      {"connect_mcp", {"vault"}},
      {"disconnect_mcp", {"vault"}},
  };
  // Pairs each non-string value with how the error text names it. Numbers and booleans appear with
  // their value in backticks; null, arrays and objects are named by kind only.
  const std::vector<std::pair<Json, std::string>> wrong = {
      {Json(5), "integer `5`"},          {Json(-2.5), "floating point `-2.5`"},
      {Json(nullptr), "null"},           {Json(false), "boolean `false`"},
      {Json::array({"/v"}), "sequence"}, {Json::object({{"path", "/v"}}), "map"},
  };
  struct Case {
    std::string command;
    Json args;
    std::string error;
  };
  std::vector<Case> cases;
  ASSERT_EQ(command_table().size(), keys.size());
  for (const auto& command : command_table()) {
    const std::string name(command.name);
    ASSERT_TRUE(keys.contains(name)) << name;
    EXPECT_EQ(command.keys, keys.at(name)) << name;
    const auto& ks = keys.at(name);
    for (std::size_t i = 0; i < ks.size(); ++i) {
      const std::string prefix = "invalid args `" + ks[i] + "` for command `" + name + "`: ";
      // The keys before this one are there; the ones after it are missing or wrong too, and never looked at.
      Json args = Json::object();
      for (std::size_t j = 0; j < i; ++j) args[ks[j]] = "/v";
      Json later = args;
      for (std::size_t j = i + 1; j < ks.size(); ++j) later[ks[j]] = 5;
      const std::string missing = prefix + "command " + name + " missing required key " + ks[i];
      // Each key gets two missing cases, one with only the earlier keys present and one with the
      // later keys present but wrong. Both must give the same text.
      cases.push_back({name, args, missing});
      cases.push_back({name, later, missing});
      for (const auto& [value, described] : wrong) {
        Json with = later;
        with[ks[i]] = value;
        cases.push_back({name, with, prefix + "invalid type: " + described + ", expected a string"});
      }
    }
    // A command with keys also refuses a whole argument value that is not an object, blaming its
    // first key.
    if (!ks.empty()) {
      const std::string missing_first = "invalid args `" + ks[0] + "` for command `" + name + "`: command " +
                                        name + " missing required key " + ks[0];
      cases.push_back({name, Json("/v"), missing_first});
      cases.push_back({name, Json::array({"/v"}), missing_first});
      cases.push_back({name, Json(nullptr), missing_first});
    }
  }
  // Every case must give the same text through the window's bridge and through dispatch_command.
  // The direct call reaches the real commands, so they too must refuse before doing anything.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args.dump());
    const auto bridged = through_bridge(c.command, c.args);
    ASSERT_FALSE(bridged.has_value());
    EXPECT_EQ(bridged.error(), c.error);
    const auto direct = call(c.command, c.args, app);
    ASSERT_TRUE(direct.found);
    EXPECT_EQ(direct.replies, 1);
    ASSERT_FALSE(direct.answer.has_value());
    EXPECT_EQ(direct.answer.error(), c.error);
  }
  // No stub ran, so every bridged refusal came from the shell before the handler.
  EXPECT_EQ(ran, 0);
  // Whatever the arguments, a command without keys runs, and one whose keys hold strings does.
  for (const auto& [name, ks] : keys) {
    Json args = ks.empty() ? Json(5) : Json::object();
    for (const auto& k : ks) args[k] = "";
    EXPECT_TRUE(through_bridge(name, args).has_value()) << name;
  }
  EXPECT_EQ(ran, static_cast<int>(keys.size()));
  // The refused direct calls never reached the point where set_vault_config makes its folder.
  EXPECT_FALSE(fs::exists(tmp / "config"));
}

}  // namespace
}  // namespace recollectar
