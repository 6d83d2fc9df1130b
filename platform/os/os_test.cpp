/*
 * Checks platform::os against the real system: error texts, environment, metadata, whole-file
 * reads and writes, replacing files, child processes, tree walks, executable lookup and thread
 * names. Most file tests use the OsFiles fixture, whose TempDir gives each test a fresh folder
 * `root`, with helpers to write, read, list and stat inside it. Tests that need another user, a
 * terminal, a low descriptor limit, a small stack or a final stop_children run their body in a
 * separate process through the testing helpers as_unprivileged and in_child. This keeps the limits
 * and state they set out of the test runner and the tests after it.
 */
#include "os/os.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "testing/child.hpp"
#include "testing/layouts.hpp"
#include "testing/temp_dir.hpp"

namespace os = platform::os;
namespace fs = std::filesystem;

namespace {

// Members are initialized in declaration order, so tmp must stay declared before root, which is
// computed from it.
class OsFiles : public ::testing::Test {
 protected:
  // Writes the bytes exactly, with no newline translation, creating or truncating the file; a
  // failure is not reported, so callers check the result through get or through the code under
  // test.
  void put(const fs::path& p, const std::string& data) {
    std::ofstream f(p, std::ios::binary);
    f << data;
  }
  // Reads the whole file through stream iterators; a missing file gives an empty string rather
  // than an error.
  std::string get(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
  }
  // Lists only root's immediate entries; tests compare the set against the names they made, to
  // prove that no temporary file survived.
  std::set<std::string> names() {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(root)) out.insert(e.path().filename().string());
    return out;
  }
  // Masks with 07777 to keep the permission, setuid, setgid and sticky bits and drop the file-type
  // bits; a failed stat records a test failure.
  static mode_t mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    return st.st_mode & 07777;
  }

  platform::testing::TempDir tmp;
  fs::path root = tmp.path();
};

