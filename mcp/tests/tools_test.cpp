// Tool calls: reading the tool's name and arguments, the tool result, the vault root, and the two
// state tools with their fallback folder.
#include <gtest/gtest.h>

#include "harness.hpp"

namespace {

using namespace mcp_test;

// Runs the server through the harness and checks the text and error flag of each tool result. The
// tests cover the JSON-RPC shape of a result, how a malformed tool name or argument is read as
// empty, how the vault root from RECOLLECTAR_VAULT is checked, and how the two state tools read a
// root file or fall back to agents/memory. call_tool takes the root first; an empty optional
// leaves it unset. Each test builds its own temporary vault, so no state is shared between tests.
TEST(ToolsCall, ResultShapeOnTheWire) {
  TempDir vault;
  write_file(vault / "current-state.md", "line \"one\"\n\ttab\x01");
  Options o;
  o.env["RECOLLECTAR_VAULT"] = vault.path().string();
  Result r = run_server(call("9", "get_current_state", "{}") + call("10", "nope", "{}"), o);
  EXPECT_EQ(
      r.out,
      "{\"id\":9,\"jsonrpc\":\"2.0\",\"result\":{\"content\":[{\"text\":\"line \\\"one\\\"\\n\\ttab\\u0001\","
      "\"type\":\"text\"}],\"isError\":false}}\n"
      "{\"id\":10,\"jsonrpc\":\"2.0\",\"result\":{\"content\":[{\"text\":\"Error: unknown tool: nope\","
      "\"type\":\"text\"}],\"isError\":true}}\n");
}

TEST(ToolsCall, MalformedParamsGiveAnEmptyToolName) {
  // The params are absent, null, not an object, lack a name, or hold a name that is not a string.
  // Each one reads as the empty name, so the message ends right after the colon.
  const std::string params[] = {"",
                                ",\"params\":null",
                                ",\"params\":\"search\"",
                                ",\"params\":[1]",
                                ",\"params\":{}",
                                ",\"params\":{\"name\":7}",
                                ",\"params\":{\"name\":null}",
                                ",\"params\":{\"name\":[\"search\"]}"};
  for (const std::string& p : params) {
    // The request carries no jsonrpc member, and the server still answers with a tool result.
    Result r = run_server("{\"id\":1,\"method\":\"tools/call\"" + p + "}\n");
    auto texts = tool_texts(r);
    ASSERT_EQ(texts.size(), 1u) << p;
    EXPECT_EQ(texts[0].text, "Error: unknown tool: ") << p;
    EXPECT_TRUE(texts[0].is_error) << p;
  }
}

TEST(ToolsCall, ToolNamesMatchExactly) {
  // Case, a trailing space and an embedded NUL each make a different name. There is no trimming
  // and no case folding.
  for (std::string name : {"Search", "search ", "get_current_state\\u0000", "APPEND_DAILY_LOG"}) {
    Result r = run_server("{\"id\":1,\"method\":\"tools/call\",\"params\":{\"name\":\"" + name + "\"}}\n");
    // Decoding the JSON escape gives the raw NUL byte, which is what the server read and echoes
    // back.
    auto expected = nlohmann::json::parse("\"" + name + "\"").get<std::string>();
    EXPECT_EQ(tool_texts(r).at(0).text, "Error: unknown tool: " + expected) << name;
  }
}

TEST(ToolsCall, ArgumentsOfTheWrongTypeReadAsEmpty) {
  TempDir vault;
  // The arguments are not an object, or their query and text members are not strings. Either way
  // they read as empty, so both tools stop at the argument check.
  const std::string arguments[] = {"null",
                                   "\"text\"",
                                   "[\"a\"]",
                                   "5",
                                   "{}",
                                   "{\"query\":3,\"text\":3}",
                                   "{\"query\":null,\"text\":null}",
                                   "{\"query\":[\"x\"],\"text\":{\"a\":1}}"};
  for (const std::string& a : arguments) {
    EXPECT_EQ(call_tool(vault.path().string(), "search", a).text, "Error: query is empty") << a;
    EXPECT_EQ(call_tool(vault.path().string(), "append_daily_log", a).text, "Error: text is empty") << a;
  }
  // Without any "arguments" member at all.
  Result r = run_server("{\"id\":1,\"method\":\"tools/call\",\"params\":{\"name\":\"search\"}}\n");
  EXPECT_EQ(tool_texts(r).at(0).text, "Error: query is empty");
  // None of the failed append_daily_log calls may create the daily folder.
  EXPECT_FALSE(fs::exists(vault / "daily"));
}

TEST(VaultRoot, UnsetOrNotUnicode) {
  // A root whose bytes are not UTF-8 is reported exactly like an unset one.
  for (std::optional<std::string> value :
       {std::optional<std::string>{}, std::optional<std::string>{"/tmp/\xFF"}}) {
    for (std::string tool : {"get_current_state", "list_open_threads"}) {
      ToolText t = call_tool(value, tool, "{}");
      EXPECT_EQ(t.text, "Error: RECOLLECTAR_VAULT env var is not set") << tool;
      EXPECT_TRUE(t.is_error);
    }
    EXPECT_EQ(call_tool(value, "search", "{\"query\":\"x\"}").text,
              "Error: RECOLLECTAR_VAULT env var is not set");
    EXPECT_EQ(call_tool(value, "append_daily_log", "{\"text\":\"x\"}").text,
              "Error: RECOLLECTAR_VAULT env var is not set");
    // The argument is tested first.
    EXPECT_EQ(call_tool(value, "search", "{\"query\":\" \"}").text, "Error: query is empty");
  }
}

TEST(StateTools, RootFileWinsOverFallback) {
  TempDir vault;
  write_file(vault / "current-state.md", "root state\n");
  write_file(vault / "agents/memory/current-state.md", "fallback state\n");
  // The root file is returned byte for byte, with its surrounding spaces kept.
  write_file(vault / "open-threads.md", "  root threads  ");
  write_file(vault / "agents/memory/open-threads.md", "fallback threads\n");
  EXPECT_EQ(call_tool(vault.path().string(), "get_current_state", "{}").text, "root state\n");
  EXPECT_EQ(call_tool(vault.path().string(), "list_open_threads", "{}").text, "  root threads  ");
}

TEST(StateTools, FallbackWhenTheRootFileCannotBeRead) {
  struct Case {
    const char* what;
    void (*make)(const fs::path& file);
  };
  // In each case the root file exists in some form but cannot be read as text, or it is missing.
  // Every such case behaves like a missing file, and then the fallback is used.
  const Case cases[] = {
      {"missing", [](const fs::path&) {}},
      {"not UTF-8", [](const fs::path& f) { write_file(f, "bad \xC3\x28 bytes"); }},
      {"a folder", [](const fs::path& f) { fs::create_directories(f); }},
      {"a FIFO", [](const fs::path& f) { ::mkfifo(f.c_str(), 0644); }},
      {"a dangling link", [](const fs::path& f) { fs::create_symlink("nowhere.md", f); }},
  };
  for (const Case& c : cases) {
    for (std::string name : {"current-state.md", "open-threads.md"}) {
      TempDir vault;
      c.make(vault / name);
      std::string tool = name == "current-state.md" ? "get_current_state" : "list_open_threads";
      ToolText none = call_tool(vault.path().string(), tool, "{}");
      // With no file found, current-state is an error, while open-threads gives a placeholder that
      // is not an error.
      if (tool == "get_current_state") {
        EXPECT_EQ(none.text, "Error: no current-state.md found in vault") << c.what;
        EXPECT_TRUE(none.is_error);
      } else {
        EXPECT_EQ(none.text, "(no open-threads.md yet)") << c.what;
        EXPECT_FALSE(none.is_error);
      }
      // The fallback is written into the same vault after the first call. The non-ASCII byte shows
      // that UTF-8 text passes through unchanged.
      write_file(vault / "agents/memory" / name, "from \xC3\xBC fallback");
      ToolText found = call_tool(vault.path().string(), tool, "{}");
      EXPECT_EQ(found.text, "from \xC3\xBC fallback") << c.what << " " << name;
      EXPECT_FALSE(found.is_error);
    }
  }
}

TEST(StateTools, EmptyFileIsAnEmptySuccess) {
  TempDir vault;
  // An empty file counts as found: the tool gives an empty text, not the fallback or an error.
  write_file(vault / "current-state.md", "");
  ToolText t = call_tool(vault.path().string(), "get_current_state", "{}");
  EXPECT_EQ(t.text, "");
  EXPECT_FALSE(t.is_error);
}

TEST(StateTools, MissingVaultCreatesNothing) {
  TempDir parent;
  std::string vault = (parent / "no-such-vault").string();
  EXPECT_EQ(call_tool(vault, "get_current_state", "{}").text, "Error: no current-state.md found in vault");
  EXPECT_EQ(call_tool(vault, "list_open_threads", "{}").text, "(no open-threads.md yet)");
  // Reading state from a vault folder that does not exist creates nothing.
  EXPECT_FALSE(fs::exists(vault));
}

TEST(StateTools, EmptyAndRelativeRootsUseTheWorkingFolder) {
  TempDir cwd;
  write_file(cwd / "agents/memory/current-state.md", "cwd fallback");
  write_file(cwd / "sub/open-threads.md", "relative threads");
  Options o;
  o.cwd = cwd.path();
  // An empty root means the working folder itself, so its agents/memory fallback is found. A
  // relative root like sub is resolved against the working folder.
  EXPECT_EQ(call_tool("", "get_current_state", "{}", o).text, "cwd fallback");
  EXPECT_EQ(call_tool("sub", "list_open_threads", "{}", o).text, "relative threads");
}

}  // namespace
