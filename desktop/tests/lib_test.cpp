// The command table: which names it answers, how it reads and refuses arguments, how answers travel.
#include <gtest/gtest.h>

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
  AppHandle app = app_handle(tmp / "config");
};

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
  const auto text = [](const std::string& expected) {
    return [expected](const Answer& a) {
      ASSERT_TRUE(a.has_value()) << a.error();
      EXPECT_EQ(*a, expected);
    };
  };
  const auto error = [](const std::string& expected) {
    return [expected](const Answer& a) {
      ASSERT_FALSE(a.has_value()) << a->dump();
      EXPECT_EQ(a.error(), expected);
    };
  };
  const auto status = [](const Answer& a) {
    ASSERT_TRUE(a.has_value()) << a.error();
    EXPECT_TRUE(a->contains("any_connected")) << a->dump();
    EXPECT_TRUE(a->contains("agents")) << a->dump();
  };
  struct Case {
    std::string name;
    Json args;
    std::function<void(const Answer&)> check;
  };
  const std::vector<Case> cases = {
      {"get_vault_config", Json::object(), [](const Answer& a) { EXPECT_EQ(a.value(), nullptr); }},
      {"set_vault_config", {{"path", vault}},
       [&](const Answer& a) {
         EXPECT_EQ(a.value(), nullptr);
         EXPECT_EQ(read_bytes(tmp / "config" / "config.json"), "{\n  \"vault\": \"" + vault + "\"\n}");
       }},
      {"default_vault_root", Json::object(), text(tmp.str() + "/Zorvik")},
      {"create_vault", {{"path", vault}}, text("Created vault at " + vault)},
      {"adopt_vault", {{"path", vault}}, text("Adopted vault at " + vault)},
      {"read_vault_tree", {{"root", vault}},
       [](const Answer& a) {
         EXPECT_EQ(answer_value(a.value()).at("stats").dump(), "{\"folders\":3,\"files\":3}");
       }},
      {"read_vault_file", {{"root", vault}, {"path", "AGENTS.md"}},
       [&](const Answer& a) { EXPECT_EQ(a.value(), read_bytes(fs::path(vault) / "AGENTS.md")); }},
      {"run_consolidation", {{"vault", missing}}, error("vault not found: " + missing)},
      {"detect_agents", Json::object(), [](const Answer& a) { EXPECT_TRUE(a.value().is_array()); }},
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

TEST_F(Dispatch, RefusedArgumentsNameTheKeyTheCommandAndTheReason) {
  struct Case {
    std::string command;
    CallArgs args;
    std::string error;
  };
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

TEST_F(Dispatch, FailureTextsArriveUnchanged) {
  const std::string root = tmp.str() + "/no such vault ";
  const auto r = call("read_vault_tree", Json{{"root", root}}, app);
  ASSERT_FALSE(r.answer.has_value());
  EXPECT_EQ(r.answer.error(), "Vault root is not a directory: " + root);
}

}  // namespace
}  // namespace recollectar