// The iterator's own descriptor to /proc/self/fd is counted too, but equally on every call, so
// only differences between two counts mean anything.
std::size_t open_fd_count() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// Each text is the strerror description followed by the errno number; 9999 has no description of
// its own, and still gets the generic one plus its number.
TEST(ErrorText, DescriptionAndNumber) {
  EXPECT_EQ(os::error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(os::error_text(EISDIR), "Is a directory (os error 21)");
  EXPECT_EQ(os::error_text(EACCES), "Permission denied (os error 13)");
  EXPECT_EQ(os::error_text(EEXIST), "File exists (os error 17)");
  EXPECT_EQ(os::error_text(9999), "Unknown error 9999 (os error 9999)");
}

// An empty value must come back as "" and an unset variable as nullopt, so callers can tell the
// two apart.
TEST(Env, SetEmptyAndUnset) {
  ::setenv("RC_OS_TEST_SET", "v", 1);
  ::setenv("RC_OS_TEST_EMPTY", "", 1);
  ::unsetenv("RC_OS_TEST_UNSET");
  EXPECT_EQ(os::env("RC_OS_TEST_SET"), std::optional<std::string>("v"));
  EXPECT_EQ(os::env("RC_OS_TEST_EMPTY"), std::optional<std::string>(""));
  EXPECT_EQ(os::env("RC_OS_TEST_UNSET"), std::nullopt);
}

// Every path is checked against all three predicates: a dangling link, a self-loop, a path through
// a regular file and the empty path all count as absent rather than failing.
TEST_F(OsFiles, MetadataFollowsLinksAndFailureMeansAbsent) {
  put(root / "f", "x");
  fs::create_directory(root / "d");
  fs::create_symlink(root / "f", root / "lf");
  fs::create_symlink(root / "d", root / "ld");
  fs::create_symlink(root / "nowhere", root / "dangling");
  // A link that names itself; following it fails with a loop error, which must also read as
  // absent.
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

// The ".." after lb climbs from the link's target a/b to a, not from root, so the spelling lands
// on a/b. The expected value uses fs::canonical(root) in case the temporary folder itself lies
// below a link.
TEST_F(OsFiles, CanonicalResolvesLinksDotsAndFailsWhenMissing) {
  fs::create_directories(root / "a" / "b");
  fs::create_symlink(root / "a" / "b", root / "lb");
  auto real_root = fs::canonical(root);
  EXPECT_EQ(os::canonical(root / "lb" / ".." / "b" / ".").value(), real_root / "a" / "b");
  // The link resolves, but its target has no such entry, so the error is ENOENT's text.
  auto missing = os::canonical(root / "lb" / "nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

// The binary file holds a NUL and a 0xFF byte: read_file returns them unchanged, while read_text
// rejects the file because 0xFF is never valid in UTF-8.
TEST_F(OsFiles, ReadFileAndText) {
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

// One MiB with a marker letter every 4099 bytes, a stride that is not a power of two, so a piece
// read twice, skipped or shifted moves the markers and breaks the comparison.
TEST_F(OsFiles, ReadFileLargerThanOneBuffer) {
  std::string big(1 << 20, 'x');
  for (std::size_t i = 0; i < big.size(); i += 4099) big[i] = static_cast<char>('a' + i % 26);
  put(root / "big", big);
  EXPECT_EQ(os::read_file(root / "big").value(), big);
}

// Writing short content after long content proves truncation; a missing parent folder and a folder
// as target both fail with the system's text.
TEST_F(OsFiles, WriteFileCreatesAndTruncates) {
  ASSERT_TRUE(os::write_file(root / "f", "a long first content"));
  ASSERT_TRUE(os::write_file(root / "f", "short"));
  EXPECT_EQ(get(root / "f"), "short");
  ASSERT_TRUE(os::write_file(root / "f", ""));
  EXPECT_EQ(get(root / "f"), "");
  EXPECT_EQ(os::write_file(root / "no" / "f", "x").error(), "No such file or directory (os error 2)");
  fs::create_directory(root / "d");
  EXPECT_EQ(os::write_file(root / "d", "x").error(), "Is a directory (os error 21)");
}

TEST_F(OsFiles, ReplaceFileCreatesReplacesAndKeepsMode) {
  ASSERT_TRUE(os::replace_file(root / "new", "first"));
  EXPECT_EQ(get(root / "new"), "first");
  // umask can only be read by setting it, so it is set and immediately restored; a new file must
  // get 0666 less that mask.
  const mode_t mask = ::umask(022);
  ::umask(mask);
  EXPECT_EQ(mode_of(root / "new"), 0666 & ~mask);

  // An existing file's bits must survive replacement: first 0600, then 0751, an executable mode a
  // fresh file would never get. The content carries a NUL to show that data is written by length.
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

// The chain runs link to abs-chain to the real file, the middle link relative; both links must
// still be links afterwards, and the final file gets the content and keeps 0640.
TEST_F(OsFiles, ReplaceFileWritesThroughLinks) {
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
  // dangling resolves through dangling2, a relative link whose target is missing, so the replace
  // creates that target instead of replacing either link.
  fs::create_symlink("dangling2", root / "dangling");
  ASSERT_TRUE(os::replace_file(root / "dangling", "made"));
  EXPECT_TRUE(fs::is_symlink(root / "dangling"));
  EXPECT_EQ(get(root / "dots" / "AGENTS.md"), "made");

  // A link to itself never resolves, so replace_file reports ELOOP's text and writes nothing.
  fs::create_symlink("cycle", root / "cycle");
  EXPECT_EQ(os::replace_file(root / "cycle", "x").error(), "Too many levels of symbolic links (os error 40)");
}

// Each failure must leave the old content and no temporary file; names() at the end allows only
// the two entries this test made.
TEST_F(OsFiles, ReplaceFileFailureLeavesOldContentAndNoTemporary) {
  fs::create_directory(root / "d");
  EXPECT_EQ(os::replace_file(root / "d", "x").error(), "Is a directory (os error 21)");
  EXPECT_EQ(os::replace_file(root / "missing" / "f", "x").error(), "No such file or directory (os error 2)");

  put(root / "keep", "old content");
  // A write that fails part-way: a file size limit makes the second megabyte fail with EFBIG.
  struct sigaction ignore {
  }, previous{};
  // Without this, SIGXFSZ would end the test process once the write passes the limit; with the
  // signal ignored, the write fails with EFBIG instead.
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGXFSZ, &ignore, &previous);
  rlimit old_limit{};
  ::getrlimit(RLIMIT_FSIZE, &old_limit);
  rlimit small = old_limit;
  // A soft limit of 1 MiB against 2 MiB of data, so the temporary file's write fails after its
  // first megabyte.
  small.rlim_cur = 1 << 20;
  ::setrlimit(RLIMIT_FSIZE, &small);
  // The limit and handler are restored before any assertion, because a failing ASSERT returns at
  // once and would leave them set for later tests.
  auto r = os::replace_file(root / "keep", std::string(2 << 20, 'n'));
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  ::sigaction(SIGXFSZ, &previous, nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "File too large (os error 27)");
  EXPECT_EQ(get(root / "keep"), "old content");
  EXPECT_EQ(names(), (std::set<std::string>{"d", "keep"}));
}

// 250 bytes sits close to the common 255-byte limit on a single name, so the temporary file beside
// it must get a name of its own rather than a lengthened copy of this one.
TEST_F(OsFiles, ReplaceFileWithALongName) {
  const std::string name(250, 'n');
  ASSERT_TRUE(os::replace_file(root / name, "x"));
  EXPECT_EQ(get(root / name), "x");
}

// Three levels in one call, then an existing folder, a trailing separator and a path through a
// link to a folder: all must succeed.
TEST_F(OsFiles, CreateDirs) {
  ASSERT_TRUE(os::create_dirs(root / "a" / "b" / "c"));
  EXPECT_TRUE(fs::is_directory(root / "a" / "b" / "c"));
  EXPECT_TRUE(os::create_dirs(root / "a" / "b"));             // existing folder is fine
  EXPECT_TRUE(os::create_dirs(root / "a" / "b" / "c" / ""));  // trailing separator
  fs::create_symlink(root / "a", root / "la");
  EXPECT_TRUE(os::create_dirs(root / "la" / "x"));  // through a link to a folder
  EXPECT_TRUE(fs::is_directory(root / "a" / "x"));
  put(root / "file", "x");
  // A regular file in the way gives EEXIST when it is the last component and ENOTDIR when a folder
  // below it is needed; either way the file is untouched.
  EXPECT_EQ(os::create_dirs(root / "file").error(), "File exists (os error 17)");
  EXPECT_EQ(os::create_dirs(root / "file" / "sub" / "deeper").error(), "Not a directory (os error 20)");
  EXPECT_EQ(get(root / "file"), "x");
  // An empty path names no folder, as mkdir says; it is not the working folder.
  EXPECT_EQ(os::create_dirs("").error(), "No such file or directory (os error 2)");
}

// The ChildSpec is brace-built as {argv, cwd, env}; capture_limit keeps its default, so no output
// is dropped.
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

// The shell signals itself, so the result reports the signal and no exit status.
TEST(Run, ReportsTheSignal) {
  auto r = os::run({{"sh", "-c", "kill -TERM $$"}, {}, {}});
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->exited);
  EXPECT_EQ(r->signal, SIGTERM);
  EXPECT_FALSE(r->success());
}

// printf gets the string as one argument with no shell in between, so quotes, $HOME, the newline
// and ";*" arrive as written. The empty last argument fills the second %s with nothing, leaving
// only "|".
TEST(Run, ArgumentsArePassedUnchanged) {
  const std::string tricky = "a \"b\" $HOME 'c'\n\xC3\xBC;*";
  auto r = os::run({{"printf", "%s|%s", tricky, ""}, {}, {}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, tricky + "|");
}

// Both a failed PATH lookup and a missing absolute path give ENOENT; an empty argv only has to
// fail; "/" is a folder, so exec gives EACCES.
TEST(Run, ProgramThatCannotBeStarted) {
  EXPECT_EQ(os::run({{"recollectar-no-such-program"}, {}, {}}).error(),
            "No such file or directory (os error 2)");
  EXPECT_EQ(os::run({{"/no/such/program"}, {}, {}}).error(), "No such file or directory (os error 2)");
  EXPECT_FALSE(os::run({{}, {}, {}}));
  EXPECT_EQ(os::run({{"/"}, {}, {}}).error(), "Permission denied (os error 13)");
}

// pwd prints the physical path, so it is compared with the canonical root. A missing folder or a
// regular file as working folder must make run fail rather than run the child elsewhere.
TEST_F(OsFiles, RunInAFolder) {
  auto r = os::run({{"pwd"}, root, {}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, fs::canonical(root).string() + "\n");
  EXPECT_EQ(os::run({{"pwd"}, root / "missing", {}}).error(), "No such file or directory (os error 2)");
  put(root / "f", "");
  EXPECT_EQ(os::run({{"pwd"}, root / "f", {}}).error(), "Not a directory (os error 20)");
}

// The program exists only in root, so finding it proves that the lookup uses the PATH in the
// child's environment, not the test's own.
TEST_F(OsFiles, RunLooksUpTheProgramInTheChildsPath) {
  put(root / "rc-only-here", "#!/bin/sh\necho found \"$RC_X\"\n");
  ::chmod((root / "rc-only-here").c_str(), 0755);
  put(root / "rc-not-executable", "#!/bin/sh\n");
  auto r = os::run({{"rc-only-here"}, {}, {{"PATH", root.string() + ":/usr/bin:/bin"}, {"RC_X", "1"}}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->out, "found 1\n");
  // Without the changed PATH the test's own PATH is searched, and the program is not there.
  EXPECT_EQ(os::run({{"rc-only-here"}, {}, {}}).error(), "No such file or directory (os error 2)");
  // Found in PATH but without execute permission: EACCES rather than ENOENT.
  EXPECT_EQ(os::run({{"rc-not-executable"}, {}, {{"PATH", root.string()}}}).error(),
            "Permission denied (os error 13)");
  // Without any PATH the system's default search path still finds the usual programs.
  auto bare = os::run({{"env"}, {}, {{"PATH", std::nullopt}}});
  ASSERT_TRUE(bare) << bare.error();
  // The leading newline lets a PATH= on the very first line match too; the child's environment
  // must hold no PATH at all.
  EXPECT_EQ(("\n" + bare->out).find("\nPATH="), std::string::npos) << bare->out;
}

// Removal, override and addition in one run; a value holding "=" arrives whole. Afterwards the
// parent's own variables must be unchanged.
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

// cat reads standard input to its end; that it returns at once shows the child's input is empty
// rather than the test's.
TEST(Run, StandardInputIsEmpty) {
  auto r = os::run({{"sh", "-c", "cat; echo done"}, {}, {}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, "done\n");
}

// 64 rounds of 32 KiB to each stream give 2 MiB per stream. A reader that drained one pipe while
// the child blocked on the other, full one would never finish, so both must be read as they fill.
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

// Each round has one success, one failed lookup and one failed working folder, 60 runs in all.
// Afterwards the descriptor count must be unchanged, and waitpid must report ECHILD, meaning no
// child is left unreaped.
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

// stray is open without O_CLOEXEC, so only run's own closing keeps it out of the child; the shell
// lists its own descriptors, which must be exactly 0, 1 and 2.
TEST(Run, ChildSeesOnlyItsStandardDescriptors) {
  const int stray = ::open("/dev/null", O_RDONLY);  // deliberately without close-on-exec
  ASSERT_GE(stray, 0);
  auto r = os::run({{"sh", "-c", "ls /proc/$$/fd"}, {}, {}});
  ::close(stray);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, "0\n1\n2\n");
}

// An ignored signal stays ignored across exec, so run must reset SIGPIPE for the child itself.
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
  // SigIgn is a hexadecimal mask in which bit n-1 stands for signal n.
  const unsigned long long mask = std::stoull(hex, nullptr, 16);
  EXPECT_EQ(mask & (1ull << (SIGPIPE - 1)), 0u);
}

// Four threads each run five children that echo the thread's number. Each thread must collect only
// its own five lines, so concurrent runs never mix their captures.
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

// ---------------------------------------------------------------------------------------------------
// Reading what is not an ordinary file

TEST_F(OsFiles, ReadRefusesWhatIsNotARegularFileWithoutBlocking) {
  ASSERT_EQ(::mkfifo((root / "pipe.md").c_str(), 0644), 0);  // no writer: a blocking open never returns
  fs::create_directory(root / "dir");
  fs::create_symlink(root / "pipe.md", root / "link-to-pipe");
  // One text for a FIFO, a link to it and two character devices: the kind is checked after a
  // non-blocking open with links followed, so none of them can block the read.
  const std::string not_regular = "Not a regular file: it cannot be read";
  for (const fs::path& p :
       {root / "pipe.md", root / "link-to-pipe", fs::path("/dev/null"), fs::path("/dev/zero")}) {
    EXPECT_EQ(os::read_file(p).error(), not_regular) << p;
    EXPECT_EQ(os::read_text(p).error(), not_regular) << p;
  }
  // A folder still fails with the system's EISDIR text, not the not-regular sentence.
  EXPECT_EQ(os::read_file(root / "dir").error(), "Is a directory (os error 21)");
}

TEST_F(OsFiles, ReadRefusesAFileAboveTheLimitWhateverItsContent) {
  // Sparse: no disk is used, and nothing may be allocated for the size that fstat reports.
  for (const off_t size : {off_t{1} << 40, static_cast<off_t>(os::max_read_size) + 1}) {
    put(root / "huge.md", "");
    ASSERT_EQ(::truncate((root / "huge.md").c_str(), size), 0);
    EXPECT_EQ(os::read_file(root / "huge.md").error(), "File is larger than 256 MiB: it cannot be read");
    // The buffer starts non-empty to prove that a failed read leaves it empty.
    std::string buf = "left over";
    auto r = os::read_regular_file_at(AT_FDCWD, (root / "huge.md").c_str(), buf);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, os::ReadError::Kind::too_large);
    EXPECT_EQ(buf, "");
  }
  // The error sentence states 256 MiB, so the constant is pinned to match it.
  EXPECT_EQ(os::max_read_size, std::size_t{256} << 20);
}

TEST_F(OsFiles, ReadDoesNotTrustTheReportedSize) {
  // /proc reports a size of 0 for files that do hold text.
  auto status = os::read_text("/proc/self/status");
  ASSERT_TRUE(status) << status.error();
  EXPECT_NE(status->find("\nPid:"), std::string::npos);
}

// One buffer serves three reads in turn: 100000 bytes, then 3 bytes, then a missing file. Each
// result replaces the previous content entirely, and the failure empties it.
TEST_F(OsFiles, ReadAtAFolderDescriptorReusesTheBuffer) {
  fs::create_directories(root / "notes");
  put(root / "notes" / "a.md", std::string(100000, 'a'));
  put(root / "notes" / "b.md", "bee");
  const int dir = os::open_dir_for_at((root / "notes").c_str());
  ASSERT_GE(dir, 0);
  std::string buf;
  ASSERT_TRUE(os::read_regular_file_at(dir, "a.md", buf));
  EXPECT_EQ(buf, std::string(100000, 'a'));
  ASSERT_TRUE(os::read_regular_file_at(dir, "b.md", buf));
  EXPECT_EQ(buf, "bee");
  auto missing = os::read_regular_file_at(dir, "c.md", buf);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "No such file or directory (os error 2)");
  EXPECT_EQ(buf, "");
  // An absolute name does not depend on the folder.
  ASSERT_TRUE(os::read_regular_file_at(dir, (root / "notes" / "b.md").c_str(), buf));
  EXPECT_EQ(buf, "bee");
  ::close(dir);
}

TEST_F(OsFiles, OpenDirForAtNeedsOnlySearchPermission) {
  fs::create_directories(root / "locked");
  put(root / "locked" / "f", "inside");
  ::chmod(root.c_str(), 0755);
  ::chmod((root / "locked").c_str(), 0711);  // searchable, not listable, for others
  ::chmod((root / "locked" / "f").c_str(), 0644);
  const std::string got = platform::testing::as_unprivileged([&] {
    const int dir = os::open_dir_for_at((root / "locked").c_str());
    // The lambda's return value is its only output, so a failure is returned as its text.
    if (dir < 0) return os::error_text(errno);
    std::string buf;
    auto r = os::read_regular_file_at(dir, "f", buf);
    ::close(dir);
    return r ? buf : r.error().text();
  });
  EXPECT_EQ(got, "inside");
  // A missing folder gives a negative descriptor.
  EXPECT_LT(os::open_dir_for_at((root / "missing").c_str()), 0);
}

// ---------------------------------------------------------------------------------------------------
// Replacing a file the way its owner expects

TEST_F(OsFiles, ReplaceFileRefusesWhatMayNotBeWrittenAndLeavesIt) {
  ::chmod(root.c_str(), 0777);
  // root is opened to everyone so the unprivileged process could make a temporary file there; any
  // refusal must therefore come from the files themselves.
  put(root / "read-only", "mine");
  ::chmod((root / "read-only").c_str(), 0444);
  ASSERT_EQ(::chown((root / "read-only").c_str(), 65534, 65534), 0);  // the child's own, but read-only
  put(root / "others", "theirs");
  ::chmod((root / "others").c_str(), 0644);  // owned by root, so someone else's for the child
  // Both replacements must fail with EACCES even though the folder would allow a rename: one file
  // is the process's own but read-only, the other belongs to someone else and is only readable by
  // it.
  const std::string got = platform::testing::as_unprivileged([&] {
    std::string out;
    for (const char* name : {"read-only", "others"}) {
      auto r = os::replace_file(root / name, "replaced");
      out += std::string(name) + ": " + (r ? std::string("written") : r.error()) + "\n";
    }
    return out;
  });
  EXPECT_EQ(got,
            "read-only: Permission denied (os error 13)\n"
            "others: Permission denied (os error 13)\n");
  EXPECT_EQ(get(root / "read-only"), "mine");
  EXPECT_EQ(get(root / "others"), "theirs");
  // The mode and the folder listing show that nothing was changed or left behind.
  EXPECT_EQ(mode_of(root / "read-only"), 0444u);
  EXPECT_EQ(names(), (std::set<std::string>{"read-only", "others"}));
}

// Two names for one inode. A rename would give one name a new inode and split them, so the content
// goes in place: same inode, still two links, and a write through either name shows through the
// other.
TEST_F(OsFiles, ReplaceFileKeepsHardLinksTogether) {
  put(root / "CLAUDE.md", "old");
  fs::create_hard_link(root / "CLAUDE.md", root / "other-name.md");
  struct stat before {};
  ASSERT_EQ(::stat((root / "CLAUDE.md").c_str(), &before), 0);
  ASSERT_TRUE(os::replace_file(root / "CLAUDE.md", "new and longer"));
  EXPECT_EQ(get(root / "CLAUDE.md"), "new and longer");
  EXPECT_EQ(get(root / "other-name.md"), "new and longer");
  struct stat after {};
  ASSERT_EQ(::stat((root / "CLAUDE.md").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_nlink, 2u);
  ASSERT_TRUE(os::replace_file(root / "other-name.md", "x"));
  EXPECT_EQ(get(root / "CLAUDE.md"), "x");
  EXPECT_EQ(names(), (std::set<std::string>{"CLAUDE.md", "other-name.md"}));
}

// ro is 0555, so no temporary file can be made in it; the file belongs to the unprivileged user
// with mode 0640, so it can be opened for writing and is written in place.
TEST_F(OsFiles, ReplaceFileWritesInPlaceInAFolderThatTakesNoNewFile) {
  fs::create_directories(root / "ro");
  put(root / "ro" / "config.toml", "old");
  ::chmod(root.c_str(), 0755);
  ::chmod((root / "ro" / "config.toml").c_str(), 0640);
  ASSERT_EQ(::chown((root / "ro" / "config.toml").c_str(), 65534, 65534), 0);  // the child's own file
  ::chmod((root / "ro").c_str(), 0555);
  const std::string got = platform::testing::as_unprivileged([&] {
    std::string out;
    auto r = os::replace_file(root / "ro" / "config.toml", "new");
    out += r ? "written" : r.error();
    // A new file there cannot be made either way.
    auto n = os::replace_file(root / "ro" / "new.toml", "new");
    out += "|" + (n ? std::string("written") : n.error());
    return out;
  });
  EXPECT_EQ(got, "written|Permission denied (os error 13)");
  EXPECT_EQ(get(root / "ro" / "config.toml"), "new");
  EXPECT_EQ(mode_of(root / "ro" / "config.toml"), 0640u);
  EXPECT_EQ(fs::directory_iterator(root / "ro")->path().filename(), "config.toml");
}

// A writable file of another owner is written in place, since a renamed temporary would belong to
// the writer; the uid must stay as chown set it.
TEST_F(OsFiles, ReplaceFileOfAnotherOwnerKeepsTheOwner) {
  put(root / "shared", "old");
  ASSERT_EQ(::chmod((root / "shared").c_str(), 0666), 0);
  ASSERT_EQ(::chown((root / "shared").c_str(), 65534, 65534), 0) << "tests run as root";
  ASSERT_TRUE(os::replace_file(root / "shared", "new"));
  EXPECT_EQ(get(root / "shared"), "new");
  struct stat st {};
  ASSERT_EQ(::stat((root / "shared").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
}

// ---------------------------------------------------------------------------------------------------
// Writing everything

TEST(WriteAll, WritesPastAFullPipe) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const std::string data(1 << 20, 'w');  // far more than a pipe holds: only a reader makes room
  std::string got;
  // The reader drains the pipe on another thread; without it write_all would wait forever once the
  // pipe is full.
  std::thread reader([&] {
    char buf[4096];
    ssize_t n = 0;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<std::size_t>(n));
  });
  // Closing the write end after everything is written gives the reader end of file, so join
  // returns.
  EXPECT_TRUE(os::write_all(fds[1], data));
  ::close(fds[1]);
  reader.join();
  ::close(fds[0]);
  EXPECT_EQ(got, data);
  // -1 is never a valid descriptor, so the result is EBADF's text.
  EXPECT_EQ(os::write_all(-1, "x").error(), "Bad file descriptor (os error 9)");
}

// ---------------------------------------------------------------------------------------------------
// Running a child whose background job keeps its output open

TEST_F(OsFiles, RunEndsWithTheChildNotWithWhatHoldsItsPipes) {
  // The sleeper writes its pid here so the watchdog can kill it if run keeps waiting on the pipes.
  const fs::path pid_file = root / "sleeper.pid";
  // The sleeper inherits both output pipes and would hold them for an hour.
  const std::string script = "sleep 3600 & echo $! > '" + pid_file.string() + "'; echo \"$$\"; echo err >&2";
  // On failure the sleeper is ended after a while, so the test fails instead of hanging.
  std::atomic<bool> done{false};
  // Up to 200 polls 50 ms apart, ten seconds in all, the same bound the elapsed-time check uses
  // below.
  std::thread watchdog([&] {
    for (int i = 0; i < 200 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!done && fs::exists(pid_file)) ::kill(std::stoi(get(pid_file)), SIGKILL);
  });
  const auto start = std::chrono::steady_clock::now();
  auto r = os::run({{"sh", "-c", script}, {}, {}});
  const auto elapsed = std::chrono::steady_clock::now() - start;
  done = true;
  watchdog.join();
  ASSERT_TRUE(r) << r.error();
  EXPECT_LT(elapsed, std::chrono::seconds(10));
  EXPECT_TRUE(r->success());
  EXPECT_EQ(r->err, "err\n");
  // The shell printed $$, its own pid; as leader of its own session and process group, that pid is
  // also the group and session id the sleeper inherits.
  const pid_t child = std::stoi(r->out);
  const pid_t sleeper = std::stoi(get(pid_file));
  // The child had a process group (and session) of its own, which its job shares: one kill ends it.
  EXPECT_EQ(::getpgid(sleeper), child);
  EXPECT_EQ(::getsid(sleeper), child);
  EXPECT_NE(::getpgid(sleeper), ::getpgrp());
  // The whole group is killed through its negative id only when it differs from ours, otherwise
  // the test runner's own group would die with it.
  if (::getpgid(sleeper) != ::getpgrp()) {
    ::kill(-::getpgid(sleeper), SIGKILL);
  } else {
    ::kill(sleeper, SIGKILL);
  }
}

TEST(Run, AnInteractiveShellStartedFromATerminalNeitherStopsNorTakesIt) {
  if (!fs::exists("/bin/bash")) GTEST_SKIP() << "/bin/bash is not installed";
  // The agents are looked up through an interactive login shell. In a process group of its own but still
  // on our terminal, such a shell finds itself in the background and stops, waiting to be given it.
  const std::string got = platform::testing::in_child(
      [] {
        ::alarm(20);  // should it stop, the test fails instead of hanging
        // -i makes bash interactive, which is what sends it looking for the terminal; --noprofile
        // and --norc keep startup files from changing its output.
        auto r = os::run({{"/bin/bash", "--noprofile", "--norc", "-ic", "echo ok"}, {}, {}});
        std::string out = r ? r->out : r.error();
        // After the child ends, this process's group must still be the terminal's foreground
        // group.
        if (::tcgetpgrp(0) != ::getpgrp()) out += " (the terminal was taken)";
        return out;
      },
      [] {
        // As a program started from a terminal: a session with a controlling terminal, in the foreground.
        if (::setsid() < 0) return false;
        // setsid made this process a session leader with no terminal, so the first terminal it
        // opens without O_NOCTTY becomes its controlling one; O_NOCTTY on the master keeps the
        // master from taking that role.
        const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return false;
        const int terminal = ::open(::ptsname(master), O_RDWR);  // becomes the controlling terminal
        // Standard input becomes the terminal, and the setup counts only if this process's group
        // is in the foreground on it.
        return terminal >= 0 && ::dup2(terminal, 0) == 0 && ::tcgetpgrp(terminal) == ::getpgrp();
      });
  EXPECT_EQ(got, "ok\n");
}

TEST(Run, OutputWrittenJustBeforeTheEndIsKept) {
  // A child that ends right after a large write, while a job it left holds the pipes.
  auto r = os::run({{"sh", "-c", "sleep 2 & head -c 60000 /dev/zero; head -c 100 /dev/zero >&2"}, {}, {}});
  ASSERT_TRUE(r) << r.error();
  // The sleeper keeps the pipes open, so end of file never marks the end of output; the bytes
  // already in the pipes when the shell exits must still all be taken.
  EXPECT_EQ(r->out.size(), 60000u);
  EXPECT_EQ(r->err.size(), 100u);
}

// ---------------------------------------------------------------------------------------------------
// Walking

std::string kind_name(os::EntryKind k) {
  // Names for the listing; the return after the switch covers a value outside the three
  // enumerators.
  switch (k) {
    case os::EntryKind::folder:
      return "folder";
    case os::EntryKind::file:
      return "file";
    case os::EntryKind::other:
      return "other";
  }
  return "?";
}

// Every folder reached, with its entries as "name:kind", sorted, one line per folder.
std::string walk_listing(const fs::path& root) {
  // Built up across the visitor's calls; only first calls add lines.
  std::string out;
  // Sorting happens only on the first call, because next indexes into entries between calls and
  // their order must not change after that.
  const bool listed = os::walk_tree(root, [&](os::WalkFolder& folder) -> const os::DirEntry* {
    if (!folder.resumed) {
      std::sort(folder.entries.begin(), folder.entries.end(),
                [](const os::DirEntry& a, const os::DirEntry& b) { return a.name < b.name; });
      out += "[" + std::string(folder.relative) + "]";
      for (const auto& e : folder.entries) out += " " + e.name + ":" + kind_name(e.kind);
      out += "\n";
    }
    // Offers every entry in turn, files included; only folders come back as listing lines of their
    // own.
    return folder.next < folder.entries.size() ? &folder.entries[folder.next++] : nullptr;
  });
  // A root that cannot be listed gives its own text, so it is never mistaken for an empty folder.
  return listed ? out : "not listed";
}

// b/up leads back to a, a folder already on the way down, so it is reported but not entered. b/out
// leads off the way and is entered as [a/b/out], while elsewhere is also walked under its own
// name. dangling counts as other.
TEST_F(OsFiles, WalkReportsKindsFollowsLinksAndCutsCycles) {
  fs::create_directories(root / "a" / "b");
  fs::create_directories(root / "elsewhere");
  put(root / "a" / "note.md", "x");
  put(root / "elsewhere" / "far.md", "x");
  ASSERT_EQ(::mkfifo((root / "a" / "pipe.md").c_str(), 0644), 0);
  fs::create_symlink(root / "a", root / "a" / "b" / "up");           // back to a folder on the way down
  fs::create_symlink(root / "elsewhere", root / "a" / "b" / "out");  // to a folder off the way
  fs::create_symlink(root / "a" / "note.md", root / "a" / "b" / "to-note");
  fs::create_symlink(root / "nothing", root / "a" / "b" / "dangling");
  EXPECT_EQ(walk_listing(root),
            "[] a:folder elsewhere:folder\n"
            "[a] b:folder note.md:file pipe.md:other\n"
            "[a/b] dangling:other out:folder to-note:file up:folder\n"
            "[a/b/out] far.md:file\n"
            "[elsewhere] far.md:file\n");
  EXPECT_EQ(walk_listing(root / "missing"), "not listed");
  // A regular file as root cannot be listed, just like a missing root.
  EXPECT_EQ(walk_listing(root / "a" / "note.md"), "not listed");
}

TEST_F(OsFiles, WalkOfADeepTreeUnderALowDescriptorLimit) {
  // 1,500 levels of names long enough that the deepest paths pass the system's path length limit.
  constexpr int depth = 1500;
  const std::string name = "level-dir";
  // The tree is built one level at a time with mkdirat and openat, because a full path this deep
  // could not be passed to the system.
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  for (int i = 0; i < depth; ++i) {
    ASSERT_EQ(::mkdirat(fd, name.c_str(), 0755), 0);
    const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
    ::close(fd);
    ASSERT_GE(next, 0);
    fd = next;
  }
  // The tree's only file, at the very bottom.
  ASSERT_EQ(::close(::openat(fd, "bottom.md", O_WRONLY | O_CREAT, 0644)), 0);
  ::close(fd);

  // The walk runs in a child process whose descriptor limit is 256, far below 1500 levels, so
  // holding one descriptor per level would fail.
  const std::string got = platform::testing::in_child(
      [&] {
        int folders = 0;
        int files = 0;
        std::size_t longest = 0;
        os::walk_tree(root, [&](os::WalkFolder& folder) -> const os::DirEntry* {
          if (!folder.resumed) {
            ++folders;
            longest = std::max(longest, folder.relative.size());
            for (const auto& e : folder.entries)
              if (e.kind == os::EntryKind::file) ++files;
          }
          return folder.next < folder.entries.size() ? &folder.entries[folder.next++] : nullptr;
        });
        return std::to_string(folders) + " " + std::to_string(files) + " " + std::to_string(longest);
      },
      [] {
        // Soft and hard limits are both lowered; a lowered hard limit cannot be raised again, one
        // more reason this runs in a child.
        rlimit low{256, 256};
        return ::setrlimit(RLIMIT_NOFILE, &low) == 0;
      });
  // 1501 folders counting the root, one file, and the longest relative path: 1500 names of 9 bytes
  // joined by 1499 slashes, 1500 * 10 - 1 = 14999 bytes.
  EXPECT_EQ(got, std::to_string(depth + 1) + " 1 " + std::to_string(depth * (name.size() + 1) - 1));
  // The standard library cannot remove paths this long; rm can.
  ASSERT_TRUE(os::run({{"rm", "-rf", (root / name).string()}, {}, {}}));
}

// Links to folders are followed one deep: below a link, a link to a folder is reported but not entered.
TEST_F(OsFiles, WalkFollowsLinksOneDeep) {
  fs::create_directories(root / "a");
  put(root / "a" / "note.md", "x");
  fs::create_directories(root / "b");
  fs::create_directory_symlink("../b", root / "a" / "to-b");
  fs::create_directory_symlink("../a", root / "b" / "to-a");
  // a/to-b is entered because a was reached without a link, but inside it to-a is only listed;
  // b/to-a is entered the same way, and to-b inside it is reported and not entered.
  EXPECT_EQ(walk_listing(root),
            "[] a:folder b:folder\n"
            "[a] note.md:file to-b:folder\n"
            "[a/to-b] to-a:folder\n"
            "[b] to-a:folder\n"
            "[b/to-a] note.md:file to-b:folder\n");
}

// The folders a walk enters.
std::string folders_walked(const fs::path& root) {
  // Counts each folder on its first call only, and offers every entry so the walk goes everywhere
  // it may.
  std::size_t folders = 0;
  os::walk_tree(root, [&](os::WalkFolder& folder) -> const os::DirEntry* {
    if (!folder.resumed) ++folders;
    return folder.next < folder.entries.size() ? &folder.entries[folder.next++] : nullptr;
  });
  return std::to_string(folders);
}

TEST_F(OsFiles, WalkWorkIsBoundedByTheRealFoldersAndNotByTheirDepth) {
  namespace layouts = platform::testing::layouts;
  // The expected 1803 is 3 + 3 * 600: the walk grows by three folders per topic, not with how the
  // links nest.
  layouts::make_index(root / "idx", 600, "");
  // The three folders, the 600 topics, each topic again below the index, the index below each topic.
  EXPECT_EQ(folders_walked(root / "idx"), std::to_string(3 + 600 + 600 + 600));
  // A chain of folders 20000 deep from root/d; the walk below must count exactly 20000 of them.
  layouts::make_chain(root, 20000, "d", "leaf.md", "");
  // On a thread with a small stack.
  const std::string deep = platform::testing::in_child([&] {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // A 256 KiB stack, far too small for a walk that recursed once per level through 20000 levels.
    pthread_attr_setstacksize(&attr, 256 * 1024);
    pthread_t thread;
    // A captureless lambda converts to the plain function pointer pthread_create takes; the path
    // goes in and the count comes back through the pair passed as its argument.
    const auto run = [](void* arg) -> void* {
      auto* o = static_cast<std::pair<fs::path, std::string>*>(arg);
      o->second = folders_walked(o->first);
      return nullptr;
    };
    std::pair<fs::path, std::string> work{root / "d", {}};
    if (pthread_create(&thread, &attr, run, &work) != 0) return std::string("no thread");
    pthread_join(thread, nullptr);
    return work.second;
  });
  layouts::remove_deep(root / "d");
  EXPECT_EQ(deep, "20000");
}

// The system keeps at most 16 bytes including the terminating NUL, so the 26-character name is cut
// to its first 15 characters.
TEST(ThreadName, SetsAndShortensTheName) {
  std::string seen;
  std::thread t([&] {
    os::set_thread_name("a-name-longer-than-fifteen");
    char buf[64] = {};
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    seen = buf;
  });
  t.join();
  EXPECT_EQ(seen, "a-name-longer-t");
}

}  // namespace

// Started by the next test as a copy of this program: prints what it finds as its own file, and ends
// before any test runs.
[[maybe_unused]] const bool started_to_print_its_path = [] {
  // This runs during static initialization, before main and the test framework. Only a copy
  // started with the variable set to "1" prints, and _Exit flushes no stdio buffers, hence the
  // explicit fflush.
  if (platform::os::env("RECOLLECTAR_TEST_PRINT_EXE") != "1") return false;
  auto exe = platform::os::executable_path();
  std::fputs(exe ? exe->c_str() : "(none)", stdout);
  std::fflush(stdout);
  std::_Exit(0);
}();

// The program's own file, found wherever it was started: a copy run from a folder whose path is many
// times longer than a first guess at its length, and run through a link, names that copy.
TEST_F(OsFiles, ExecutablePathNamesTheRunningCopyThroughLinksAndLongPaths) {
  auto self = platform::os::executable_path();
  ASSERT_TRUE(self.has_value());
  EXPECT_TRUE(self->is_absolute());
  EXPECT_TRUE(fs::is_regular_file(*self));

  fs::path deep = root;
  // Twelve names of 60 bytes plus separators put the copy's path past 720 bytes, which the
  // assertion below confirms.
  for (int i = 0; i < 12; ++i) deep /= std::string(60, static_cast<char>('a' + i));
  fs::create_directories(deep);
  const fs::path copy = deep / "the-program";
  fs::copy_file(*self, copy);
  fs::create_symlink(copy, root / "link");
  ASSERT_GT(copy.string().size(), 700u);

  // Started once directly and once through the link: both runs must name the canonical path of the
  // copy, neither the link nor the test program it was copied from.
  for (const fs::path& started : {copy, root / "link"}) {
    auto out = platform::os::run(
        {{started.string()}, std::nullopt, {{"RECOLLECTAR_TEST_PRINT_EXE", std::string("1")}}});
    ASSERT_TRUE(out.has_value()) << out.error();
    EXPECT_TRUE(out->success()) << out->err;
    EXPECT_NE(out->out.find(fs::canonical(copy).string()), std::string::npos) << started << "\n" << out->out;
  }
}

namespace {

// A process that has ended, reaped or not (a zombie has ended too).
bool ended(pid_t pid) {
  // A process with no stat file is gone and counts as ended.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  // The state letter follows the last ")" and a space, because the command name in parentheses may
  // itself hold ")" or spaces; a missing parenthesis, a short line or state Z all count as ended.
  const auto paren = line.rfind(')');
  return paren == std::string::npos || line.size() < paren + 3 || line[paren + 2] == 'Z';
}

// Polls every 20 ms until the process has ended; false once the limit has passed.
bool ends_within(pid_t pid, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!ended(pid)) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// The number that a child wrote into `file`, once it is there.
pid_t wait_for_pid(const fs::path& file) {
  // Up to 500 tries 10 ms apart, about five seconds; a half-written file reads as no number and is
  // simply tried again, and 0 means no pid ever appeared.
  for (int i = 0; i < 500; ++i) {
    std::ifstream in(file);
    long pid = 0;
    if (in >> pid && pid > 0) return static_cast<pid_t>(pid);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return 0;
}

}  // namespace

// The quit ends a child that would never end, and what it left running in its group, and starts none.
TEST(Run, TheQuitEndsEveryWaitingChildWithItsGroupAndStartsNoMore) {
  platform::testing::TempDir tmp;
  const fs::path pids = tmp.path() / "pid";
  // In a child process, because stop_children is final: after it run starts nothing, which would
  // break every later test.
  const std::string got = platform::testing::in_child([&] {
    std::expected<os::ChildOutput, std::string> result = std::unexpected(std::string("not run"));
    // The shell waits on its sleeper, so the child never ends by itself; the sleeper shares its
    // process group.
    std::thread waiting([&] {
      result = os::run({{"sh", "-c", "sleep 300 & echo $! > '" + pids.string() + "'; wait"}, {}, {}});
    });
    const pid_t sleeper = wait_for_pid(pids);
    const auto started = std::chrono::steady_clock::now();
    // With a 200 ms grace the shell gets SIGTERM first; the whole stop is checked to finish within
    // five seconds.
    os::stop_children(std::chrono::milliseconds(200));
    waiting.join();
    std::string out = std::chrono::steady_clock::now() - started < std::chrono::seconds(5) ? "quick" : "slow";
    out += result && !result->exited ? " signalled" : " not signalled";
    out += sleeper != 0 && ends_within(sleeper, std::chrono::seconds(5)) ? " group ended" : " group runs";
    auto again = os::run({{"true"}, {}, {}});
    out += again ? std::string(" started again") : " " + again.error();
    return out;
  });
  // A run after the stop fails with ECANCELED's text.
  EXPECT_EQ(got, "quick signalled group ended " + os::error_text(ECANCELED));
}

// A program killed outright runs no code of its own: its guardian ends what its children left.
TEST(Run, AKilledProgramsChildrenEndWithIt) {
  platform::testing::TempDir tmp;
  const fs::path pids = tmp.path() / "pid";
  // A plain fork rather than in_child: this program must die by SIGKILL and so runs none of its
  // own cleanup, and the parent then checks that the grandchild it left ends anyway.
  const pid_t program = ::fork();
  ASSERT_GE(program, 0);
  if (program == 0) {
    // The guardian is started before any child is run.
    os::guard_children();
    std::thread([&] {
      (void)os::run({{"sh", "-c", "sleep 300 & echo $! > '" + pids.string() + "'; wait"}, {}, {}});
    }).detach();
    // Exit status 3 marks that the sleeper's pid never appeared, which then fails the WIFSIGNALED
    // check in the parent.
    if (wait_for_pid(pids) == 0) ::_exit(3);
    ::raise(SIGKILL);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(program, &status, 0), program);
  ASSERT_TRUE(WIFSIGNALED(status));
  const pid_t sleeper = wait_for_pid(pids);
  ASSERT_NE(sleeper, 0);
  const bool gone = ends_within(sleeper, std::chrono::seconds(5));
  // A surviving sleeper is killed here, so a failed test does not leave it running.
  if (!gone) ::kill(sleeper, SIGKILL);
  EXPECT_TRUE(gone) << "the killed program's grandchild " << sleeper << " still runs";
}
