// Notes that cannot be read, met by the real server: a named pipe, and a file whose reported size is
// absurd (a sparse 1 TiB file uses no disk). Neither may stall the server or end it; each counts as a
// note that cannot be read.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "harness.hpp"

namespace {

using namespace mcp_test;

void make_huge(const fs::path& p) {
  write_file(p, "needle\n");
  if (::truncate(p.c_str(), off_t{1} << 40) != 0) throw std::runtime_error("truncate failed");
}

TEST(UnreadableNotes, SearchPassesOverThemAndKeepsServing) {
  TempDir vault;
  write_file(vault / "a.md", "a needle\n");
  make_huge(vault / "huge.md");
  ASSERT_EQ(::mkfifo((vault / "pipe.md").c_str(), 0644), 0);
  write_file(vault / "z.md", "z needle\n");
  Options o;
  o.env["RECOLLECTAR_VAULT"] = vault.path().string();
  const Result r =
      run_server(call("1", "search", R"({"query":"needle"})") + call("2", "search", R"({"query":"z"})"), o);
  EXPECT_EQ(r.signal, 0) << r.err;
  EXPECT_EQ(r.status, 0) << r.err;
  const auto texts = tool_texts(r);
  ASSERT_EQ(texts.size(), 2u) << r.err;
  EXPECT_EQ(texts[0].text, "2 file match(es) for \"needle\":\n\na.md:1: a needle\nz.md:1: z needle");
  EXPECT_EQ(texts[1].text, "1 file match(es) for \"z\":\n\nz.md:1: z needle");
}

TEST(UnreadableNotes, StateToolsFallBackAsForAnyUnreadableFile) {
  for (const std::string name : {"current-state.md", "open-threads.md"}) {
    const std::string tool = name == "current-state.md" ? "get_current_state" : "list_open_threads";
    TempDir vault;
    make_huge(vault / name);
    Options o;
    o.env["RECOLLECTAR_VAULT"] = vault.path().string();
    const Result none = run_server(call("1", tool, "{}"), o);
    EXPECT_EQ(none.signal, 0) << tool << ": " << none.err;
    EXPECT_EQ(none.status, 0) << tool << ": " << none.err;
    const auto texts = tool_texts(none);
    ASSERT_EQ(texts.size(), 1u) << tool << ": " << none.err;
    EXPECT_EQ(texts[0].text, tool == "get_current_state" ? "Error: no current-state.md found in vault"
                                                         : "(no open-threads.md yet)");
    write_file(vault / "agents/memory" / name, "the fallback");
    EXPECT_EQ(call_tool(vault.path().string(), tool, "{}").text, "the fallback") << tool;
  }
}

}  // namespace
