// Hostile and unusual input does no harm: deep nesting, a huge line, NUL bytes, byte-order marks,
// lone surrogate escapes, bytes that are not UTF-8 in the middle of the stream.
#include <gtest/gtest.h>

#include "harness.hpp"

namespace {

using namespace mcp_test;

const std::string ping = "{\"id\":1,\"method\":\"ping\"}\n";
const std::string pong = "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}\n";

bool starts_with(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

TEST(Robustness, NestingLimit) {
  // 127 levels parse (the request is no object: dispatched, not answered); 128 do not.
  std::string ok = std::string(127, '[') + std::string(127, ']');
  std::string deep = std::string(128, '[') + std::string(128, ']');
  std::string very_deep = std::string(1000000, '[');
  Result r = run_server(ok + "\n" + deep + "\n" + very_deep + "\n" + ping);
  EXPECT_EQ(r.out, pong);
  EXPECT_EQ(r.status, 0);
  auto diag = diagnostics(r);
  ASSERT_EQ(diag.size(), 4u) << r.err;
  EXPECT_EQ(diag[0], "[recollectar-mcp] -> ");
  EXPECT_EQ(diag[1], "[recollectar-mcp] invalid json: recursion limit exceeded at line 1 column 128");
  EXPECT_EQ(diag[2], "[recollectar-mcp] invalid json: recursion limit exceeded at line 1 column 128");
  EXPECT_EQ(diag[3], "[recollectar-mcp] -> ping");

  // An id nested 126 levels inside the request object is echoed whole.
  std::string id = std::string(126, '[') + std::string(126, ']');
  r = run_server("{\"id\":" + id + ",\"method\":\"ping\"}\n");
  EXPECT_EQ(r.out, "{\"id\":" + id + ",\"jsonrpc\":\"2.0\",\"result\":{}}\n");
}

TEST(Robustness, FiftyMegabyteLine) {
  const std::string pad(50 * 1024 * 1024, 'x');
  std::string big_id = std::string(3 * 1024 * 1024, 'i');
  Result r = run_server("{\"id\":\"" + big_id + "\",\"method\":\"ping\",\"pad\":\"" + pad + "\"}\n" + ping);
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "{\"id\":\"" + big_id + "\",\"jsonrpc\":\"2.0\",\"result\":{}}\n" + pong);
}

TEST(Robustness, NulBytes) {
  // Raw NUL after a value, and raw NUL inside a string: faults. Escaped NUL: an ordinary character.
  Result r = run_server(std::string("{\"id\":1,\"method\":\"ping\"}\0\n", 26) +
                        std::string("{\"id\":1,\"method\":\"pi\0ng\"}\n", 26) +
                        "{\"id\":2,\"method\":\"p\\u0000\"}\n" + ping);
  auto diag = diagnostics(r);
  ASSERT_EQ(diag.size(), 4u) << r.err;
  EXPECT_TRUE(starts_with(diag[0], "[recollectar-mcp] invalid json: trailing characters at line 1"))
      << diag[0];
  EXPECT_TRUE(starts_with(diag[1], "[recollectar-mcp] invalid json: control character")) << diag[1];
  EXPECT_EQ(diag[2], "[recollectar-mcp] -> p\\u0000");
  EXPECT_EQ(r.out,
            "{\"error\":{\"code\":-32601,\"message\":\"method not found: "
            "p\\u0000\"},\"id\":2,\"jsonrpc\":\"2.0\"}\n" +
                pong);

  TempDir vault;
  write_file(vault / "n.md", std::string("a\0b\n", 4));
  EXPECT_EQ(call_tool(vault.path().string(), "search", "{\"query\":\"A\\u0000B\"}").text,
            std::string("1 file match(es) for \"A\0B\":\n\nn.md:1: a\0b", 40));
}

TEST(Robustness, ByteOrderMarks) {
  // A mark before the JSON text is no JSON white space; inside a string it is a character.
  Result r = run_server("\xEF\xBB\xBF" + ping + ping + "{\"id\":\"\xEF\xBB\xBF\",\"method\":\"ping\"}\n");
  EXPECT_EQ(r.out, pong + "{\"id\":\"\xEF\xBB\xBF\",\"jsonrpc\":\"2.0\",\"result\":{}}\n");
  EXPECT_TRUE(
      starts_with(diagnostics(r).at(0), "[recollectar-mcp] invalid json: expected value at line 1 column 1"));

  // A note that starts with a mark still matches on its first line.
  TempDir vault;
  write_file(vault / "bom.md", "\xEF\xBB\xBFTitle line\n");
  EXPECT_EQ(call_tool(vault.path().string(), "search", "{\"query\":\"title\"}").text,
            "1 file match(es) for \"title\":\n\nbom.md:1: \xEF\xBB\xBFTitle line");
}

TEST(Robustness, SurrogateEscapes) {
  const std::string lone[] = {"\\ud800", "\\udc00", "\\ud800\\u0041", "\\ud800x", "\\udbff\\udbff"};
  for (const std::string& s : lone) {
    Result r = run_server("{\"id\":1,\"method\":\"ping\",\"x\":\"" + s + "\"}\n" + ping);
    EXPECT_EQ(r.out, pong) << s;  // only the second line is answered
    auto diag = diagnostics(r);
    ASSERT_EQ(diag.size(), 2u) << s;
    EXPECT_TRUE(starts_with(diag[0], "[recollectar-mcp] invalid json: ")) << diag[0];
  }
  // A proper pair is one character, written back as its UTF-8 bytes.
  Result r = run_server("{\"id\":\"\\ud83d\\ude00\",\"method\":\"ping\"}\n");
  EXPECT_EQ(r.out, "{\"id\":\"\xF0\x9F\x98\x80\",\"jsonrpc\":\"2.0\",\"result\":{}}\n");
}

TEST(Robustness, InvalidUtf8MidStream) {
  struct Case {
    const char* what;
    std::string bad_line;
  };
  const Case cases[] = {
      {"lone continuation byte", "{\"id\":2,\"x\":\"\x80\"}"},
      {"overlong slash", "{\"id\":2,\"x\":\"\xC0\xAF\"}"},
      {"encoded surrogate", "{\"id\":2,\"x\":\"\xED\xA0\x80\"}"},
      {"truncated sequence at line end", "{\"id\":2}\xE2\x82"},
      {"past the buffer of one read", "{\"id\":2,\"x\":\"" + std::string(200000, 'a') + "\xFE\"}"},
  };
  for (const Case& c : cases) {
    Result r = run_server(ping + c.bad_line + "\n" + ping);
    EXPECT_EQ(r.out, pong) << c.what;
    EXPECT_EQ(diagnostics(r),
              (std::vector<std::string>{"[recollectar-mcp] -> ping",
                                        "[recollectar-mcp] stdin error: stream did not contain valid UTF-8"}))
        << c.what;
    EXPECT_EQ(r.status, 0);
  }
}

TEST(Robustness, CharactersSplitAcrossReadsStayWhole) {
  // Multi-byte characters straddling every offset of the reader's chunks are one character each.
  std::string id;
  for (int i = 0; i < 70000; ++i) id += "\xC3\xBC\xE2\x82\xAC";
  Result r = run_server("{\"id\":\"" + id + "\",\"method\":\"ping\"}\n");
  EXPECT_EQ(r.out, "{\"id\":\"" + id + "\",\"jsonrpc\":\"2.0\",\"result\":{}}\n");
}

}  // namespace
