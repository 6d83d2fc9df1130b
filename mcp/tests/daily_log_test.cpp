// The daily log: file name and heading from the local date, one entry per call, only appends, the
// operating system's error texts, and many servers appending to one log at once.
#include "daily_log.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <future>
#include <iostream>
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
  // A log cut short by a writer that was killed during its append ends without a line feed: the next
  // entry starts a line of its own and what was there stays as it is.
  struct Case {
    std::string existing;
    std::string added;
  } cases[] = {
      {"", "- HH:MM entry\n"},
      {"- 09:00 written by hand\n", "- HH:MM entry\n"},
      {"# 2025-01-31\n\n- 09:00 cut short xxxx", "\n- HH:MM entry\n"},
      {"\n", "- HH:MM entry\n"},
      {"- 09:00 ends in a carriage return\r", "\n- HH:MM entry\n"},
  };
  for (const auto& c : cases) {
    TempDir vault;
    std::string file = "daily/" + today_utc() + ".md";
    write_file(vault / file, c.existing);
    append(vault.path().string(), "\"entry\"");
    EXPECT_EQ(read_file(vault / file).substr(0, c.existing.size()), c.existing);
    EXPECT_EQ(masked(read_file(vault / file).substr(c.existing.size())), c.added) << c.existing;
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
  // A clock that has moved on to the next day by the time it is read a second time: date and time taken
  // from two readings would put 00:00 into the 31st's log, or 23:59 into the 1st's.
  TempDir vault;
  const char* old_tz = std::getenv("TZ");
  std::optional<std::string> saved_tz = old_tz ? std::optional<std::string>(old_tz) : std::nullopt;
  ::setenv("TZ", "UTC", 1);
  ::setenv("RECOLLECTAR_VAULT", vault.path().c_str(), 1);
  const std::time_t last_second = 1738367999;  // 2025-01-31 23:59:59 UTC
  int readings = 0;
  auto r = recollectar_mcp::append_daily_log("late", [&] { return last_second + readings++; });
  ::unsetenv("RECOLLECTAR_VAULT");
  if (saved_tz)
    ::setenv("TZ", saved_tz->c_str(), 1);
  else
    ::unsetenv("TZ");
  ::tzset();
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(*r, "Appended to daily/2025-01-31.md");
  EXPECT_EQ(readings, 1);
  EXPECT_EQ(read_file(vault / "daily/2025-01-31.md"), "# 2025-01-31\n\n- 23:59 late\n");
  EXPECT_FALSE(fs::exists(vault / "daily/2025-02-01.md"));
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

namespace race {

// A server that stays up for the whole test, its standard input and output pipes held by the test: the
// test sends each round's request to all of them at once and waits for every answer.
struct Running {
  pid_t pid = -1;
  int input = -1;
  int output = -1;
};

Running start_running(const fs::path& vault, bool without_hard_links) {
  int in[2], out[2];
  if (::pipe(in) != 0 || ::pipe(out) != 0) throw std::runtime_error("pipe failed");
  // The test's own ends stay out of the later servers, so that closing them ends this one.
  ::fcntl(in[1], F_SETFD, FD_CLOEXEC);
  ::fcntl(out[0], F_SETFD, FD_CLOEXEC);
  std::string vault_var = "RECOLLECTAR_VAULT=" + vault.string();
  std::string path_var = std::string("PATH=") + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
  char tz_var[] = "TZ=UTC";
  std::string preload_var = std::string("LD_PRELOAD=") + MCP_NO_HARD_LINKS_LIB;
  std::string asan_var = "ASAN_OPTIONS=verify_asan_link_order=0";
  std::vector<char*> envp = {vault_var.data(), path_var.data(), tz_var};
  if (without_hard_links) envp.insert(envp.end(), {preload_var.data(), asan_var.data()});
  envp.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(null, 2);
    ::close(in[1]);
    ::close(out[0]);
    char* argv[] = {const_cast<char*>(server_exe()), nullptr};
    ::execve(server_exe(), argv, envp.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  return {pid, in[1], out[0]};
}

bool read_line(int fd) {
  char c = 0;
  while (::read(fd, &c, 1) == 1)
    if (c == '\n') return true;
  return false;
}

// Rounds of eight servers making the first append of a fresh day at once; each log must begin with its
// one heading and hold every entry.
// `without_hard_links`: link(2) is refused, as on exFAT; `at`: the vault's folder, else a fresh one.
void first_appends(bool dangling_link, bool without_hard_links = false, int rounds = 2000,
                   std::optional<fs::path> at = std::nullopt) {
  constexpr int servers = 8;
  TempDir fresh;
  const fs::path vault = at ? *at : fresh.path();
  const fs::path daily = vault / "daily";
  fs::create_directories(daily);
  std::vector<Running> running;
  for (int s = 0; s < servers; ++s) running.push_back(start_running(vault, without_hard_links));
  const std::regex entry_line("- [0-2][0-9]:[0-5][0-9] server [0-7]");
  for (int round = 0; round < rounds; ++round) {
    // A fresh day: no log, or only a link at today's name that points nowhere yet.
    for (const auto& file : fs::directory_iterator(daily)) fs::remove(file.path());
    if (dangling_link) fs::create_symlink("target.md", daily / (today_utc() + ".md"));
    std::vector<std::string> requests;
    for (int s = 0; s < servers; ++s)
      requests.push_back(call("1", "append_daily_log", "{\"text\":\"server " + std::to_string(s) + "\"}"));
    for (int s = 0; s < servers; ++s) {
      ASSERT_EQ(::write(running[s].input, requests[s].data(), requests[s].size()),
                static_cast<ssize_t>(requests[s].size()));
    }
    for (auto& r : running) ASSERT_TRUE(read_line(r.output)) << "round " << round;
    // A round that crosses midnight may make two logs, each with its own heading.
    std::size_t entries = 0;
    for (const auto& file : fs::directory_iterator(daily)) {
      if (fs::is_symlink(file.symlink_status())) continue;
      ASSERT_NE(file.path().filename().string().front(), '.') << "left behind: " << file.path().filename();
      std::string date =
          dangling_link && file.path().filename() == "target.md" ? today_utc() : file.path().stem().string();
      auto log = lines(read_file(file.path()));
      ASSERT_GE(log.size(), 3u) << "round " << round;
      ASSERT_EQ(log[0], "# " + date) << "round " << round << ", " << file.path().filename() << ":\n"
                                     << read_file(file.path());
      ASSERT_EQ(log[1], "") << "round " << round;
      for (std::size_t i = 2; i < log.size(); ++i) {
        ASSERT_TRUE(std::regex_match(log[i], entry_line))
            << "round " << round << " line " << i << ": " << log[i];
        ++entries;
      }
    }
    ASSERT_EQ(entries, static_cast<std::size_t>(servers)) << "round " << round;
  }
  for (auto& r : running) {
    ::close(r.input);
    ::close(r.output);
    int status = 0;
    ::waitpid(r.pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
}

}  // namespace race

TEST(DailyLog, FirstAppendsOfADayAtOnceWriteOneHeading) { race::first_appends(false); }

TEST(DailyLog, FirstAppendsThroughADanglingLinkWriteOneHeading) { race::first_appends(true); }

// A fresh exFAT file system, mounted through FUSE from a loop image, where this machine allows it
// (exfatprogs and exfat-fuse installed, loop devices and FUSE open to us); `why_not` says what failed.
struct ExfatMount {
  fs::path dir;
  std::string loop;
  std::string why_not;

  explicit ExfatMount(const fs::path& scratch) : dir(scratch / "mnt") {
    fs::create_directories(dir);
    const fs::path image = scratch / "exfat.img";
    if (!sh("truncate -s 64M '" + image.string() + "' && mkfs.exfat '" + image.string() + "'", "mkfs.exfat"))
      return;
    FILE* p = ::popen(("losetup -f --show '" + image.string() + "' 2>&1").c_str(), "r");
    char buf[256] = {};
    if (p != nullptr && std::fgets(buf, sizeof buf, p) != nullptr) loop = buf;
    if (p == nullptr || ::pclose(p) != 0 || !loop.starts_with("/dev/")) {
      why_not = "losetup: " + loop;
      loop.clear();
      return;
    }
    loop.erase(loop.find_last_not_of('\n') + 1);
    if (!sh("mount.exfat-fuse '" + loop + "' '" + dir.string() + "'", "mount.exfat-fuse")) return;
  }
  ExfatMount(const ExfatMount&) = delete;
  ExfatMount& operator=(const ExfatMount&) = delete;
  ~ExfatMount() {
    if (mounted()) {
      for (int i = 0; i < 50 && std::system(("umount '" + dir.string() + "' 2>/dev/null").c_str()) != 0; ++i)
        ::usleep(100 * 1000);
    }
    if (!loop.empty()) (void)std::system(("losetup -d '" + loop + "' 2>/dev/null").c_str());
  }
  bool mounted() const { return why_not.empty(); }

 private:
  bool sh(const std::string& command, const char* what) {
    if (std::system((command + " >/dev/null 2>&1").c_str()) == 0) return true;
    why_not = std::string(what) + " failed";
    return false;
  }
};

// On a file system without hard links (exFAT: USB sticks, SD cards) the day's log still appears with
// its heading first, and no entry is lost. Where exFAT cannot be mounted, link(2) is refused instead.
TEST(DailyLog, WithoutHardLinksTheDayStillStartsWithItsHeading) {
  TempDir scratch;
  ExfatMount exfat(scratch.path());
  Options o;
  fs::path vault = exfat.dir / "vault";
  if (!exfat.mounted()) {
    std::cout << "exFAT cannot be mounted here (" << exfat.why_not
              << "): link(2) is refused through a preloaded library instead\n";
    o.preload = MCP_NO_HARD_LINKS_LIB;
    vault = scratch / "vault";
  }
  RecordProperty("file_system", exfat.mounted() ? "exfat" : "link refused");
  EXPECT_EQ(append(vault.string(), "\"first\"", o), "Appended to daily/" + today_utc() + ".md");
  EXPECT_EQ(append(vault.string(), "\"second\"", o), "Appended to daily/" + today_utc() + ".md");
  EXPECT_EQ(masked(read_file(vault / "daily" / (today_utc() + ".md"))),
            "# " + today_utc() + "\n\n- HH:MM first\n- HH:MM second\n");
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(vault / "daily")) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{today_utc() + ".md"});
  if (exfat.mounted()) race::first_appends(false, false, 100, vault);
}

TEST(DailyLog, FirstAppendsOfADayAtOnceWithoutHardLinksWriteOneHeading) {
  race::first_appends(false, true, 500);
}

// A server killed between writing its temporary file and linking it left the day's heading and its entry
// beside the log: the next server to start that day's log takes them in first. A temporary file of a
// server that still runs is left to it.
TEST(DailyLog, AnEntryLeftInATemporaryFileByAKilledServerIsTakenIntoTheLog) {
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ASSERT_GT(gone, 0);
  ::waitpid(gone, nullptr, 0);
  const std::string day = today_utc();
  for (bool without_hard_links : {false, true}) {
    TempDir vault;
    const fs::path daily = vault / "daily";
    const std::string leftover = "." + day + ".md." + std::to_string(gone) + "-0-1f.tmp";
    const std::string running = "." + day + ".md." + std::to_string(::getpid()) + "-3-2e.tmp";
    write_file(daily / leftover, "# " + day + "\n\n- 09:15 lost entry\n");
    write_file(daily / running, "# " + day + "\n\n- 09:16 in flight\n");
    Options o;
    if (without_hard_links) o.preload = MCP_NO_HARD_LINKS_LIB;
    EXPECT_EQ(append(vault.path().string(), "\"new entry\"", o), "Appended to daily/" + day + ".md");
    const std::string recovered = "# " + day + "\n\n- 09:15 lost entry\n";
    EXPECT_EQ(read_file(daily / (day + ".md")).substr(0, recovered.size()), recovered);
    EXPECT_EQ(masked(read_file(daily / (day + ".md"))),
              "# " + day + "\n\n- HH:MM lost entry\n- HH:MM new entry\n");
    EXPECT_FALSE(fs::exists(daily / leftover)) << without_hard_links;
    EXPECT_TRUE(fs::exists(daily / running)) << without_hard_links;
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(daily)) ++files;
    EXPECT_EQ(files, 2u) << without_hard_links;
  }
}

}  // namespace
