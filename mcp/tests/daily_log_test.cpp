// The daily log: file name and heading from the local date, one entry per call, only appends, the
// operating system's error texts, and many servers appending to one log at once.
#include "daily_log.hpp"

#include <gtest/gtest.h>

#include <ctime>
#include <future>
#include <regex>
#include <set>

#include "harness.hpp"

namespace {

using namespace mcp_test;

std::string today_utc() {
  std::time_t now = std::time(nullptr);
  std::tm t{};
  ::gmtime_r(&now, &t);
  char out[16];
  std::strftime(out, sizeof out, "%Y-%m-%d", &t);
  return out;
}

std::string append(const std::optional<std::string>& vault, const std::string& text_json, Options o = {}) {
  return call_tool(vault, "append_daily_log", "{\"text\":" + text_json + "}", std::move(o)).text;
}

// The log's lines with each entry's time replaced by HH:MM, so a test never depends on the minute.
std::string masked(const std::string& log) {
  return std::regex_replace(log, std::regex("^- [0-2][0-9]:[0-5][0-9] ", std::regex::multiline), "- HH:MM ");
}

TEST(DailyLog, NewFileGetsHeadingThenOnlyEntries) {
  TempDir vault;
  std::string date = today_utc();
  EXPECT_EQ(append(vault.path().string(), "\"  first entry \\t\\n\""), "Appended to daily/" + date + ".md");
  EXPECT_EQ(append(vault.path().string(), "\"two\\nlines\\r\\n  kept inside\\u00a0\""),
            "Appended to daily/" + date + ".md");
  EXPECT_EQ(masked(read_file(vault / ("daily/" + date + ".md"))),
            "# " + date + "\n\n- HH:MM first entry\n- HH:MM two\nlines\r\n  kept inside\n");
}

TEST(DailyLog, ExistingFileNeverGetsAHeading) {
  for (std::string existing : {"", "- 09:00 written by hand\n"}) {
    TempDir vault;
    std::string file = "daily/" + today_utc() + ".md";
    write_file(vault / file, existing);
    append(vault.path().string(), "\"entry\"");
    EXPECT_EQ(read_file(vault / file).substr(0, existing.size()), existing);
    EXPECT_EQ(masked(read_file(vault / file).substr(existing.size())), "- HH:MM entry\n");
  }
}

TEST(DailyLog, CreatesMissingFoldersVaultIncluded) {
  TempDir parent;
  fs::path vault = parent / "new/vault";
  EXPECT_EQ(append(vault.string(), "\"x\""), "Appended to daily/" + today_utc() + ".md");
  EXPECT_TRUE(fs::is_regular_file(vault / ("daily/" + today_utc() + ".md")));
}

TEST(DailyLog, BlankTextWritesNothing) {
  TempDir vault;
  for (std::string text : {"\"\"", "\" \\n\\t \\r\\n\"", "\"\\u2003\\u00a0\""}) {
    EXPECT_EQ(append(vault.path().string(), text), "Error: text is empty") << text;
    EXPECT_EQ(append(std::nullopt, text), "Error: text is empty") << text;
  }
  EXPECT_FALSE(fs::exists(vault / "daily"));
}

TEST(DailyLog, OperatingSystemErrors) {
  {
    TempDir vault;
    write_file(vault / "daily", "a file where the folder belongs");
    ToolText t = call_tool(vault.path().string(), "append_daily_log", "{\"text\":\"x\"}");
    EXPECT_EQ(t.text, "Error: File exists (os error 17)");
    EXPECT_TRUE(t.is_error);
    EXPECT_EQ(read_file(vault / "daily"), "a file where the folder belongs");
  }
  {
    TempDir vault;
    fs::create_directories(vault / ("daily/" + today_utc() + ".md"));
    ToolText t = call_tool(vault.path().string(), "append_daily_log", "{\"text\":\"x\"}");
    EXPECT_EQ(t.text, "Error: Is a directory (os error 21)");
    EXPECT_TRUE(t.is_error);
  }
  // A vault path that runs through a file: the folder cannot be made below it. The error is the one
  // for the folder being made, not for a folder above it that exists already.
  for (std::string below : {"", "/deeper"}) {
    TempDir parent;
    write_file(parent / "note.md", "not a folder");
    ToolText t = call_tool((parent / "note.md").string() + below, "append_daily_log", "{\"text\":\"x\"}");
    EXPECT_EQ(t.text, "Error: Not a directory (os error 20)") << below;
    EXPECT_TRUE(t.is_error);
    EXPECT_EQ(read_file(parent / "note.md"), "not a folder");
  }
}

TEST(DailyLog, NamedPipeAtTheLogNeverStallsTheServer) {
  TempDir vault;
  fs::create_directories(vault / "daily");
  const fs::path fifo = vault / ("daily/" + today_utc() + ".md");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  // Should the server wait for a reader, one turns up after a while, so a regression fails the
  // expectations below instead of hanging the test.
  std::promise<void> done;
  auto rescuer = std::async(std::launch::async, [&fifo, finished = done.get_future()] {
    if (finished.wait_for(std::chrono::seconds(10)) == std::future_status::ready) return;
    int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    finished.wait();
    if (fd >= 0) ::close(fd);
  });
  ToolText t = call_tool(vault.path().string(), "append_daily_log", "{\"text\":\"x\"}");
  done.set_value();
  rescuer.get();
  EXPECT_EQ(t.text, "Error: No such device or address (os error 6)");
  EXPECT_TRUE(t.is_error);
}

TEST(DailyLog, DanglingLinkBecomesANewLog) {
  TempDir vault;
  std::string name = today_utc() + ".md";
  fs::create_directories(vault / "daily");
  fs::create_symlink("elsewhere.md", vault / ("daily/" + name));
  append(vault.path().string(), "\"x\"");
  EXPECT_EQ(masked(read_file(vault / "daily/elsewhere.md")), "# " + today_utc() + "\n\n- HH:MM x\n");
}

TEST(DailyLog, EmptyRootWritesBelowTheWorkingFolder) {
  TempDir cwd;
  Options o;
  o.cwd = cwd.path();
  EXPECT_EQ(append("", "\"x\"", o), "Appended to daily/" + today_utc() + ".md");
  EXPECT_TRUE(fs::exists(cwd / ("daily/" + today_utc() + ".md")));
}

TEST(DailyLog, NotificationStillAppends) {
  TempDir vault;
  Options o;
  o.env["RECOLLECTAR_VAULT"] = vault.path().string();
  Result r = run_server(
      "{\"method\":\"tools/"
      "call\",\"params\":{\"name\":\"append_daily_log\",\"arguments\":{\"text\":\"quiet\"}}}\n",
      o);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(masked(read_file(vault / ("daily/" + today_utc() + ".md"))),
            "# " + today_utc() + "\n\n- HH:MM quiet\n");
}

TEST(DailyLog, LocalTimeZoneDecidesTheDate) {
  // Fourteen hours east and twelve hours west of UTC are always on different dates.
  TempDir vault;
  std::set<std::string> names;
  for (std::string tz : {"<+14>-14", "<-12>+12"}) {
    Options o;
    o.env["TZ"] = tz;
    std::string text = append(vault.path().string(), "\"x\"", o);
    names.insert(text);
  }
  EXPECT_EQ(names.size(), 2u);
  for (const auto& entry : fs::directory_iterator(vault / "daily")) {
    std::string content = read_file(entry.path());
    std::string date = entry.path().stem().string();
    EXPECT_EQ(masked(content), "# " + date + "\n\n- HH:MM x\n");
  }
}

TEST(DailyLog, DateAndTimeComeFromOneReading) {
  TempDir vault;
  std::tm last_minute{};
  last_minute.tm_year = 2025 - 1900;
  last_minute.tm_mon = 0;
  last_minute.tm_mday = 31;
  last_minute.tm_hour = 23;
  last_minute.tm_min = 59;
  auto r = recollectar_mcp::append_entry(vault.path(), last_minute, "late");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, "Appended to daily/2025-01-31.md");
  EXPECT_EQ(read_file(vault / "daily/2025-01-31.md"), "# 2025-01-31\n\n- 23:59 late\n");
}

