// The method table, the handshake and the exact catalogue, as an agent sees them on the wire.
#include <gtest/gtest.h>

#include "harness.hpp"

namespace {

using namespace mcp_test;

// The full tools/list result is four tools, with their members and schema keys in sorted order.
// Every inputSchema forbids extra properties, and search and append_daily_log each require one
// string argument.
const std::string catalogue_json =
    "{\"tools\":["
    "{\"description\":\"Return the vault's current-state.md - the 'answer before the question' snapshot of "
    "what is true and active right now.\",\"inputSchema\":{\"additionalProperties\":false,\"properties\":{},"
    "\"type\":\"object\"},\"name\":\"get_current_state\"},"
    "{\"description\":\"Return the open threads / loops currently in flight (open-threads.md).\","
    "\"inputSchema\":{\"additionalProperties\":false,\"properties\":{},\"type\":\"object\"},"
    "\"name\":\"list_open_threads\"},"
    "{\"description\":\"Case-insensitive substring search across all markdown notes in the vault. Returns "
    "matching file paths with the first matching line.\",\"inputSchema\":{\"additionalProperties\":false,"
    "\"properties\":{\"query\":{\"description\":\"Text to search for\",\"type\":\"string\"}},"
    "\"required\":[\"query\"],\"type\":\"object\"},\"name\":\"search\"},"
    "{\"description\":\"Append a timestamped entry to today's daily log (daily/YYYY-MM-DD.md). Use this to "
    "record what happened so it can be consolidated later.\",\"inputSchema\":{\"additionalProperties\":false,"
    "\"properties\":{\"text\":{\"description\":\"The entry to append\",\"type\":\"string\"}},"
    "\"required\":[\"text\"],\"type\":\"object\"},\"name\":\"append_daily_log\"}]}";

// The initialize result is fixed: a tools capability, protocol version 2024-11-05, and the
// server's name and version.
const std::string handshake_json =
    "{\"capabilities\":{\"tools\":{}},\"protocolVersion\":\"2024-11-05\","
    "\"serverInfo\":{\"name\":\"recollectar-mcp\",\"version\":\"0.1.0\"}}";

// Builds the expected success line for an id and a result in JSON text, with members in the sorted
// order the server writes and a final line feed.
std::string result_line(const std::string& id, const std::string& result) {
  return "{\"id\":" + id + ",\"jsonrpc\":\"2.0\",\"result\":" + result + "}\n";
}

// A cursor does not page the list; the second request returns the same whole catalogue.
TEST(Methods, CatalogueIsExactAndStable) {
  Result r = run_server(
      "{\"id\":1,\"method\":\"tools/list\"}\n{\"id\":2,\"method\":\"tools/"
      "list\",\"params\":{\"cursor\":\"x\"}}\n");
  EXPECT_EQ(r.out, result_line("1", catalogue_json) + result_line("2", catalogue_json));
}

// The handshake answer is the same whether params is absent, a full client request asking for a
// newer protocol, null, an array or a string.
TEST(Methods, HandshakeIgnoresWhatTheClientAsksFor) {
  const std::string params[] = {
      "",
      ",\"params\":{\"protocolVersion\":\"2025-11-25\",\"capabilities\":{},\"clientInfo\":{\"name\":\"c\","
      "\"version\":\"1\"}}",
      ",\"params\":null",
      ",\"params\":[1,2]",
      ",\"params\":\"2025-06-18\"",
  };
  for (const std::string& p : params) {
    Result r = run_server("{\"id\":0,\"method\":\"initialize\"" + p + "}\n");
    EXPECT_EQ(r.out, result_line("0", handshake_json)) << p;
  }
}

TEST(Methods, NamesMatchExactly) {
  // Everything that is not one of the four names, byte for byte, is not offered; the message repeats
  // the method as received (as JSON it is written back with the same escapes or bytes).
  const std::string methods[] = {"Ping",
                                 "Initialize",
                                 "tools/list ",
                                 " ping",
                                 "tools/List",
                                 "tools",
                                 "server/discover",
                                 "resources/list",
                                 "resources/templates/list",
                                 "notifications/initialized",
                                 "p\\u0000ing",
                                 "\xC3\xBC"
                                 "ber"};
  for (const std::string& m : methods) {
    Result r = run_server("{\"id\":5,\"method\":\"" + m + "\"}\n");
    EXPECT_EQ(r.out, "{\"error\":{\"code\":-32601,\"message\":\"method not found: " + m +
                         "\"},\"id\":5,\"jsonrpc\":\"2.0\"}\n")
        << m;
  }
}

// notifications/initialized is not among the four names, so with an id it would get method not
// found. Sent without an id, it leaves only the dispatch diagnostic.
TEST(Methods, NotificationAfterHandshakeLeavesOnlyTheDiagnostic) {
  Result r = run_server("{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(diagnostics(r), std::vector<std::string>{"[recollectar-mcp] -> notifications/initialized"});
}

// Tools work before any handshake, and initialize can be repeated; every call gets the same
// answer.
TEST(Methods, EverythingWorksWithoutAHandshake) {
  TempDir vault;
  write_file(vault / "current-state.md", "now");
  Options o;
  o.env["RECOLLECTAR_VAULT"] = vault.path().string();
  Result r = run_server(call("1", "get_current_state", "{}") + "{\"id\":2,\"method\":\"initialize\"}\n" +
                            "{\"id\":3,\"method\":\"initialize\"}\n",
                        o);
  auto out = lines(r.out);
  ASSERT_EQ(out.size(), 3u);
  // The tool answer is the note's text, with isError false.
  EXPECT_EQ(out[0] + "\n", tool_response("1", "\"now\"", false));
  // The second and third answers are both the unchanged handshake result.
  EXPECT_EQ(out[1] + "\n", result_line("2", handshake_json));
  EXPECT_EQ(out[2] + "\n", result_line("3", handshake_json));
}

}  // namespace
