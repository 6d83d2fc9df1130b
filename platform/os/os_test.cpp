#include "os/os.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <thread>

namespace os = platform::os;
namespace fs = std::filesystem;

namespace {

class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "rc-os-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root = tmpl;
  }
  void TearDown() override { fs::remove_all(root); }

  void put(const fs::path& p, const std::string& data) {
    std::ofstream f(p, std::ios::binary);
    f << data;
  }
  std::string get(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
  }
  std::set<std::string> names() {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(root)) out.insert(e.path().filename().string());
    return out;
  }
  static mode_t mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    return st.st_mode & 07777;
  }

  fs::path root;
};

std::size_t open_fd_count() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

TEST(ErrorText, DescriptionAndNumber) {
  EXPECT_EQ(os::error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(os::error_text(EISDIR), "Is a directory (os error 21)");
  EXPECT_EQ(os::error_text(EACCES), "Permission denied (os error 13)");
  EXPECT_EQ(os::error_text(EEXIST), "File exists (os error 17)");
  EXPECT_EQ(os::error_text(9999), "Unknown error 9999 (os error 9999)");
}

TEST(Env, SetEmptyAndUnset) {
  ::setenv("RC_OS_TEST_SET", "v", 1);
  ::setenv("RC_OS_TEST_EMPTY", "", 1);
  ::unsetenv("RC_OS_TEST_UNSET");
  EXPECT_EQ(os::env("RC_OS_TEST_SET"), std::optional<std::string>("v"));
  EXPECT_EQ(os::env("RC_OS_TEST_EMPTY"), std::optional<std::string>(""));
  EXPECT_EQ(os::env("RC_OS_TEST_UNSET"), std::nullopt);
}

TEST_F(TempDir, MetadataFollowsLinksAndFailureMeansAbsent) {
  put(root / "f", "x");
  fs::create_directory(root / "d");
  fs::create_symlink(root / "f", root / "lf");
  fs::create_symlink(root / "d", root / "ld");
  fs::create_symlink(root / "nowhere", root / "dangling");
  fs::create_symlink(root / "loop", root / "loop");
  struct Case {
    fs::path p;
    bool exists, dir, file;
  };
  const Case cases[] = {
      {root / "f", true, false, true},          {root / "d", true, true, false},
      {root / "lf", true, false, true},         {root / "ld", true, true, false},
      {root / "dangling", false, false, false}, {root / "loop", false, false, false},
      {root / "missing", false, false, false},  {root / "f" / "below", false, false, false},
      {fs::path(), false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(os::exists(c.p), c.exists) << c.p;
    EXPECT_EQ(os::is_dir(c.p), c.dir) << c.p;
    EXPECT_EQ(os::is_regular_file(c.p), c.file) << c.p;
  }
}

TEST_F(TempDir, CanonicalResolvesLinksDotsAndFailsWhenMissing) {
  fs::create_directories(root / "a" / "b");
  fs::create_symlink(root / "a" / "b", root / "lb");
  auto real_root = fs::canonical(root);
  EXPECT_EQ(os::canonical(root / "lb" / ".." / "b" / ".").value(), real_root / "a" / "b");
  auto missing = os::canonical(root / "lb" / "nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

TEST_F(TempDir, ReadFileAndText) {
  const std::string bytes("a\0b\xFF\n", 5);
  put(root / "bin", bytes);
  put(root / "utf8", "gr\xC3\xBC\xC3\x9F\n");
  put(root / "empty", "");
  fs::create_directory(root / "dir");
  EXPECT_EQ(os::read_file(root / "bin").value(), bytes);
  EXPECT_EQ(os::read_text(root / "utf8").value(), "gr\xC3\xBC\xC3\x9F\n");
  EXPECT_EQ(os::read_text(root / "empty").value(), "");
  EXPECT_EQ(os::read_text(root / "bin").error(), "stream did not contain valid UTF-8");
  EXPECT_EQ(os::read_text(root / "dir").error(), "Is a directory (os error 21)");
  EXPECT_EQ(os::read_file(root / "missing").error(), "No such file or directory (os error 2)");
}

TEST_F(TempDir, ReadFileLargerThanOneBuffer) {
  std::string big(1 << 20, 'x');
  for (std::size_t i = 0; i < big.size(); i += 4099) big[i] = static_cast<char>('a' + i % 26);
  put(root / "big", big);
  EXPECT_EQ(os::read_file(root / "big").value(), big);
}

TEST_F(TempDir, WriteFileCreatesAndTruncates) {
  ASSERT_TRUE(os::write_file(root / "f", "a long first content"));
  ASSERT_TRUE(os::write_file(root / "f", "short"));
  EXPECT_EQ(get(root / "f"), "short");
  ASSERT_TRUE(os::write_file(root / "f", ""));
  EXPECT_EQ(get(root / "f"), "");
  EXPECT_EQ(os::write_file(root / "no" / "f", "x").error(), "No such file or directory (os error 2)");
  fs::create_directory(root / "d");
  EXPECT_EQ(os::write_file(root / "d", "x").error(), "Is a directory (os error 21)");
}

TEST_F(TempDir, ReplaceFileCreatesReplacesAndKeepsMode) {
  ASSERT_TRUE(os::replace_file(root / "new", "first"));
  EXPECT_EQ(get(root / "new"), "first");
  const mode_t mask = ::umask(022);
  ::umask(mask);
  EXPECT_EQ(mode_of(root / "new"), 0666 & ~mask);

  put(root / "secret", "old");
  ::chmod((root / "secret").c_str(), 0600);
  ASSERT_TRUE(os::replace_file(root / "secret", std::string("new\0content", 11)));
  EXPECT_EQ(get(root / "secret"), std::string("new\0content", 11));
  EXPECT_EQ(mode_of(root / "secret"), 0600u);

  ::chmod((root / "secret").c_str(), 0751);
  ASSERT_TRUE(os::replace_file(root / "secret", ""));
  EXPECT_EQ(mode_of(root / "secret"), 0751u);
  EXPECT_EQ(names(), (std::set<std::string>{"new", "secret"}));  // no temporary file left behind
}

TEST_F(TempDir, ReplaceFileWritesThroughLinks) {
  fs::create_directories(root / "dots");
  put(root / "dots" / "CLAUDE.md", "old");
  ::chmod((root / "dots" / "CLAUDE.md").c_str(), 0640);
  fs::create_symlink("dots/CLAUDE.md", root / "abs-chain");  // relative link
  fs::create_symlink(root / "abs-chain", root / "link");     // link to a link
  ASSERT_TRUE(os::replace_file(root / "link", "new"));
  EXPECT_TRUE(fs::is_symlink(root / "link"));
  EXPECT_TRUE(fs::is_symlink(root / "abs-chain"));
  EXPECT_EQ(get(root / "dots" / "CLAUDE.md"), "new");
  EXPECT_EQ(mode_of(root / "dots" / "CLAUDE.md"), 0640u);

  // A dangling link (relative, through another link) is written through: its target comes into being.
  fs::create_symlink("dots/AGENTS.md", root / "dangling2");
  fs::create_symlink("dangling2", root / "dangling");
  ASSERT_TRUE(os::replace_file(root / "dangling", "made"));
  EXPECT_TRUE(fs::is_symlink(root / "dangling"));
  EXPECT_EQ(get(root / "dots" / "AGENTS.md"), "made");

  fs::create_symlink("cycle", root / "cycle");
  EXPECT_EQ(os::replace_file(root / "cycle", "x").error(), "Too many levels of symbolic links (os error 40)");
}

TEST_F(TempDir, ReplaceFileFailureLeavesOldContentAndNoTemporary) {
  fs::create_directory(root / "d");
  EXPECT_EQ(os::replace_file(root / "d", "x").error(), "Is a directory (os error 21)");
  EXPECT_EQ(os::replace_file(root / "missing" / "f", "x").error(), "No such file or directory (os error 2)");

  put(root / "keep", "old content");
  // A write that fails part-way: a file size limit makes the second megabyte fail with EFBIG.
  struct sigaction ignore {
  }, previous{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGXFSZ, &ignore, &previous);
  rlimit old_limit{};
  ::getrlimit(RLIMIT_FSIZE, &old_limit);
  rlimit small = old_limit;
  small.rlim_cur = 1 << 20;
  ::setrlimit(RLIMIT_FSIZE, &small);
  auto r = os::replace_file(root / "keep", std::string(2 << 20, 'n'));
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  ::sigaction(SIGXFSZ, &previous, nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "File too large (os error 27)");
  EXPECT_EQ(get(root / "keep"), "old content");
  EXPECT_EQ(names(), (std::set<std::string>{"d", "keep"}));
}

TEST_F(TempDir, ReplaceFileWithALongName) {
  const std::string name(250, 'n');
  ASSERT_TRUE(os::replace_file(root / name, "x"));
  EXPECT_EQ(get(root / name), "x");
}

TEST_F(TempDir, CreateDirs) {
  ASSERT_TRUE(os::create_dirs(root / "a" / "b" / "c"));
  EXPECT_TRUE(fs::is_directory(root / "a" / "b" / "c"));
  EXPECT_TRUE(os::create_dirs(root / "a" / "b"));             // existing folder is fine
  EXPECT_TRUE(os::create_dirs(root / "a" / "b" / "c" / ""));  // trailing separator
  fs::create_symlink(root / "a", root / "la");
  EXPECT_TRUE(os::create_dirs(root / "la" / "x"));  // through a link to a folder
  EXPECT_TRUE(fs::is_directory(root / "a" / "x"));
  put(root / "file", "x");
  EXPECT_EQ(os::create_dirs(root / "file").error(), "File exists (os error 17)");
  EXPECT_EQ(os::create_dirs(root / "file" / "sub" / "deeper").error(), "Not a directory (os error 20)");
  EXPECT_EQ(get(root / "file"), "x");
}

TEST(Run, CapturesBothStreamsAndStatus) {
  auto r = os::run({{"sh", "-c", "printf 'out\\n'; printf 'err' >&2; exit 3"}, {}, {}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->exited);
  EXPECT_EQ(r->status, 3);
  EXPECT_FALSE(r->success());
  EXPECT_EQ(r->out, "out\n");
  EXPECT_EQ(r->err, "err");

  auto ok = os::run({{"true"}, {}, {}});
  ASSERT_TRUE(ok);
  EXPECT_TRUE(ok->success());
}

TEST(Run, ReportsTheSignal) {
  auto r = os::run({{"sh", "-c", "kill -TERM $$"}, {}, {}});
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->exited);
  EXPECT_EQ(r->signal, SIGTERM);
  EXPECT_FALSE(r->success());
}

TEST(Run, ArgumentsArePassedUnchanged) {
  const std::string tricky = "a \"b\" $HOME 'c'\n\xC3\xBC;*";
  auto r = os::run({{"printf", "%s|%s", tricky, ""}, {}, {}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, tricky + "|");
}

TEST(Run, ProgramThatCannotBeStarted) {
  EXPECT_EQ(os::run({{"recollectar-no-such-program"}, {}, {}}).error(),
            "No such file or directory (os error 2)");
  EXPECT_EQ(os::run({{"/no/such/program"}, {}, {}}).error(), "No such file or directory (os error 2)");
  EXPECT_FALSE(os::run({{}, {}, {}}));
  EXPECT_EQ(os::run({{"/"}, {}, {}}).error(), "Permission denied (os error 13)");
}

TEST_F(TempDir, RunInAFolder) {
  auto r = os::run({{"pwd"}, root, {}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, fs::canonical(root).string() + "\n");
  EXPECT_EQ(os::run({{"pwd"}, root / "missing", {}}).error(), "No such file or directory (os error 2)");
  put(root / "f", "");
  EXPECT_EQ(os::run({{"pwd"}, root / "f", {}}).error(), "Not a directory (os error 20)");
}

TEST_F(TempDir, RunLooksUpTheProgramInTheChildsPath) {
  put(root / "rc-only-here", "#!/bin/sh\necho found \"$RC_X\"\n");
  ::chmod((root / "rc-only-here").c_str(), 0755);
  put(root / "rc-not-executable", "#!/bin/sh\n");
  auto r = os::run({{"rc-only-here"}, {}, {{"PATH", root.string() + ":/usr/bin:/bin"}, {"RC_X", "1"}}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->out, "found 1\n");
  EXPECT_EQ(os::run({{"rc-only-here"}, {}, {}}).error(), "No such file or directory (os error 2)");
  EXPECT_EQ(os::run({{"rc-not-executable"}, {}, {{"PATH", root.string()}}}).error(),
            "Permission denied (os error 13)");
  // Without any PATH the system's default search path still finds the usual programs.
  auto bare = os::run({{"env"}, {}, {{"PATH", std::nullopt}}});
  ASSERT_TRUE(bare) << bare.error();
  EXPECT_EQ(("\n" + bare->out).find("\nPATH="), std::string::npos) << bare->out;
}

TEST(Run, EnvironmentChangesApplyToTheChildOnly) {
  ::setenv("RC_OS_KEEP", "kept", 1);
  ::setenv("RC_OS_DROP", "dropped", 1);
  ::setenv("RC_OS_OVER", "old", 1);
  auto r = os::run({{"sh", "-c", "echo \"$RC_OS_KEEP|${RC_OS_DROP-unset}|$RC_OS_OVER|$RC_OS_NEW\""},
                    {},
                    {{"RC_OS_DROP", std::nullopt}, {"RC_OS_OVER", "new"}, {"RC_OS_NEW", "x=y"}}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, "kept|unset|new|x=y\n");
  EXPECT_EQ(os::env("RC_OS_DROP"), std::optional<std::string>("dropped"));
  EXPECT_EQ(os::env("RC_OS_OVER"), std::optional<std::string>("old"));
}

TEST(Run, StandardInputIsEmpty) {
  auto r = os::run({{"sh", "-c", "cat; echo done"}, {}, {}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, "done\n");
}

TEST(Run, BothPipesFullDoNotDeadlock) {
  // Far more than a pipe holds, on both streams, interleaved.
  auto r = os::run({{"sh", "-c",
                     "i=0; while [ $i -lt 64 ]; do head -c 32768 /dev/zero; head -c 32768 /dev/zero >&2; "
                     "i=$((i+1)); done"},
                    {},
                    {}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out.size(), 64u * 32768u);
  EXPECT_EQ(r->err.size(), 64u * 32768u);
  EXPECT_TRUE(r->success());
}

TEST(Run, NoDescriptorOrChildIsLeft) {
  const std::size_t before = open_fd_count();
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(os::run({{"true"}, {}, {}}));
    ASSERT_FALSE(os::run({{"recollectar-no-such-program"}, {}, {}}));
    ASSERT_FALSE(os::run({{"true"}, fs::path("/no/such/dir"), {}}));
  }
  EXPECT_EQ(open_fd_count(), before);
  errno = 0;
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(Run, ChildSeesOnlyItsStandardDescriptors) {
  const int stray = ::open("/dev/null", O_RDONLY);  // deliberately without close-on-exec
  ASSERT_GE(stray, 0);
  auto r = os::run({{"sh", "-c", "ls /proc/$$/fd"}, {}, {}});
  ::close(stray);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, "0\n1\n2\n");
}

TEST(Run, ChildDoesNotInheritIgnoredSigpipe) {
  struct sigaction ignore {
  }, previous{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &previous);
  // Otherwise a producer in a child's pipeline whose reader is gone would spin instead of ending.
  auto status = os::run({{"grep", "SigIgn", "/proc/self/status"}, {}, {}});
  ::sigaction(SIGPIPE, &previous, nullptr);
  ASSERT_TRUE(status);
  // Bit 13 (SIGPIPE) of the ignored mask must be clear in the child.
  const std::string hex = status->out.substr(status->out.find(':') + 1);
  const unsigned long long mask = std::stoull(hex, nullptr, 16);
  EXPECT_EQ(mask & (1ull << (SIGPIPE - 1)), 0u);
}

TEST(Run, SafeFromOtherThreads) {
  std::vector<std::thread> threads;
  std::vector<std::string> outs(4);
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&outs, t] {
      for (int i = 0; i < 5; ++i) {
        auto r = os::run({{"sh", "-c", "echo $0", std::to_string(t)}, {}, {}});
        if (r) outs[t] += r->out;
      }
    });
  for (auto& th : threads) th.join();
  for (int t = 0; t < 4; ++t) {
    std::string want;
    for (int i = 0; i < 5; ++i) want += std::to_string(t) + "\n";
    EXPECT_EQ(outs[t], want);
  }
}

}  // namespace