TEST(DailyLog, EightServersAppendingAtOnceLoseNothing) {
  TempDir vault;
  constexpr int servers = 8;
  constexpr int entries = 500;
  // Long entries make a torn or interleaved write visible.
  const std::string padding(300, 'p');
  std::vector<std::future<Result>> running;
  for (int s = 0; s < servers; ++s) {
    std::string input;
    for (int e = 0; e < entries; ++e) {
      input += call(std::to_string(e), "append_daily_log",
                    "{\"text\":\"w" + std::to_string(s) + "-e" + std::to_string(e) + " " + padding + "\"}");
    }
    Options o;
    o.env["RECOLLECTAR_VAULT"] = vault.path().string();
    running.push_back(std::async(std::launch::async, [input, o] { return run_server(input, o); }));
  }
  for (auto& f : running) {
    Result r = f.get();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(lines(r.out).size(), static_cast<std::size_t>(entries));
  }

  // Normally one file; a run across midnight may leave two, each with its own single heading.
  std::set<std::string> seen;
  const std::regex entry_line("- [0-2][0-9]:[0-5][0-9] (w[0-7]-e[0-9]+) p{300}");
  for (const auto& file : fs::directory_iterator(vault / "daily")) {
    auto log = lines(read_file(file.path()));
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[0], "# " + file.path().stem().string());
    EXPECT_EQ(log[1], "");
    for (std::size_t i = 2; i < log.size(); ++i) {
      std::smatch m;
      ASSERT_TRUE(std::regex_match(log[i], m, entry_line)) << "line " << i << ": " << log[i].substr(0, 80);
      EXPECT_TRUE(seen.insert(m[1]).second) << "twice: " << m[1];
    }
  }
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(servers * entries));
}

}  // namespace
