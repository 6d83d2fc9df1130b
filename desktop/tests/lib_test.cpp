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
  const std::string vault = (tmp / "v").string();
  const std::vector<std::pair<std::string, Json>> calls = {
      {"get_vault_config", Json::object()},
      {"set_vault_config", {{"path", vault}}},
      {"default_vault_root", Json::object()},
      {"create_vault", {{"path", vault}}},
      {"adopt_vault", {{"path", vault}}},
      {"read_vault_tree", {{"root", vault}}},
      {"read_vault_file", {{"root", vault}, {"path", "AGENTS.md"}}},
      {"run_consolidation", {{"vault", tmp.str() + "/missing"}}},
      {"detect_agents", Json::object()},
      {"mcp_status", Json::object()},
      {"connect_mcp", {{"vault", tmp.str() + "/missing"}}},
      {"disconnect_mcp", {{"vault", vault}}},
  };
  for (const auto& [name, args] : calls) {
    const auto r = call(name, args, app);
    EXPECT_TRUE(r.found) << name;
    EXPECT_EQ(r.replies, 1) << name;
  }
  EXPECT_EQ(*call("get_vault_config", Json::object(), app).answer, vault);
  EXPECT_EQ(*call("default_vault_root", Json::object(), app).answer, tmp.str() + "/Zorvik");
  EXPECT_EQ(call("read_vault_tree", Json{{"root", vault}}, app).answer->at("stats").dump(),
            "{\"folders\":3,\"files\":3}");
  EXPECT_TRUE(call("detect_agents", Json::object(), app).answer->is_array());
  EXPECT_FALSE(call("connect_mcp", Json{{"vault", tmp.str() + "/missing"}}, app).answer.has_value());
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
